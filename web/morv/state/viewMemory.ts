// Where each conversation was scrolled to and how tall each message was drawn, kept for this
// session so that coming back to a conversation shows it as it was left.
import type { MorvScrollMemory } from './snapshot';

export class MorvViewMemory {
  readonly #scroll = new Map<string, MorvScrollMemory>();
  readonly #heights = new Map<string, number>();

  rememberScroll(conversationId: string, record: Partial<MorvScrollMemory>): void {
    if (!conversationId || !Number.isFinite(record.scrollTop) || !Number.isFinite(record.offset)) return;
    this.#scroll.set(conversationId, {
      atBottom: record.atBottom === true,
      messageId: record.messageId ?? null,
      offset: Math.round((record.offset as number) * 100) / 100,
      scrollTop: Math.max(0, record.scrollTop as number),
    });
  }

  rememberedScroll(conversationId: string): MorvScrollMemory | null {
    return this.#scroll.get(conversationId) ?? null;
  }

  forgetScroll(conversationId: string): void {
    this.#scroll.delete(conversationId);
  }

  /** The tallest height seen, so a message measured mid-load never shrinks its slot. */
  rememberMessageHeight(messageId: string, widthKey: string, height: number): void {
    if (!messageId || !widthKey || !Number.isFinite(height) || height <= 0) return;
    const key = `${widthKey}:${messageId}`;
    this.#heights.set(key, Math.max(height, this.#heights.get(key) ?? 0));
  }

  rememberedMessageHeight(messageId: string, widthKey: string): number | null {
    return this.#heights.get(`${widthKey}:${messageId}`) ?? null;
  }

  clear(): void {
    this.#scroll.clear();
    this.#heights.clear();
  }
}
