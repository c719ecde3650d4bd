export { StateKey } from './StateKey';
export { State } from './State';
export { StateManager, type SnapshotListener } from './StateManager';
export { StateDirector } from './StateDirector';
export { AreaController, type ResettableState } from './AreaController';
export { Generation } from './Generation';
export { SingleFlight, KeyedSingleFlight } from './SingleFlight';
export { errorMessage } from './errorMessage';
