// The editing commands of the selected arrow: its stroke, heads, line and bends.
import type { ArrowElement } from '../../model';
import { arrowEndpoints } from '../../canvas/ArrowGeometry';
import { updateSelected, type EditingHost } from '../../canvas/elementEditing';
import type { PlacedPanel } from '../../canvas/types';

export const MAX_CONTROL_POINTS = 32;

export class ArrowEditing<P extends PlacedPanel = PlacedPanel> {
  constructor(private readonly host: EditingHost<P>) {}

  setArrowStroke(colour: string): Promise<void> {
    return updateSelected(this.host, 'arrow', (arrow) => ({ ...arrow, stroke: colour }));
  }

  setArrowWidth(width: number): Promise<void> {
    const value = Number.isFinite(width) ? Math.min(12, Math.max(1, width)) : 1;
    return updateSelected(this.host, 'arrow', (arrow) => ({ ...arrow, strokeWidth: value }));
  }

  setArrowHeadMode(mode: ArrowElement['headMode']): Promise<void> {
    return updateSelected(this.host, 'arrow', (arrow) => ({ ...arrow, headMode: mode }));
  }

  setArrowLineStyle(style: ArrowElement['lineStyle']): Promise<void> {
    return updateSelected(this.host, 'arrow', (arrow) => ({ ...arrow, lineStyle: style }));
  }

  setArrowTextOutline(flag: boolean): Promise<void> {
    return updateSelected(this.host, 'arrow', (arrow) => {
      if (!arrow.startAttachment?.textRange && !arrow.endAttachment?.textRange) return null;
      const next = { ...arrow };
      if (flag) next.showTextOutline = true;
      else delete next.showTextOutline;
      return next;
    });
  }

  /** Bends the longest segment at its midpoint. */
  addArrowControlPoint(): Promise<void> {
    const { state, controller } = this.host;
    const workspaceId = controller.currentWorkspaceId();
    return updateSelected(this.host, 'arrow', (arrow) => {
      if (arrow.controlPoints.length >= MAX_CONTROL_POINTS) return null;
      const document = state.canvasDocumentFor(workspaceId);
      const { start, end } = arrowEndpoints(arrow, document.elements, state.placementsFor(workspaceId), controller.viewport.currentZoom());
      const points = [start, ...arrow.controlPoints, end];
      let longest = 0;
      let length = -1;
      for (let i = 0; i < points.length - 1; i++) {
        const segment = Math.hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
        if (segment > length) {
          length = segment;
          longest = i;
        }
      }
      const midpoint = { x: (points[longest].x + points[longest + 1].x) / 2, y: (points[longest].y + points[longest + 1].y) / 2 };
      const controlPoints = [...arrow.controlPoints];
      controlPoints.splice(longest, 0, midpoint);
      return { ...arrow, controlPoints };
    });
  }

  removeArrowControlPoint(): Promise<void> {
    return updateSelected(this.host, 'arrow', (arrow) =>
      arrow.controlPoints.length > 1 ? { ...arrow, controlPoints: arrow.controlPoints.slice(0, -1) } : null,
    );
  }
}
