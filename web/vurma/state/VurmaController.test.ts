// The controller's call engine in a page without WebRTC (the test DOM has none, like Debian's web
// view): a join fails with its sentence and sends nothing, while a preview still asks the host.
import { NO_WEBRTC } from '../calls/callMedia';
import type { VurmaHostTransport } from '../transport/VurmaHostTransport';
import { callEngine } from './VurmaController';

describe('callEngine', () => {
  it('refuses a join without WebRTC and sends nothing, but still previews the room', async () => {
    const paths: string[] = [];
    const transport = {
      request: async (_s: string, _r: string, path: string) => {
        paths.push(path);
        return { participants: [{ peerId: 'p1', username: 'ann' }, { peerId: 'p2', username: 'bob' }] };
      },
      voiceIce: async () => ({ iceServers: [], expiresAt: 0 }),
    } as unknown as VurmaHostTransport;
    const engine = callEngine(transport, { microphoneId: '', microphoneVolume: 100, speakerId: '', speakerVolume: 100 });
    expect(await engine.join('s1', 'r1')).toBe(false);
    expect(engine.snapshot).toMatchObject({ phase: 'error', error: NO_WEBRTC });
    expect(paths).toEqual([]);
    engine.preview('s1', 'r1');
    await new Promise((r) => setTimeout(r, 0));
    expect(paths).toEqual(['/v1/vurma/spaces/s1/rooms/r1/voice/peek']);
    expect(engine.snapshot.participants.map((p) => p.username)).toEqual(['ann', 'bob']);
    await engine.leave();
  });
});
