import { describe, expect, it } from 'vitest';
import { OWNER, harness, useFakeTime } from './testing';

useFakeTime();

describe('lifecycle', () => {
  it('resets for another owner only', async () => {
    const t = harness();
    t.state.configure(OWNER);
    t.state.setDraft('kept');
    t.state.configure(OWNER);
    expect(t.state.snapshot.draft).toBe('kept');
    t.state.configure('otherAAAAAAAAAAAAAAAAA');
    expect(t.state.snapshot.draft).toBe('');
  });
});
