export type RoomId = 'home' | 'journey' | 'world' | 'companion' | 'vault' | 'insights';
