// The local account service around one desktop test file, on free ports: started before its tests
// and stopped after them. The app is pointed at it through `appEnv()`.
import { after, before } from 'node:test';
import { startAccountService } from '../../services/account/testing/account_service.mjs';

export { registerDesktopAccount } from '../../services/account/testing/account_service.mjs';

/** What a desktop test against the account service needs and lacks here, or null. */
export function serviceMissing() {
  return process.env.TRELVO_ACCOUNT_SERVICE_BIN ? null : 'TRELVO_ACCOUNT_SERVICE_BIN does not name the account service';
}

/** `nodeSecret` lets it poll the node instances of node_service.mjs (started with the same one). */
export function accountServiceForTests({ webRoot, nodeSecret } = {}) {
  let service;
  let starting;
  // Hooks of one file may run before this one has finished, so each user waits on the same start.
  const started = () =>
    (starting ??= startAccountService({ binary: process.env.TRELVO_ACCOUNT_SERVICE_BIN, webRoot, nodeSecret }).then((s) => (service = s)));
  before(started);
  after(async () => {
    if (starting) await (await starting.catch(() => null))?.close();
  });
  return {
    /** The running service (once started). */
    get service() {
      return service;
    },
    /** The running service, once its start has finished. */
    ready: started,
    /** The environment that makes the app talk to this service. */
    appEnv: async () => ({ TRELVO_ACCOUNT_ORIGIN: (await started()).origin }),
  };
}
