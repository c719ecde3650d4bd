// The sections' half of the root: every section's gateway, the parts the rows share and the rows
// themselves. The root loads this module once the first screen has painted, so that the sign-in
// screen never waits for the sections' code and styles.
import { tick } from 'svelte';
import type { AuthController } from '../shell/auth/AuthController';
import type { AppearanceController } from '../shell/preferences/AppearanceState';
import type { MediaSettingsController } from '../shell/preferences/MediaSettingsState';
import type { SectionParts } from '../shell/sections/sectionArea';
import type { SectionId } from '../shell/sections/sections';
import { createDovnRoot } from '../dovn/dovnParts';
import { createPirnFeed } from '../pirn/pirnFeed';
import { createProfileApi } from '../sefa/ProfileApi';
import type { WorkspaceGateway } from '../selto/gateways/WorkspaceGateway';
import { WorkspaceSession, type SessionFeedState } from '../selto/state/WorkspaceSession';
import {
  SECTION_ROWS,
  bootGateways,
  resolveGateway,
  rootDovnGateway,
  type AppRootProps,
  type GatewayProp,
  type RootContext,
  type SectionRow,
} from './sectionTable';

/** What the shell's half of the root lends the sections. */
export interface RootShell {
  readonly platform: 'desktop' | 'web';
  readonly storageLocation: string;
  readonly auth: AuthController;
  readonly appearance: AppearanceController;
  readonly media: MediaSettingsController;
  onChange(): void;
  shown(id: SectionId): boolean;
  navigate(id: SectionId): void;
  clearInteractions(): void;
  settle(): Promise<void>;
}

export interface SectionRoot {
  readonly rows: readonly { readonly row: SectionRow; readonly parts: SectionParts }[];
}

export function buildSectionRoot(props: Readonly<AppRootProps>, shell: RootShell): SectionRoot {
  const desktop = shell.platform === 'desktop';
  // The boot leaves each section's gateway to the platform check; a test passes its own.
  const initial: Readonly<AppRootProps> = props.bootGateways ? ({ ...bootGateways(desktop), ...props } as AppRootProps) : props;

  // Each gateway is resolved once, so that one object serves every area that asks for it.
  const gateways = new Map<GatewayProp, unknown>();
  function gateway(prop: GatewayProp): unknown {
    if (!gateways.has(prop)) gateways.set(prop, resolveGateway(initial, prop));
    return gateways.get(prop);
  }

  // The Dovn parts come first: the feed store shares their gateway and node registry.
  const dovn = createDovnRoot(rootDovnGateway(gateway('dovnGateway')), () => shell.onChange());
  const workspace = new WorkspaceSession(initial.workspaceGateway as WorkspaceGateway, {
    autoloadWorkspaceLibrary: initial.autoloadWorkspaceLibrary ?? true,
    files: initial.files ?? [],
    workspace: initial.workspace ?? null,
    createFeedState: (onStorageChanged) =>
      createPirnFeed({
        pirnGateway: initial.pirnGateway,
        dovnGateway: dovn.gateway,
        registry: dovn.registry,
        profiles: createProfileApi(desktop),
        desktop,
        onStorageChanged,
      }) as unknown as SessionFeedState,
    onDovnStorageChanged: (nodeId) => void dovn.controller.state.refreshNodeUsage(nodeId),
  });

  const context: RootContext = {
    props: initial,
    platform: shell.platform,
    storageLocation: shell.storageLocation,
    gateway,
    auth: shell.auth,
    appearance: shell.appearance,
    media: shell.media,
    workspace,
    feed: workspace.pirnState as unknown as RootContext['feed'],
    dovn,
    onChange: () => shell.onChange(),
    afterRender: () => tick(),
    shown: (id) => shell.shown(id),
    navigate: (id) => shell.navigate(id),
    clearInteractions: () => shell.clearInteractions(),
    settle: () => shell.settle(),
  };
  return { rows: SECTION_ROWS.map((row) => ({ row, parts: row.build(context) })) };
}
