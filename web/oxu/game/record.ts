// The user's game record as every tab and window of that user shares it in local storage. A change
// is applied to the newest stored record (another tab's or window's changes included) and written
// back at once, so no copy is ever written over a newer one: each XP gain, pulse and relic is
// counted once, by the change that made it.
import { defaultStorage } from '../../shell/preferences/storage';
import { newGameState, type QuesmaltorinGameState } from './state';
import { gameStorageKey, loadGameState, saveGameState } from './storage';

export type GameChange = (game: QuesmaltorinGameState) => QuesmaltorinGameState;

export class GameRecord {
  readonly #storage: Storage | null;
  readonly #now: () => number;
  #userId: string | null = null;
  #game: QuesmaltorinGameState = newGameState();
  /** The stored text #game was read from or written as: another text is another tab's change. */
  #seen: string | null = null;

  constructor(storage: Storage | null = defaultStorage(), now: () => number = () => Date.now()) {
    this.#storage = storage;
    this.#now = now;
  }

  /** Reads the user's record (a new one for nobody). */
  open(userId: string | null): QuesmaltorinGameState {
    this.#userId = userId;
    this.#game = userId === null ? newGameState() : loadGameState(userId, this.#storage, this.#now());
    this.#seen = userId === null ? null : this.#stored(userId);
    return this.#game;
  }

  /** Whether a storage change under `key` is this record's. */
  owns(key: string | null): boolean {
    return this.#userId !== null && key === gameStorageKey(this.#userId);
  }

  /** The newest record, read again when another tab or window has written it since. */
  latest(): QuesmaltorinGameState {
    if (this.#userId === null) return this.#game;
    const text = this.#stored(this.#userId);
    // Nothing stored (a refused or cleared storage): the copy in memory is all there is.
    if (text !== null && text !== this.#seen) {
      this.#game = loadGameState(this.#userId, this.#storage, this.#now());
      this.#seen = text;
    }
    return this.#game;
  }

  /** Applies the change to the newest record and stores the result. */
  update(change: GameChange): QuesmaltorinGameState {
    const next = change(this.latest());
    this.#game = next;
    if (this.#userId !== null) {
      saveGameState(this.#userId, next, this.#storage);
      this.#seen = this.#stored(this.#userId);
    }
    return next;
  }

  /** A change for a user whose record is not open here (signed out meanwhile), applied to their stored record. */
  updateStored(userId: string, change: GameChange): void {
    if (userId === this.#userId) {
      this.update(change);
      return;
    }
    saveGameState(userId, change(loadGameState(userId, this.#storage, this.#now())), this.#storage);
  }

  #stored(userId: string): string | null {
    try {
      return this.#storage?.getItem(gameStorageKey(userId)) ?? null;
    } catch {
      return null;
    }
  }
}
