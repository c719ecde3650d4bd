// A browser test whose precondition is missing (no account service binary, no browser) must never
// count as passed: under CI=true the file fails; elsewhere its tests are skipped, and the run then
// exits with SKIPPED_EXIT (see skippedExit.ts), which CTest reports as skipped.

/** True when `missing` names a missing precondition and the tests should be skipped. */
export function missing(reason: string | null): boolean {
  if (!reason) return false;
  if (process.env.CI === 'true') throw new Error(`precondition missing under CI: ${reason}`);
  console.log(`skipped: ${reason}`);
  return true;
}

/** What a test against the local account service lacks here, or null. */
export const serviceMissing = (binary: string | null): string | null =>
  binary ? null : 'TRELVO_ACCOUNT_SERVICE_BIN does not name the account service';

/** What a test against local node instances lacks here, or null. */
export const nodeServiceMissing = (binary: string | null): string | null =>
  binary ? null : 'TRELVO_NODE_SERVICE_BIN does not name the node service';
