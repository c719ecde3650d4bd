import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

// The desktop engine composites without a GPU: a blur of what lies behind an element is redone on
// every frame that touches the element and costs many times what it costs in a GPU browser. No
// style of the app asks for one, so a menu or a notice over a large canvas never stalls it.
const webRoot = join(__dirname, '..', '..');

function styleSources(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'e2e' || name === 'dist') continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...styleSources(path));
    else if (/\.(svelte|css)$/.test(name)) out.push(path);
  }
  return out;
}

describe('styles the desktop engine pays dearly for', () => {
  it('no stylesheet uses backdrop-filter', () => {
    const offenders = styleSources(webRoot)
      .filter((file) => /(^|[^-\w])(-webkit-)?backdrop-filter\s*:/m.test(readFileSync(file, 'utf8')))
      .map((file) => relative(webRoot, file));
    expect(offenders).toEqual([]);
  });
});

describe('scrollbars the desktop engine animates', () => {
  // The engine's overlay scrollbar fades in and out for seconds after a scroll area is shown, and
  // each frame of the fade recomposites the whole window in software: the settings page cost about
  // a second of CPU a second while idle. A page-drawn scrollbar is painted once.
  it('the settings page scrolls under a scrollbar the page draws', () => {
    const page = readFileSync(join(webRoot, 'shell', 'preferences', 'SettingsPage.svelte'), 'utf8');
    const vocabulary = readFileSync(join(webRoot, 'shell', 'styles', 'vocabulary.css'), 'utf8');
    expect(page).toMatch(/<main class="settings-page sui-scroll"/);
    expect(vocabulary).toMatch(/:where\(\.sui-scroll\)::-webkit-scrollbar\s*\{[^}]*width:\s*10px/);
  });

  it('the canvas hides the engine\'s scrollbars and shows thumbs the page draws', () => {
    const css = readFileSync(join(webRoot, 'selto', 'stage', 'canvas.css'), 'utf8');
    const stage = readFileSync(join(webRoot, 'selto', 'stage', 'CanvasStage.svelte'), 'utf8');
    expect(css).toMatch(/\n\.canvas-viewport \{[^}]*scrollbar-width:\s*none;/);
    expect(stage).toMatch(/class="scroll-thumb scroll-thumb--horizontal canvas-scroll-thumb"/);
    expect(stage).toMatch(/class="scroll-thumb scroll-thumb--vertical canvas-scroll-thumb"/);
  });

  it.each([
    ['the Contents list', 'ContentsPanel.svelte', /<ul bind:this=\{list\} class="contents-tree"[^>]*use:scrollThumbs>/, /\n  \.contents-tree \{[^}]*scrollbar-width:\s*none;/],
    ['the Files list', 'FilesPanel.svelte', /<div class="files-panel__body" use:scrollThumbs>/, /\n  \.files-panel__body \{[^}]*scrollbar-width:\s*none;/],
    ['the canvas search results', 'CanvasSearch.svelte', /class="editor-search__results"[^>]*use:scrollThumbs>/, /\n  \.editor-search__results \{[^}]*scrollbar-width:\s*none;/],
  ])('%s hides the engine\'s scrollbars and shows thumbs the page draws', (_, file, markup, style) => {
    const source = readFileSync(join(webRoot, 'selto', 'panels', file), 'utf8');
    expect(source).toMatch(markup);
    expect(source).toMatch(style);
  });

  it.each([
    ['the Pirn timeline', 'pirn/screens/PirnPage.svelte', /<div class="pirn-page__scroll" bind:this=\{scroller\}[^>]*use:scrollThumbs>/, 'pirn/screens/pirn.css', /\n\.pirn-page__scroll \{[^}]*scrollbar-width:\s*none;/],
    ['the Pirn author page', 'pirn/screens/AuthorProfilePage.svelte', /<div class="pirn-author__scroll" bind:this=\{scroller\}[^>]*use:scrollThumbs>/, 'pirn/screens/pirn.css', /\n\.pirn-author__scroll \{[^}]*scrollbar-width:\s*none;/],
    ['the Morv message list', 'morv/screens/MessageList.svelte', /<div class="morv-messages" bind:this=\{scroller\}[^>]*use:scrollThumbs>/, 'morv/screens/morv.css', /\n\.morv-messages \{[^}]*scrollbar-width:\s*none;/],
  ])('%s hides the engine\'s scrollbars and shows thumbs the page draws', (_, markupFile, markup, styleFile, style) => {
    expect(readFileSync(join(webRoot, markupFile), 'utf8')).toMatch(markup);
    expect(readFileSync(join(webRoot, styleFile), 'utf8')).toMatch(style);
  });
});
