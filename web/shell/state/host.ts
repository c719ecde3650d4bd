// The link between a state and the manager that holds it. Keyed by a symbol so that ordinary
// callers cannot attach or detach a state by accident.
export const STATE_HOST = Symbol('trelvo.g-state-host');
