import { NO_CAMERA_FOR_VOICE, NO_MICROPHONE_FOR_VOICE, failureText } from './callMedia';

describe('failureText', () => {
  it.each([
    ['a refusal', Object.assign(new Error('Permission denied'), { name: 'NotAllowedError' }), 'Microphone, camera or screen access was not allowed.'],
    ['a host sentence', new Error('Dovn request failed (503).'), 'Dovn request failed (503).'],
    ['a text rejection', 'Choose a storage location.', 'Choose a storage location.'],
    ['nothing to say', new Error('  '), 'Voice connection failed.'],
    ['a state error', new Error("Failed to set remote answer sdp: Called in wrong state: stable"), 'Failed to set remote answer sdp: Called in wrong state: stable'],
    ['a quoted description line', new Error('Failed to parse SessionDescription. a=ice-pwd:s3cr3tpassword Invalid value'), 'Voice connection failed.'],
    ['a quoted candidate', new Error('Error processing ICE candidate candidate:1 1 udp 2122 127.0.0.1 5000 typ host'), 'Voice connection failed.'],
    ['a quoted session start', new Error('Failed to parse SessionDescription. v=0\\r\\no=- 1 2 IN IP4 127.0.0.1'), 'Voice connection failed.'],
  ])('%s', (_name, error, text) => {
    expect(failureText(error)).toBe(text);
  });
});

describe('failureText of a missing device', () => {
  const named = (name: string, extra: object = {}) => Object.assign(new Error('Requested device not found'), { name, ...extra });
  it.each([
    ['no microphone in Chromium', named('NotFoundError'), 'microphone', NO_MICROPHONE_FOR_VOICE],
    ['no microphone in WebKit', named('OverconstrainedError', { constraint: '' }), 'microphone', NO_MICROPHONE_FOR_VOICE],
    ['no camera', named('NotFoundError'), 'camera', NO_CAMERA_FOR_VOICE],
    ['a connection error of the same name, no device asked for', named('NotFoundError'), undefined, 'Requested device not found'],
  ] as const)('%s', (_name, error, device, text) => {
    expect(failureText(error, device)).toBe(text);
  });
});
