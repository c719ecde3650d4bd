// The call platform of the page's form: the native engine inside the desktop shell (whose web view
// has no WebRTC), the web view's own media in a browser. One per page, shared by the engine, the
// voice panel and the audio sink.
import { isDesktop } from '../../../shell/ipc';
import type { CallPlatform } from '../CallPlatform';
import { browserCallPlatform } from '../browserCallPlatform';
import { desktopCallPlatform } from './desktopCallPlatform';

let shared: CallPlatform | null = null;

export function callPlatformForPage(): CallPlatform {
  shared ??= isDesktop() ? desktopCallPlatform() : browserCallPlatform();
  return shared;
}
