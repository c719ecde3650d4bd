// A build step for code the page loads behind its first screen. Vite loads such a chunk's styles as
// a <link> added to the head and waits for it; WebKit draws no frame while a style sheet in the head
// is loading, so the first screen froze for as long as the sheet took to arrive. Here the chunk
// carries its styles as text and adds them as one <style> element when it runs: the same rules, in
// the same order, after the page's own sheet, with no sheet to wait for.
import type { Plugin, Rollup } from 'vite';

export function inlineLazyStyles(entry: RegExp): Plugin {
  return {
    name: 'trelvo:inline-lazy-styles',
    apply: 'build',
    generateBundle: {
      // Before Vite lists the files each dynamic import loads with it.
      order: 'pre',
      handler(_options, bundle) {
        const chunks = new Map<string, Rollup.OutputChunk>();
        for (const file of Object.values(bundle)) if (file.type === 'chunk') chunks.set(file.fileName, file);
        // What the entry loads at once keeps its sheets in the page.
        const eager = new Set<string>();
        const markEager = (name: string) => {
          if (eager.has(name)) return;
          eager.add(name);
          for (const next of chunks.get(name)?.imports ?? []) markEager(next);
        };
        for (const chunk of chunks.values()) if (chunk.isEntry) markEager(chunk.fileName);

        for (const lazy of chunks.values()) {
          if (!lazy.isDynamicEntry || lazy.facadeModuleId === null || !entry.test(lazy.facadeModuleId)) continue;
          // The order Vite links the sheets in: each chunk's imports first, then its own.
          const sheets: string[] = [];
          const seen = new Set<string>();
          const donors = new Set<string>();
          const visit = (name: string) => {
            const chunk = chunks.get(name);
            if (!chunk || seen.has(name) || eager.has(name)) return;
            seen.add(name);
            for (const next of chunk.imports) visit(next);
            const css = chunk.viteMetadata?.importedCss;
            if (!css?.size) return;
            donors.add(name);
            sheets.push(...css);
            css.clear();
          };
          visit(lazy.fileName);
          if (sheets.length === 0) continue;
          // The styles now come with the entry's own code: a chunk that gave its styles and is also
          // loaded by another way would come without them there.
          for (const other of chunks.values()) {
            if (seen.has(other.fileName)) continue;
            const shared = [...other.imports, ...other.dynamicImports].find((name) => name !== lazy.fileName && donors.has(name));
            if (shared) this.error(`${shared} is loaded both with ${lazy.fileName} and by ${other.fileName}; its styles would be missing there.`);
          }
          let text = '';
          for (const sheet of sheets) {
            const asset = bundle[sheet];
            if (asset?.type !== 'asset') this.error(`The style sheet ${sheet} of ${lazy.fileName} is not in the bundle.`);
            text += typeof asset.source === 'string' ? asset.source : new TextDecoder().decode(asset.source);
            delete bundle[sheet];
          }
          // A <style> resolves relative addresses against the page, where the sheet resolved them
          // against its own folder.
          if (/url\(\s*['"]?(?!#|data:|[a-z]+:\/\/)/i.test(text)) this.error(`The styles of ${lazy.fileName} refer to files by relative address.`);
          lazy.code =
            `{const s=document.createElement("style");s.dataset.chunk=${JSON.stringify(lazy.fileName)};` +
            `s.textContent=${JSON.stringify(text)};document.head.append(s);}\n` +
            lazy.code;
        }
      },
    },
  };
}
