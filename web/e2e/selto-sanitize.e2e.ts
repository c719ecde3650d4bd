// The text-block sanitiser in a real browser engine: the fixtures of the unit test, run inside
// headless Chromium against its own HTML parser and style system.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { IDEMPOTENCE_INPUTS, SANITIZE_FIXTURES } from '../selto/model/sanitize.fixtures';

const source = readFileSync(fileURLToPath(new URL('../selto/model/sanitize.ts', import.meta.url)), 'utf8');
// The module has no imports; as a classic script its functions become page globals.
const script = ts
  .transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } })
  .outputText.replace(/^export /gm, '');

let browser: Browser;
let page: Page;

beforeAll(async () => {
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: `${script}\nwindow.__sanitize = sanitizeCanvasHtml;` });
});

afterAll(async () => {
  await browser?.close();
});

function sanitizeInPage(inputs: string[]): Promise<string[][]> {
  return page.evaluate((list) => {
    const sanitize = (window as unknown as { __sanitize: (html: string) => string }).__sanitize;
    return list.map((input) => {
      const once = sanitize(input);
      return [once, sanitize(once)];
    });
  }, inputs);
}

describe('sanitizeCanvasHtml in Chromium', () => {
  it('gives the expected output for every fixture', async () => {
    const results = await sanitizeInPage(SANITIZE_FIXTURES.map((fixture) => fixture.input));
    SANITIZE_FIXTURES.forEach((fixture, i) => {
      expect(results[i][0], fixture.name).toBe(fixture.chromium ?? fixture.expected);
    });
  });

  it('is idempotent and within the length limit', async () => {
    const results = await sanitizeInPage(IDEMPOTENCE_INPUTS);
    results.forEach(([once, twice], i) => {
      expect(twice, `input ${i}`).toBe(once);
      expect(once.length).toBeLessThanOrEqual(32_000);
    });
  });

  it('runs no script and loads nothing while sanitising', async () => {
    const fired = await page.evaluate(() => {
      const w = window as unknown as { __fired: number; __sanitize: (html: string) => string };
      w.__fired = 0;
      w.__sanitize('<img src="data:," onerror="window.__fired++"><svg onload="window.__fired++"></svg>');
      return new Promise<number>((resolve) => setTimeout(() => resolve(w.__fired), 200));
    });
    expect(fired).toBe(0);
  });
});
