// Stand-ins for areas whose own controllers are not part of the build yet. Each keeps the
// framework's shape (own director, one manager, one state) and holds no data, so nothing
// pretends to work: the screens show the section's placeholder.
import { AreaController } from '../state/AreaController';
import { State } from '../state/State';
import { StateDirector } from '../state/StateDirector';
import { StateKey } from '../state/StateKey';
import type { WorkspaceSessionLike } from './areas';

export interface PlaceholderSnapshot {
  readonly available: false;
}

const EMPTY: PlaceholderSnapshot = Object.freeze({ available: false });

class PlaceholderState extends State<PlaceholderSnapshot> {
  constructor() {
    super(EMPTY);
  }
  reset(): void {
    this.publish(EMPTY);
  }
  configure(_userId: string | null): void {}
}

export class PlaceholderArea extends AreaController<PlaceholderSnapshot, PlaceholderState> {
  constructor(name: string) {
    super(new StateKey<PlaceholderSnapshot>(name), new PlaceholderState());
  }
}

class PirnPlaceholderState extends PlaceholderState {
  cacheOwner: string | null = null;
  configureCacheOwner(userId: string | null): void {
    this.cacheOwner = userId;
  }
}

/** The workspace session's shape: one director with the workspace, canvas and Pirn managers. */
export class PlaceholderWorkspaceSession implements WorkspaceSessionLike {
  readonly director = new StateDirector();
  readonly workspaceManager = this.director.register(new StateKey<unknown>('workspace'));
  readonly canvasManager = this.director.register(new StateKey<unknown>('canvas'));
  readonly pirnManager = this.director.register(new StateKey<unknown>('pirn'));
  readonly workspaceState = new PlaceholderState();
  readonly canvasState = new PlaceholderState();
  readonly pirnState = new PirnPlaceholderState();
  #started = false;

  start(): void {
    if (this.#started) return;
    this.#started = true;
    this.workspaceManager.change(this.workspaceState as State<unknown>);
    this.canvasManager.change(this.canvasState as State<unknown>);
  }
  stop(): void {
    this.#started = false;
    this.stopPirn();
    this.canvasManager.change(null);
    this.workspaceManager.change(null);
  }
  startPirn(): void {
    this.pirnManager.change(this.pirnState as State<unknown>);
  }
  stopPirn(): void {
    this.pirnManager.change(null);
  }
  shutdown(): void {
    this.stop();
    this.director.shutdown();
  }
}
