export { DovnRegistry, UNLISTED_TOMBSTONE } from './DovnRegistry';
export { DovnState, type DovnSnapshot, type DovnOperation, type TelemetryTest, type FieldState } from './DovnState';
export { DovnController, DOVN_STATE_KEY } from './DovnController';
export {
  PublicStorageController,
  PublicStorageState,
  PUBLIC_STORAGE_KEY,
  type PublicStorageSnapshot,
} from './PublicStorageState';
