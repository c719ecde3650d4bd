import { afterEach, describe, expect, it, vi } from 'vitest';
import { LEAVE_ON_CLOSE_MS, type VurmaState } from './VurmaState';
import { opened, setup } from './testing';

afterEach(() => vi.useRealTimers());

describe('the voice hand-over', () => {
  it('ignores setRoomMode("voice") while joining, takes it once connected, and falls back to text when the call ends', async () => {
    const { voice, state } = await opened();
    voice.setPhase('joining');
    state.setRoomMode('voice');
    expect(state.snapshot.roomMode).toBe('text');
    voice.setPhase('connected');
    state.setRoomMode('voice');
    expect(state.snapshot.roomMode).toBe('voice');
    voice.setPhase('idle');
    expect(state.snapshot.roomMode).toBe('text');
  });

  it('shows the voice mode while joining and goes back to text when the join fails', async () => {
    const { voice, state } = await opened();
    voice.answerJoin(false);
    expect(await state.joinVoice()).toBe(false);
    expect(voice.log).toContain('join s1/s1-general');
    expect(state.snapshot.roomMode).toBe('text');
  });

  it('asks for a preview after leaving while the same room is shown', async () => {
    const { voice, state } = await opened();
    voice.log.length = 0;
    await state.leaveVoice();
    expect(voice.log).toEqual(['leave', 'preview s1/s1-general']);
  });

  it.each([
    ['exit', (s: VurmaState) => s.exit()],
    ['reset', (s: VurmaState) => s.reset()],
    ['openCreate', (s: VurmaState) => void s.openCreate()],
    ['openJoin', (s: VurmaState) => void s.openJoin()],
    ['selectSpace of another space', (s: VurmaState) => void s.selectSpace('s2')],
    ['selectRoom', (s: VurmaState) => void s.selectRoom('s1-random')],
  ])('the engine leaves its call on %s', async (_name, navigate) => {
    const { voice, state } = await opened();
    voice.log.length = 0;
    navigate(state);
    expect(voice.log[0]).toBe('leave');
  });

  it.each([
    ['connected', 1],
    ['joining', 1],
    ['idle', 0],
    ['error', 0],
  ] as const)('before a close, leaves a call %s (%i leave)', async (phase, leaves) => {
    const { voice, state } = await opened();
    voice.setPhase(phase);
    voice.log.length = 0;
    await state.leaveBeforeClose();
    expect(voice.log.filter((entry) => entry === 'leave')).toHaveLength(leaves);
    expect(state.snapshot.roomMode).toBe('text');
  });

  it.each([
    ['never answers', () => new Promise<void>(() => {}), false],
    ['fails', () => Promise.reject(new Error('host gone')), true],
  ])('before a close, a leave whose host %s holds the close for the bound at most and never rejects', async (_name, answer, endsAtOnce) => {
    vi.useFakeTimers();
    const { voice, state } = await opened();
    voice.setPhase('connected');
    voice.answerLeave(answer());
    let done = false;
    void state.leaveBeforeClose().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(LEAVE_ON_CLOSE_MS - 1);
    const early = done;
    await vi.advanceTimersByTimeAsync(1);
    expect(voice.log).toContain('leave');
    expect(done).toBe(true);
    // A failed leave ends at once; one left unanswered ends at the bound.
    expect(early).toBe(endsAtOnce);
  });

  it('passes the toggles and settings straight to the engine', async () => {
    const { voice, state } = setup();
    state.toggleMute();
    state.toggleDeafen();
    state.toggleCamera();
    state.toggleScreen();
    state.configurePresentation({ fps: 30, resolution: 1080 });
    state.configureMedia({});
    expect(voice.log).toEqual(['mute', 'deafen', 'camera', 'screen', 'presentation', 'configure']);
  });
});
