// The seed card's view state: offer, seed shown, already revealed. The phrase lives only here.

export interface SeedRevealSnapshot {
  seed: string | null;
  issuing: boolean;
  copied: boolean;
  /** The copy went to a clipboard that is cleared again after a while. */
  clearsClipboard?: boolean;
  error: string | null;
  revealed: boolean;
}

export const SEED_ISSUE_FAILED = 'The sign-in seed could not be issued.';
export const SEED_COPY_FAILED = 'The seed could not be copied. Select it manually.';

export type SeedCard = 'shown' | 'revealed' | 'offer';

/** How long a copied seed stays on the clipboard. */
export const SEED_CLIPBOARD_MS = 60_000;
export const SEED_CLIPBOARD_NOTE = 'The clipboard is cleared in 60 seconds if it still holds the seed.';

export interface CopyEnvironment {
  clipboard?: { writeText?: (text: string) => Promise<void>; readText?: () => Promise<string> } | null;
  document?: Document | null;
  setTimer?: (run: () => void, ms: number) => unknown;
  /**
   * The desktop shell's own copy of a secret, which takes it off the clipboard after the given time
   * unless something else was copied since; preferred where given, since the web view does not let
   * the page read the clipboard back.
   */
  secretClipboard?: (text: string, clearAfterMs: number) => Promise<void>;
}

function messageOf(error: unknown): string | null {
  if (error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error)) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message.trim().length > 0) return message;
  }
  return null;
}

async function clearIfStill(clipboard: { writeText(text: string): Promise<void>; readText(): Promise<string> }, seed: string): Promise<void> {
  try {
    if ((await clipboard.readText()) === seed) await clipboard.writeText('');
  } catch {
    // A clipboard that cannot be read is left as it is: it may hold the user's own text by now.
  }
}

export class SeedReveal {
  #snapshot: SeedRevealSnapshot = { seed: null, issuing: false, copied: false, error: null, revealed: false };
  readonly #onChange: (snapshot: SeedRevealSnapshot) => void;

  constructor(onChange: (snapshot: SeedRevealSnapshot) => void = () => {}) {
    this.#onChange = onChange;
  }

  get snapshot(): SeedRevealSnapshot {
    return this.#snapshot;
  }

  #set(change: Partial<SeedRevealSnapshot>) {
    this.#snapshot = { ...this.#snapshot, ...change };
    this.#onChange(this.#snapshot);
  }

  /** Which face the card shows, given the user record's flag. */
  card(userSeedIssued: boolean): SeedCard {
    if (this.#snapshot.seed !== null) return 'shown';
    if (this.#snapshot.revealed || userSeedIssued) return 'revealed';
    return 'offer';
  }

  /** The user record said the seed was issued: the offer never comes back. */
  noteIssued(): void {
    if (!this.#snapshot.revealed) this.#set({ revealed: true });
  }

  async reveal(issue: () => Promise<string>, userSeedIssued = false): Promise<void> {
    const s = this.#snapshot;
    if (s.issuing || s.seed !== null || s.revealed || userSeedIssued) return;
    this.#set({ issuing: true, error: null, copied: false });
    try {
      const phrase = await issue();
      this.#set({ seed: phrase, revealed: true });
    } catch (error) {
      const message = messageOf(error) ?? SEED_ISSUE_FAILED;
      this.#set({ error: message, revealed: this.#snapshot.revealed || message.includes('already been issued') });
    } finally {
      this.#set({ issuing: false });
    }
  }

  async copy(env: CopyEnvironment): Promise<void> {
    const seed = this.#snapshot.seed;
    if (seed === null) return;
    try {
      const clipboard = env.clipboard;
      if (env.secretClipboard) {
        await env.secretClipboard(seed, SEED_CLIPBOARD_MS);
        this.#set({ clearsClipboard: true });
      } else if (typeof clipboard?.writeText === 'function') {
        await clipboard.writeText(seed);
        // As password managers do: the seed leaves the clipboard after a while, unless the user
        // has copied something else meanwhile (then the clipboard is theirs and stays).
        if (typeof clipboard.readText === 'function') {
          const setTimer = env.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
          setTimer(() => void clearIfStill(clipboard as Required<typeof clipboard>, seed), SEED_CLIPBOARD_MS);
          this.#set({ clearsClipboard: true });
        }
      } else {
        const doc = env.document;
        if (!doc) throw new Error('no document');
        const area = doc.createElement('textarea');
        area.value = seed;
        area.readOnly = true;
        area.style.position = 'fixed';
        area.style.top = '0';
        area.style.left = '0';
        area.style.opacity = '0';
        doc.body.append(area);
        area.select();
        try {
          doc.execCommand('copy');
        } finally {
          area.remove();
        }
      }
      this.#set({ copied: true });
    } catch {
      this.#set({ error: SEED_COPY_FAILED });
    }
  }

  hide(): void {
    this.#set({ seed: null, copied: false, clearsClipboard: false });
  }
}
