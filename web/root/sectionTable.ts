// The section table: one row per section. The root and the boot loop over it; adding a section
// means its folder `web/<section>/`, its row here, and its stand-in below removed.
//
// Rows are in the order the root runs them: at sign-in it configures every row, then starts the
// rows that run now; at a section change it starts the shown row and stops the others; at sign-out
// and at destroy it stops, forgets and shuts down every row in this order. Selto comes first since
// its session also runs the Pirn feed; Morv last, since it runs for as long as a user is signed in.
import type { Component } from 'svelte';
import SeltoSection from '../selto/SeltoSection.svelte';
import { seltoParts } from '../selto/seltoParts';
import { WorkspaceBrowserGateway } from '../selto/gateways/WorkspaceBrowserGateway';
import { WorkspaceDesktopGateway } from '../selto/gateways/WorkspaceDesktopGateway';
import type { WorkspaceSession } from '../selto/state/WorkspaceSession';
import type { AuthController } from '../shell/auth/AuthController';
import type { AuthGateway, AuthUser } from '../shell/auth/types';
import { pickGateway } from '../shell/gateways/platform';
import DovnPage from '../dovn/screens/DovnPage.svelte';
import { createDovnRoot, dovnParts, type DovnRoot, type FeedNodeHooks } from '../dovn/dovnParts';
import { createDovnGateway, type DovnGateway } from '../dovn/gateways';
import OxuPage from '../oxu/OxuPage.svelte';
import PirnPage from '../pirn/screens/PirnPage.svelte';
import { pirnParts } from '../pirn/pirnParts';
import type { PirnFeedState } from '../pirn/state/PirnFeedState';
import SefaPage from '../sefa/SefaPage.svelte';
import { createProfileService, type ProfileGateway } from '../sefa/ProfileService';
import { createOfflineProfileService, sefaParts } from '../sefa/sefaParts';
import VurmaPage from '../vurma/screens/VurmaPage.svelte';
import { createOfflineVurmaGateway, createVurmaGateway } from '../vurma/gateways';
import type { VurmaGateway } from '../vurma/types';
import { vurmaParts } from '../vurma/vurmaParts';
import { createMorvGateway, type MorvGateway } from '../morv/gateways';
import { morvParts } from '../morv/morvParts';
import MorvPage from '../morv/screens/MorvPage.svelte';
import WostanPage from '../wostan/WostanPage.svelte';
import { createAdminGateway } from '../wostan/gateways';
import type { AdminGateway } from '../wostan/types';
import { wostanParts } from '../wostan/wostanParts';
import { oxuParts } from '../oxu/oxuParts';
import { createOxuGateway, type OxuGateway } from '../oxu/state';
import type { AppearanceController, AppearanceGateway } from '../shell/preferences/AppearanceState';
import FemrilaPage from '../shell/preferences/FemrilaPage.svelte';
import { femrilaParts } from '../shell/preferences/femrilaParts';
import type { MediaSettingsController } from '../shell/preferences/MediaSettingsState';
import type { MediaSettingsGateway } from '../shell/preferences/MediaSettingsStore';
import type { RunRule, SectionParts } from '../shell/sections/sectionArea';
import SectionPlaceholder from '../shell/sections/SectionPlaceholder.svelte';
import { SECTIONS, type SectionId } from '../shell/sections/sections';
import type { WorkspaceGateway } from '../selto/gateways/WorkspaceGateway';
import type { WorkspaceFile, WorkspaceRecord } from '../selto/model';

/**
 * The properties of `AppRoot`: the boot passes the shell's gateways and `bootGateways`, which has
 * the sections' own picked by the platform check once their code has loaded; tests may pass the rest.
 */
export interface AppRootProps {
  authGateway: AuthGateway;
  bootGateways?: boolean;
  adminGateway?: unknown;
  appearanceGateway: AppearanceGateway;
  workspaceGateway?: WorkspaceGateway;
  dovnGateway?: unknown;
  vurmaGateway?: unknown;
  morvGateway?: unknown;
  profileGateway?: unknown;
  oxuGateway?: unknown;
  pirnGateway?: unknown;
  mediaSettingsGateway?: MediaSettingsGateway;
  initialAuthUser?: AuthUser | null;
  autoloadWorkspaceLibrary?: boolean;
  files?: readonly WorkspaceFile[];
  workspace?: WorkspaceRecord | null;
}

export type GatewayProp = 'adminGateway' | 'workspaceGateway' | 'dovnGateway' | 'vurmaGateway' | 'morvGateway' | 'profileGateway' | 'oxuGateway';

/** The gateways the boot has built so far, for a form that stands on an earlier row's. */
export type BuiltGateways = Readonly<Partial<Record<GatewayProp, unknown>>>;

