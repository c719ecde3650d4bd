// The boot's session check, started when this module is evaluated: the boot imports it before the
// rest of the app, so that the one answer the sign-in screen waits for is on its way while the
// other modules are evaluated and the root is mounted, instead of after them. When the shell has
// told the page that no session key is stored, that is the answer, and nothing is asked.
import { createAuthGateway } from './createAuthGateway';
import { noSessionStoredAtStart } from '../ipc';
import { bootCheck } from './startedCheck';

export const bootAuthGateway = bootCheck(createAuthGateway(), noSessionStoredAtStart());
