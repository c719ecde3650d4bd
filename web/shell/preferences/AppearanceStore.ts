import { DEFAULT_APPEARANCE, isScale, normaliseTextScale, type AppearanceSettings } from './AppearanceSettings';
import { defaultStorage } from './storage';

export const APPEARANCE_KEY = 'trelvo.appearance.v1';
export const FORMER_APPEARANCE_KEY = 'ostemira.appearance.v1';
export const TEXT_LAYOUT_EVENT = 'trelvo:text-layout-changed';

function parse(text: string | null): AppearanceSettings | null {
  const value: unknown = JSON.parse(text ?? 'null');
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  if ((record.theme !== 'dark' && record.theme !== 'light') || !isScale(record.scale)) return null;
  return record as unknown as AppearanceSettings;
}

/** The device's appearance in local storage, applied to the document on every save. */
export class AppearanceStore {
  readonly #storage: Storage | null;

  constructor(storage: Storage | null = defaultStorage()) {
    this.#storage = storage;
  }

  load(): AppearanceSettings {
    const storage = this.#storage;
    if (!storage) return { ...DEFAULT_APPEARANCE };
    try {
      const current = storage.getItem(APPEARANCE_KEY);
      const fromFormer = current === null;
      const text = fromFormer ? storage.getItem(FORMER_APPEARANCE_KEY) : current;
      const record = parse(text);
      if (!record) return { ...DEFAULT_APPEARANCE };
      if (fromFormer && text !== null) {
        storage.setItem(APPEARANCE_KEY, JSON.stringify(record));
        storage.removeItem(FORMER_APPEARANCE_KEY);
      }
      return { scale: record.scale, textScale: normaliseTextScale(record.textScale), theme: record.theme };
    } catch {
      return { ...DEFAULT_APPEARANCE };
    }
  }

  async save(settings: AppearanceSettings): Promise<void> {
    applyAppearance(settings);
    if (!this.#storage) return;
    const { scale, textScale, theme } = settings;
    this.#storage.setItem(APPEARANCE_KEY, JSON.stringify({ scale, textScale, theme }));
  }
}

/** Sets the root hooks the style sheet reacts to. */
export function applyAppearance(settings: AppearanceSettings): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('data-theme', settings.theme);
  const meta = document.querySelector('meta[name="theme-color"]');
  meta?.setAttribute('content', settings.theme === 'dark' ? '#111815' : '#1d2825');
  root.setAttribute('data-scale-mode', 'css');
  root.style.setProperty('--app-scale', String(settings.scale));
  const announce = () => window.dispatchEvent(new CustomEvent(TEXT_LAYOUT_EVENT, { detail: { elementId: '*' } }));
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(announce);
  else announce();
  root.style.setProperty('--text-scale', String(settings.textScale));
}