/**
 * A section's gateway: the `AppRoot` property that carries it, the two forms the boot picks from
 * by the platform check, and the offline stub the root uses when the property is absent.
 */
export interface GatewayForms {
  readonly prop: GatewayProp;
  readonly desktop?: (built: BuiltGateways) => unknown;
  readonly browser?: (built: BuiltGateways) => unknown;
  readonly offline?: () => unknown;
}

/** What a row's factory may reach: the root's own areas, the shared parts and the root's hooks. */
export interface RootContext {
  readonly props: Readonly<AppRootProps>;
  readonly platform: 'desktop' | 'web';
  readonly storageLocation: string;
  /** The gateway under that property: the one given, else the row's offline stub. */
  gateway(prop: GatewayProp): unknown;
  readonly auth: AuthController;
  readonly appearance: AppearanceController;
  readonly media: MediaSettingsController;
  /** Selto's workspace session; it also runs the Pirn feed store below. */
  readonly workspace: WorkspaceSession;
  readonly feed: RootFeed;
  /** The Dovn parts the root made before the workspace session, which the feed shares. */
  readonly dovn?: DovnRoot;
  /** Something a screen draws from changed. */
  onChange(): void;
  /** Resolves once the screen shows the latest state. */
  afterRender(): Promise<void>;
  /** True while a user is signed in and the section is shown. */
  shown(id: SectionId): boolean;
  navigate(id: SectionId): void;
  clearInteractions(): void;
  settle(): Promise<void>;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- each screen declares its own properties */
export interface SectionRow {
  readonly id: SectionId;
  /** Where the section's code lives. */
  readonly folder: string;
  readonly runs: RunRule;
  readonly gateway?: GatewayForms;
  readonly screen: Component<any>;
  /**
   * `kept`: mounted from sign-in to sign-out and hidden while another section is shown, so that
   * coming back shows it at once; `built`: mounted only while shown (its data stays in its area).
   */
  readonly life: 'kept' | 'built';
  /** For a kept screen that does not hide itself: the class of the container the root hides. */
  readonly host?: string;
  readonly build: (context: RootContext) => SectionParts;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** What the root does with the Pirn feed store. */
export interface RootFeed {
  readonly snapshot: unknown;
  configureCacheOwner(userId: string | null): void;
  clearCache(): void;
}

/** The one Dovn gateway of the root: the one given, else the platform's. */
export function rootDovnGateway(given: unknown): DovnGateway {
  return (given as DovnGateway | undefined) ?? createDovnGateway();
}

// The Dovn row, Femrila and the feed share one node state, public-storage state and storage browser.
const dovnRoots = new WeakMap<RootContext, DovnRoot>();
export function dovnRootOf(c: RootContext): DovnRoot {
  if (c.dovn) return c.dovn;
  let root = dovnRoots.get(c);
  if (!root) {
    root = createDovnRoot(rootDovnGateway(c.gateway('dovnGateway')), () => c.onChange());
    dovnRoots.set(c, root);
  }
  return root;
}

const entryOf = (id: SectionId) => SECTIONS.find((section) => section.id === id)!;

export const SECTION_ROWS: readonly SectionRow[] = Object.freeze([
  {
    id: 'selto',
    folder: 'web/selto/',
    runs: 'while-signed-in',
    gateway: { prop: 'workspaceGateway', desktop: () => new WorkspaceDesktopGateway(), browser: () => new WorkspaceBrowserGateway() },
    screen: SeltoSection,
    life: 'kept',
    build: (c) =>
      seltoParts(c.workspace, {
        platform: c.platform,
        storageLocation: c.storageLocation,
        onChange: () => c.onChange(),
        afterRender: () => c.afterRender(),
        shown: () => c.shown('selto'),
        show: () => c.navigate('selto'),
      }),
  },
  {
    // The feed store runs in the workspace session; the page stays mounted and hides while away.
    id: 'pirn',
    folder: 'web/pirn/',
    runs: 'while-shown',
    screen: PirnPage,
    life: 'kept',
    host: 'pirn-host',
    build: (c) => pirnParts(c.workspace, c.feed as unknown as PirnFeedState),
  },
  {
    id: 'wostan',
    folder: 'web/wostan/',
    runs: 'while-shown',
    gateway: { prop: 'adminGateway', desktop: () => createAdminGateway(true), browser: () => createAdminGateway(false) },
    screen: WostanPage,
    life: 'built',
    build: (c) => wostanParts(c.gateway('adminGateway') as AdminGateway | undefined),
  },
  {
    id: 'dovn',
    folder: 'web/dovn/',
    runs: 'while-shown',
    gateway: { prop: 'dovnGateway', desktop: () => createDovnGateway(true), browser: () => createDovnGateway(false) },
    screen: DovnPage,
    life: 'built',
    build: (c) => dovnParts(dovnRootOf(c), () => (c.workspace.pirnState ?? {}) as unknown as FeedNodeHooks),
  },
  {
    // The profile service stores its files through the Dovn row's gateway, built before it.
    id: 'sefa',
    folder: 'web/sefa/',
    runs: 'while-shown',
    gateway: {
      prop: 'profileGateway',
      desktop: (built) => createProfileService(rootDovnGateway(built.dovnGateway), true),
      browser: (built) => createProfileService(rootDovnGateway(built.dovnGateway), false),
      offline: createOfflineProfileService,
    },
    screen: SefaPage,
    life: 'built',
    build: (c) => {
      const dovn = dovnRootOf(c);
      return sefaParts({
        service: c.gateway('profileGateway') as ProfileGateway | undefined,
        publicStorage: dovn.publicStorage,
        nodes: () => dovn.controller.state.snapshot.nodes,
        listNodes: () => dovn.gateway.listNodes(),
        feed: () => c.workspace.pirnState as { clearAuthorProfileCache?(username: string): void } | null,
      });
    },
  },
  {
    // Femrila is the shell's own settings: web/shell/preferences/ and web/shell/account/.
    id: 'femrila',
    folder: 'web/shell/preferences/',
    runs: 'while-shown',
    screen: FemrilaPage,
    life: 'built',
    build: (c) =>
      femrilaParts({
        publicStorage: dovnRootOf(c).publicStorage,
        onListPublic: () => void dovnRootOf(c).browser.openPublicPool(),
        auth: c.auth,
        authGateway: c.props.authGateway,
        vurmaGateway: c.gateway('vurmaGateway') as { bootstrap(): Promise<unknown> },
        appearance: c.appearance,
        media: c.media,
        platform: c.platform,
        onChange: () => c.onChange(),
        settle: () => c.settle(),
        shown: () => c.shown('femrila'),
        clearInteractions: () => c.clearInteractions(),
      }),
  },
  {
    id: 'vurma',
    folder: 'web/vurma/',
    runs: 'while-shown',
    gateway: {
      prop: 'vurmaGateway',
      desktop: () => createVurmaGateway(true),
      browser: () => createVurmaGateway(false),
      offline: createOfflineVurmaGateway,
    },
    screen: VurmaPage,
    life: 'built',
    build: (c) =>
      vurmaParts({
        gateway: c.gateway('vurmaGateway') as VurmaGateway | undefined,
        nodes: dovnRootOf(c).gateway,
        media: { snapshot: c.media.state.snapshot, source: c.media.manager },
      }),
  },
  {
    id: 'oxu',
    folder: 'web/oxu/',
    runs: 'while-shown',
    gateway: { prop: 'oxuGateway', desktop: () => createOxuGateway(true), browser: () => createOxuGateway(false) },
    screen: OxuPage,
    life: 'built',
    build: (c) => oxuParts(c.gateway('oxuGateway') as OxuGateway | undefined),
  },
  {
    id: 'morv',
    folder: 'web/morv/',
    runs: 'while-signed-in',
    gateway: { prop: 'morvGateway', desktop: () => createMorvGateway(true), browser: () => createMorvGateway(false) },
    screen: MorvPage,
    life: 'built',
    build: (c) => {
      const parts = morvParts({
        gateway: c.gateway('morvGateway') as MorvGateway | undefined,
        dovn: dovnRootOf(c).gateway,
        refreshNodeUsage: (nodeId) => void dovnRootOf(c).controller.state.refreshNodeUsage(nodeId),
        signOutRevoked: () => c.auth.state.handleSessionRevoked(),
      });
      return parts;
    },
  },
] satisfies SectionRow[]);

/** The row of a section. */
export function sectionRow(id: SectionId): SectionRow {
  return SECTION_ROWS.find((row) => row.id === id)!;
}

/** The boot's gateways: each row with both forms gets the one the platform check picks. */
export function bootGateways(desktop: boolean): Partial<Record<GatewayProp, unknown>> {
  const gateways: Partial<Record<GatewayProp, unknown>> = {};
  for (const { gateway } of SECTION_ROWS) {
    const { desktop: makeDesktop, browser: makeBrowser } = gateway ?? {};
    if (makeDesktop && makeBrowser)
      gateways[gateway!.prop] = pickGateway(
        desktop,
        () => makeDesktop(gateways),
        () => makeBrowser(gateways),
      );
  }
  return gateways;
}

/** The given gateway under `prop`, else the offline stub of the row that names it. */
export function resolveGateway(props: Readonly<AppRootProps>, prop: GatewayProp): unknown {
  const given = props[prop];
  if (given !== undefined) return given;
  return SECTION_ROWS.find((row) => row.gateway?.prop === prop)?.gateway?.offline?.();
}
