// The section table: one row per section. The root and the boot loop over it; adding a section
// means its folder `web/<section>/`, its row here, and its stand-in below removed.
//
// Rows are in the order the root runs them: at sign-in it configures every row, then starts the
// rows that run now; at a section change it starts the shown row and stops the others; at sign-out
// and at destroy it stops, forgets and shuts down every row in this order. Selto comes first, then
// the Pirn feed; Morv last, since it runs for as long as a user is signed in.
//
// A row is written as a `SectionRow`: its gateway forms make the gateway its `build` is handed, and
// its `build` makes the properties its screen declares, both checked here. The table holds rows as
// `TableRow`, the same row with its types closed over.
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
import { dovnParts, type DovnRoot } from '../dovn/dovnParts';
import { createDovnGateway, type DovnGateway } from '../dovn/gateways';
import OxuPage from '../oxu/OxuPage.svelte';
import PirnPage from '../pirn/screens/PirnPage.svelte';
import { pirnParts } from '../pirn/pirnParts';
import type { FeedHost, PirnFeedState } from '../pirn/state/PirnFeedState';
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
import { createOfflineOxuGateway, createOxuGateway, type OxuGateway } from '../oxu/state';
import type { AppearanceController, AppearanceGateway } from '../shell/preferences/AppearanceState';
import FemrilaPage from '../shell/preferences/FemrilaPage.svelte';
import { femrilaParts } from '../shell/preferences/femrilaParts';
import type { MediaSettingsController } from '../shell/preferences/MediaSettingsState';
import type { MediaSettingsGateway } from '../shell/preferences/MediaSettingsStore';
import { screenPart, type RunRule, type ScreenPart, type ScreenProps, type SectionArea, type SectionParts } from '../shell/sections/sectionArea';
import type { SectionId } from '../shell/sections/sections';
import type { WorkspaceGateway } from '../selto/gateways/WorkspaceGateway';
import type { WorkspaceFile, WorkspaceRecord } from '../selto/model';
import type { RootLinks } from './links';

/** Each section's gateway, under the `AppRoot` property that carries it. */
export interface SectionGateways {
  readonly adminGateway: AdminGateway;
  readonly workspaceGateway: WorkspaceGateway;
  readonly dovnGateway: DovnGateway;
  readonly vurmaGateway: VurmaGateway;
  readonly morvGateway: MorvGateway;
  readonly profileGateway: ProfileGateway;
  readonly oxuGateway: OxuGateway;
}

export type GatewayProp = keyof SectionGateways;

/**
 * The properties of `AppRoot`: the boot passes the shell's gateways and `bootGateways`, which has
 * the sections' own picked by the platform check once their code has loaded; tests may pass the rest.
 */
export interface AppRootProps extends Partial<SectionGateways> {
  authGateway: AuthGateway;
  bootGateways?: boolean;
  appearanceGateway: AppearanceGateway;
  /** The feed's host post store; absent, one over the Dovn gateway. */
  pirnGateway?: FeedHost;
  mediaSettingsGateway?: MediaSettingsGateway;
  initialAuthUser?: AuthUser | null;
  autoloadWorkspaceLibrary?: boolean;
  files?: readonly WorkspaceFile[];
  workspace?: WorkspaceRecord | null;
}

/** The gateways the boot has built so far, for a form that stands on an earlier row's. */
export type BuiltGateways = Readonly<Partial<SectionGateways>>;

/**
 * A section's gateway: the `AppRoot` property that carries it, the two forms the boot picks from
 * by the platform check, and the offline stub the root uses when the property is absent.
 */
export interface GatewayForms<P extends GatewayProp> {
  readonly prop: P;
  readonly desktop?: (built: BuiltGateways) => SectionGateways[P];
  readonly browser?: (built: BuiltGateways) => SectionGateways[P];
  readonly offline?: () => SectionGateways[P];
}

