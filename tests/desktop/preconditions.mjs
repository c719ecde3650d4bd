// A test whose precondition is missing (no network namespaces, no display, no binary) must never
// count as passed. Under CI=true it fails; elsewhere it is skipped, and the file then exits with
// SKIPPED_EXIT, which CTest reports as skipped, unless another test of the file failed.
export const SKIPPED_EXIT = 77;

let skipped = false;
process.on('exit', () => {
  if (skipped && !process.exitCode) process.exitCode = SKIPPED_EXIT;
});

/** True when the test may go on; otherwise fails the test (CI) or skips it and returns false. */
export function precondition(t, missing) {
  if (!missing) return true;
  if (process.env.CI === 'true') throw new Error(`precondition missing under CI: ${missing}`);
  skipped = true;
  t.skip(missing);
  return false;
}

/** Stops a file whose every test needs what is missing, before any of them runs. */
export function fileNeeds(missing) {
  if (!missing) return;
  if (process.env.CI === 'true') {
    console.error(`precondition missing under CI: ${missing}`);
    process.exit(1);
  }
  console.log(`1..0 # SKIP ${missing}`);
  process.exit(SKIPPED_EXIT);
}

/** What the real app needs and lacks here, or null. */
export function appMissing() {
  if (!process.env.TRELVO_BINARY) return 'TRELVO_BINARY does not name the app';
  if (!process.env.DISPLAY) return 'there is no display for the app';
  return null;
}
