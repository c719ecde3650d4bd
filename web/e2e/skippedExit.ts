// A reporter for the browser tests: a run in which something was skipped and nothing failed exits
// with SKIPPED_EXIT, so that a skipped test never reads as a passed one.
import type { Reporter, TestModule } from 'vitest/node';

export const SKIPPED_EXIT = 77;

export class SkippedExit implements Reporter {
  onTestRunEnd(testModules: ReadonlyArray<TestModule>): void {
    const skipped = testModules.flatMap((m) => [...m.children.allTests()]).filter((t) => t.result().state === 'skipped');
    if (!skipped.length) return;
    console.log(`${skipped.length} skipped: ${skipped.map((t) => t.fullName).join('; ')}`);
    process.once('exit', () => {
      if (!process.exitCode) process.exitCode = SKIPPED_EXIT;
    });
  }
}