/** What a row's factory may reach: the root's own areas, the shared parts and the root's hooks. */
export interface RootContext {
  readonly props: Readonly<AppRootProps>;
  readonly platform: 'desktop' | 'web';
  readonly storageLocation: string;
  /** The gateway under that property: the one given, else the row's offline stub. */
  gateway<P extends GatewayProp>(prop: P): SectionGateways[P] | undefined;
  readonly auth: AuthController;
  readonly appearance: AppearanceController;
  readonly media: MediaSettingsController;
  /** Selto's workspace session. */
  readonly workspace: WorkspaceSession;
  /** The Pirn feed store. */
  readonly feed: PirnFeedState;
  /** The Dovn parts the root made first: the feed, Sefa, Femrila, Vurma and Morv share them. */
  readonly dovn: DovnRoot;
  /** The links between sections. */
  readonly links: RootLinks;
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

/** What every row says of itself, whatever its types. */
interface RowFacts {
  readonly id: SectionId;
  /** Where the section's code lives. */
  readonly folder: string;
  readonly runs: RunRule;
  /**
   * `kept`: mounted from sign-in to sign-out and hidden while another section is shown, so that
   * coming back shows it at once; `built`: mounted only while shown (its data stays in its area).
   */
  readonly life: 'kept' | 'built';
  /** For a kept screen that does not hide itself: the class of the container the root hides. */
  readonly host?: string;
}

/**
 * A row as it is written: `G` is the property of its gateway, `P` the properties of its screen.
 * `build` is handed the row's own gateway (the given one, else the offline stub, else none).
 */
export interface SectionRow<G extends GatewayProp, P extends ScreenProps> extends RowFacts {
  readonly gateway?: GatewayForms<G>;
  readonly screen: Component<P>;
  readonly build: (context: RootContext, gateway: SectionGateways[G] | undefined) => SectionParts<P>;
}

/** A section as the root mounts it: its area, its screen with its properties, its dialogs. */
export interface MountedSection {
  readonly area: SectionArea;
  readonly screen: ScreenPart;
  readonly overlay?: ScreenPart;
  modalOpen(): boolean;
}

/** A row as the table holds it: its types are closed over in `mount`. */
export interface TableRow extends RowFacts {
  readonly gateway?: GatewayForms<GatewayProp>;
  readonly screen: ScreenPart['component'];
  mount(context: RootContext): MountedSection;
}

/** Checks a row's gateway, build and screen against each other, and closes its types over. */
export function sectionRow<G extends GatewayProp, P extends ScreenProps>(row: SectionRow<G, P>): TableRow {
  const { gateway, screen, build, ...facts } = row;
  return {
    ...facts,
    gateway,
    screen,
    mount(context) {
      const parts = build(context, gateway ? context.gateway(gateway.prop) : undefined);
      return {
        area: parts.area,
        screen: screenPart(screen, parts.screenProps),
        overlay: parts.overlay,
        modalOpen: () => parts.modalOpen?.() ?? false,
      };
    },
  };
}

/** The one Dovn gateway of the root: the one given, else the platform's. */
export function rootDovnGateway(given: DovnGateway | undefined): DovnGateway {
  return given ?? createDovnGateway();
}

/** Every section's gateway forms, each under its own property; the rows name theirs from here. */
const GATEWAY_FORMS: { readonly [P in GatewayProp]: GatewayForms<P> } = {
  workspaceGateway: { prop: 'workspaceGateway', desktop: () => new WorkspaceDesktopGateway(), browser: () => new WorkspaceBrowserGateway() },
  adminGateway: { prop: 'adminGateway', desktop: () => createAdminGateway(true), browser: () => createAdminGateway(false) },
  dovnGateway: { prop: 'dovnGateway', desktop: () => createDovnGateway(true), browser: () => createDovnGateway(false) },
  // The profile service stores its files through the Dovn row's gateway, built before it.
  profileGateway: {
    prop: 'profileGateway',
    desktop: (built) => createProfileService(rootDovnGateway(built.dovnGateway), true),
    browser: (built) => createProfileService(rootDovnGateway(built.dovnGateway), false),
    offline: createOfflineProfileService,
  },
  vurmaGateway: {
    prop: 'vurmaGateway',
    desktop: () => createVurmaGateway(true),
    browser: () => createVurmaGateway(false),
    offline: createOfflineVurmaGateway,
  },
  oxuGateway: {
    prop: 'oxuGateway',
    desktop: () => createOxuGateway(true),
    browser: () => createOxuGateway(false),
    offline: createOfflineOxuGateway,
  },
  morvGateway: { prop: 'morvGateway', desktop: () => createMorvGateway(true), browser: () => createMorvGateway(false) },
};

export const SECTION_ROWS: readonly TableRow[] = Object.freeze([
  sectionRow({
    id: 'selto',
    folder: 'web/selto/',
    runs: 'while-signed-in',
    gateway: GATEWAY_FORMS.workspaceGateway,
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
  }),
  sectionRow({
    // The feed runs in an area of its own; the page stays mounted and hides while away.
    id: 'pirn',
    folder: 'web/pirn/',
    runs: 'while-shown',
    screen: PirnPage,
    life: 'kept',
    host: 'pirn-host',
    build: (c) => pirnParts(c.feed),
  }),
  sectionRow({
    id: 'wostan',
    folder: 'web/wostan/',
    runs: 'while-shown',
    gateway: GATEWAY_FORMS.adminGateway,
    screen: WostanPage,
    life: 'built',
    build: (_c, gateway) => wostanParts(gateway),
  }),
  sectionRow({
    id: 'dovn',
    folder: 'web/dovn/',
    runs: 'while-shown',
    gateway: GATEWAY_FORMS.dovnGateway,
    screen: DovnPage,
    life: 'built',
    build: (c) => dovnParts(c.dovn, c.links.nodeStorage),
  }),
  sectionRow({
    id: 'sefa',
    folder: 'web/sefa/',
    runs: 'while-shown',
    gateway: GATEWAY_FORMS.profileGateway,
    screen: SefaPage,
    life: 'built',
    build: (c, service) =>
      sefaParts({
        service,
        publicStorage: c.dovn.publicStorage,
        nodes: () => c.dovn.controller.state.snapshot.nodes,
        listNodes: () => c.dovn.gateway.listNodes(),
        profiles: c.links.profiles,
      }),
  }),
  sectionRow({
    // Femrila is the shell's own settings: web/shell/preferences/ and web/shell/account/.
    id: 'femrila',
    folder: 'web/shell/preferences/',
    runs: 'while-shown',
    screen: FemrilaPage,
    life: 'built',
    build: (c) =>
      femrilaParts({
        publicStorage: c.dovn.publicStorage,
        onListPublic: () => void c.dovn.browser.openPublicPool(),
        auth: c.auth,
        authGateway: c.props.authGateway,
        vurmaGateway: c.gateway('vurmaGateway') ?? createOfflineVurmaGateway(),
        appearance: c.appearance,
        media: c.media,
        platform: c.platform,
        onChange: () => c.onChange(),
        settle: () => c.settle(),
        shown: () => c.shown('femrila'),
        clearInteractions: () => c.clearInteractions(),
      }),
  }),
  sectionRow({
    id: 'vurma',
    folder: 'web/vurma/',
    runs: 'while-shown',
    gateway: GATEWAY_FORMS.vurmaGateway,
    screen: VurmaPage,
    life: 'built',
    build: (c, gateway) => vurmaParts({ gateway, nodes: c.dovn.gateway, media: { snapshot: c.media.state.snapshot, source: c.media.manager } }),
  }),
  sectionRow({
    id: 'oxu',
    folder: 'web/oxu/',
    runs: 'while-shown',
    gateway: GATEWAY_FORMS.oxuGateway,
    screen: OxuPage,
    life: 'built',
    build: (_c, gateway) => oxuParts(gateway),
  }),
  sectionRow({
    id: 'morv',
    folder: 'web/morv/',
    runs: 'while-signed-in',
    gateway: GATEWAY_FORMS.morvGateway,
    screen: MorvPage,
    life: 'built',
    build: (c, gateway) =>
      morvParts({
        gateway,
        dovn: c.dovn.gateway,
        refreshNodeUsage: (nodeId) => c.links.nodeUsage.changed(nodeId),
        signOutRevoked: () => c.auth.state.handleSessionRevoked(),
      }),
  }),
]);

// Written through a generic step, so that each form's gateway lands under its own property.
function put<P extends GatewayProp>(gateways: Partial<SectionGateways>, prop: P, gateway: SectionGateways[P]): void {
  gateways[prop] = gateway;
}

/** The boot's gateways: each row with both forms gets the one the platform check picks. */
export function bootGateways(desktop: boolean): Partial<SectionGateways> {
  const gateways: Partial<SectionGateways> = {};
  for (const { gateway } of SECTION_ROWS) {
    const makeDesktop = gateway?.desktop;
    const makeBrowser = gateway?.browser;
    if (gateway && makeDesktop && makeBrowser)
      put(
        gateways,
        gateway.prop,
        pickGateway(
          desktop,
          () => makeDesktop(gateways),
          () => makeBrowser(gateways),
        ),
      );
  }
  return gateways;
}

/** The given gateway under `prop`, else the offline stub of the row that names it. */
export function resolveGateway<P extends GatewayProp>(props: Readonly<Partial<SectionGateways>>, prop: P): SectionGateways[P] | undefined {
  const given = props[prop];
  if (given !== undefined) return given;
  return GATEWAY_FORMS[prop].offline?.();
}
