export { MorvMemoryStore } from './MorvMemoryStore';
export { MorvMessageStore, createMorvMessageStore, MORV_DATABASE, LEGACY_DATABASE, STORE_TEXT } from './MorvMessageStore';
export type { MorvLocalStore, MorvMessagePage } from './records';
export { cursorOf, readCursor } from './records';
