// Before the browser tests of a run: the fixture pages' build, found or made once for all files.
import type { TestProject } from 'vitest/node';
import { fixturePages } from './fixturePages';

declare module 'vitest' {
  export interface ProvidedContext {
    fixturePages: string;
  }
}

export default async function setup(project: TestProject): Promise<void> {
  project.provide('fixturePages', await fixturePages());
}
