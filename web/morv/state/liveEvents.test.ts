import { describe, expect, it } from 'vitest';
import { parseLiveEvent } from './liveEvents';

describe('parseLiveEvent', () => {
  it.each<[unknown, unknown]>([
    ['{"type":"inbox","messageId":"m","more":1}', { type: 'inbox', messageId: 'm' }],
    ['{"type":"receipts","messageIds":["a"],"status":"read"}', { type: 'receipts', messageIds: ['a'], status: 'read' }],
    ['{"type":"receipts","messageIds":["a"],"status":"seen"}', null],
    ['{"type":"presence","userId":"u","online":"yes"}', null],
    ['{"type":"deletions","deletions":[{"messageId":"m","senderId":5}]}', null],
    ['{"type":"other"}', null],
    ['[1]', null],
    ['nope', null],
    [new ArrayBuffer(2), null],
  ])('%j', (frame, event) => {
    expect(parseLiveEvent(frame)).toEqual(event);
  });
});
