// The boot's session check, started when this module is evaluated: the boot imports it before the
// rest of the app, so that the one answer the sign-in screen waits for is on its way while the
// other modules are evaluated and the root is mounted, instead of after them.
import { createAuthGateway } from './createAuthGateway';
import { withStartedCheck } from './startedCheck';

const gateway = createAuthGateway();
export const bootAuthGateway = withStartedCheck(gateway, gateway.currentUser());
