// The stage's note about panels of the workspace that could not be read.
import type { OpenWorkspace } from './ports';

export interface LoadWarning {
  text: string;
  tooltip?: string;
}

export function loadWarningOf(workspace: Partial<OpenWorkspace> | null | undefined): LoadWarning | null {
  const warnings = (workspace?.warnings ?? []).filter((warning) => typeof warning === 'string');
  if (warnings.length > 0) {
    const text = warnings.length === 1 ? '1 panel could not be loaded.' : `${warnings.length} panels could not be loaded.`;
    return { text, tooltip: warnings.join('\n') };
  }
  if (workspace?.warning) return { text: workspace.warning };
  return null;
}
