// The sections' half of the root: every section's gateway, the parts the rows share and the rows
// themselves. The root loads this module once the first screen has painted, so that the sign-in
// screen never waits for the sections' code and styles.
import { tick } from 'svelte';
import type { AuthController } from '../shell/auth/AuthController';
import type { AppearanceController } from '../shell/preferences/AppearanceState';
import type { MediaSettingsController } from '../shell/preferences/MediaSettingsState';
import type { SectionId } from '../shell/sections/sections';
import { createDovnRoot } from '../dovn/dovnParts';
import { createPirnFeed } from '../pirn/pirnFeed';
import { createProfileApi } from '../sefa/ProfileApi';
import { WorkspaceSession } from '../selto/state/WorkspaceSession';
import { createRootLinks } from './links';
import {
  SECTION_ROWS,
  bootGateways,
  resolveGateway,
  rootDovnGateway,
  type AppRootProps,
  type GatewayProp,
  type MountedSection,
  type RootContext,
  type SectionGateways,
  type TableRow,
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
  readonly rows: readonly { readonly row: TableRow; readonly parts: MountedSection }[];
}

export function buildSectionRoot(props: Readonly<AppRootProps>, shell: RootShell): SectionRoot {
  const desktop = shell.platform === 'desktop';
  // The boot leaves each section's gateway to the platform check; a test passes its own.
  const initial: Readonly<AppRootProps> = props.bootGateways ? { ...bootGateways(desktop), ...props } : props;

  // Each gateway is resolved once, so that one object serves every area that asks for it.
  const gateways: Partial<SectionGateways> = {};
  const resolved = new Set<GatewayProp>();
  function gateway<P extends GatewayProp>(prop: P): SectionGateways[P] | undefined {
    if (!resolved.has(prop)) {
      resolved.add(prop);
      const found = resolveGateway(initial, prop);
      if (found !== undefined) gateways[prop] = found;
    }
    return gateways[prop];
  }

  // The Dovn parts come first: the feed store shares their gateway and node registry.
  const dovn = createDovnRoot(rootDovnGateway(gateway('dovnGateway')), () => shell.onChange());
  const links = createRootLinks(() => ({ feed, nodes: dovn.controller.state }));
  const feed = createPirnFeed({
    pirnGateway: initial.pirnGateway,
    dovnGateway: dovn.gateway,
    registry: dovn.registry,
    profiles: createProfileApi(desktop),
    desktop,
    onStorageChanged: (nodeId) => links.nodeUsage.changed(nodeId),
  });
  // Selto has no offline form: the boot or a test always gives its gateway.
  const workspaceGateway = gateway('workspaceGateway');
  if (!workspaceGateway) throw new Error('The root was given no workspace gateway.');
  const workspace = new WorkspaceSession(workspaceGateway, {
    autoloadWorkspaceLibrary: initial.autoloadWorkspaceLibrary ?? true,
    files: initial.files ?? [],
    workspace: initial.workspace ?? null,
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
    feed,
    dovn,
    links,
    onChange: () => shell.onChange(),
    afterRender: () => tick(),
    shown: (id) => shell.shown(id),
    navigate: (id) => shell.navigate(id),
    clearInteractions: () => shell.clearInteractions(),
    settle: () => shell.settle(),
  };
  return { rows: SECTION_ROWS.map((row) => ({ row, parts: row.mount(context) })) };
}
