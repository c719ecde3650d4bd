// What the browser tests on the canvas fixture page share: opening the page, reading the real canvas
// state behind it, converting canvas points to client points, and choosing a tool.
import type { Page } from 'playwright-core';
import type { Served } from './serve';
import { tracePage } from './pageTrace';

import { PANEL_ID, WORKSPACE_ID } from './fixtures/canvasHarness';

export const WS = WORKSPACE_ID;
export const PANEL = PANEL_ID;

const TOOL_BUTTONS: Record<string, string> = { select: 'Select tool', rectangle: 'Card tool', arrow: 'Arrow tool', text: 'Text tool' };

/** The helpers over the page and server that the test file sets up, at the given interface scale. */
export function canvasPage(current: () => { page: Page; served: Served }, scale: number) {
  const page = () => current().page;

  /** Opens the fixture; a placed panel is measured only once its entrance animation has ended. */
  async function openCanvas(query = '') {
    const trace = tracePage(page());
    trace.restart();
    await page().goto(current().served.url(`e2e/fixtures/canvas.html?scale=${scale}${query}`));
    await trace.explain(() => page().waitForFunction(() => (window as any).__seltoReady === true));
    await page().locator('.canvas-viewport:not(.canvas-viewport--camera-pending)').waitFor();
    if (!query.includes('panel=none')) await page().locator('[data-canvas-positioner-id] .canvas-card:not(.canvas-card--entering)').waitFor();
  }

  /** The client point of a canvas point, with the interface scale and the zoom. */
  function client(x: number, y: number): Promise<{ x: number; y: number }> {
    return page().evaluate(
      ([cx, cy]) => {
        const v = document.querySelector('.canvas-viewport') as HTMLElement;
        const r = v.getBoundingClientRect();
        const zoom = (window as any).__selto.fixture.controller.viewport.currentZoom();
        const k = Number(getComputedStyle(document.documentElement).getPropertyValue('--app-scale')) || 1;
        return { x: r.left + (cx * zoom - v.scrollLeft) * k, y: r.top + (cy * zoom - v.scrollTop) * k };
      },
      [x, y],
    );
  }

  /** The canvas point at the middle of the visible area. */
  function visibleCentre(): Promise<{ x: number; y: number }> {
    return page().evaluate(() => {
      const v = document.querySelector('.canvas-viewport') as HTMLElement;
      const zoom = (window as any).__selto.fixture.controller.viewport.currentZoom();
      return { x: Math.round((v.scrollLeft + v.clientWidth / 2) / zoom), y: Math.round((v.scrollTop + v.clientHeight / 2) / zoom) };
    });
  }

  const snapshot = () => page().evaluate(() => (window as any).__selto.fixture.state.snapshot);
  const elements = () => page().evaluate((ws) => (window as any).__selto.fixture.state.canvasDocumentFor(ws).elements, WS);

  /** Chooses a tool and waits until the toolbar shows it pressed. */
  async function setTool(tool: string) {
    await page().evaluate((t) => (window as any).__selto.fixture.state.setTool(t), tool);
    await page().waitForFunction(
      (name) => document.querySelector(`.canvas-toolbar button[aria-label="${name}"]`)?.getAttribute('aria-pressed') === 'true',
      TOOL_BUTTONS[tool],
    );
  }

  /** Appends elements to the fixture's canvas document through the controller and waits until each is on screen. */
  async function addElements(...added: object[]): Promise<void> {
    await page().evaluate(
      async ([ws, list]) => {
        const { fixture } = (window as any).__selto;
        const doc = fixture.state.canvasDocumentFor(ws);
        await fixture.controller.documents.saveWorkspaceCanvasDocument(ws, { ...doc, elements: [...doc.elements, ...list] });
      },
      [WS, added] as const,
    );
    await page().waitForFunction(
      (ids) => ids.every((id) => document.querySelector(`.canvas-surface [data-canvas-element-id="${id}"]`) !== null),
      added.map((e: any) => e.id as string),
    );
  }

  return { openCanvas, client, visibleCentre, snapshot, elements, setTool, addElements };
}
