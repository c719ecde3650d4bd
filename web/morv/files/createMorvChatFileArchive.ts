import { isDesktopShell } from '../../shell/gateways/platform';
import { unavailableChatFileArchive, type MorvChatFileArchive } from './archive';
import { MorvDesktopChatFileArchive } from './MorvChatFileArchive';

/** The desktop archive inside the shell, else the unavailable browser form. */
export function createMorvChatFileArchive(desktop: boolean = isDesktopShell()): MorvChatFileArchive {
  return desktop ? new MorvDesktopChatFileArchive() : unavailableChatFileArchive;
}
