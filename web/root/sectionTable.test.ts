import { afterEach, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { SECTIONS } from '../shell/sections/sections';
import SectionPlaceholder from '../shell/sections/SectionPlaceholder.svelte';
import { WorkspaceBrowserGateway } from '../selto/gateways/WorkspaceBrowserGateway';
import { WorkspaceDesktopGateway } from '../selto/gateways/WorkspaceDesktopGateway';
import { DovnBrowserGateway, DovnDesktopGateway } from '../dovn/gateways';
import { MorvBrowserGateway, MorvDesktopGateway } from '../morv/gateways';
import { VurmaBrowserGateway, VurmaDesktopGateway } from '../vurma/gateways';
import { VurmaCheckedGateway } from '../vurma/gateways/VurmaCheckedGateway';
import { MorvCheckedGateway } from '../morv/gateways/MorvCheckedGateway';
import { ProfileBrowserApi, ProfileDesktopApi } from '../sefa/ProfileApi';
import { ProfileService } from '../sefa/ProfileService';
import { SECTION_ROWS, bootGateways, resolveGateway } from './sectionTable';

// The unit tests run in web/.
const repoWeb = process.cwd();

describe('the section table', () => {
  it('has exactly one row per section of the title bar, each with its own gateway property', () => {
    expect(SECTION_ROWS.map((row) => row.id).sort()).toEqual(SECTIONS.map((entry) => entry.id).sort());
    const props = SECTION_ROWS.flatMap((row) => (row.gateway ? [row.gateway.prop] : []));
    expect(new Set(props).size).toBe(props.length);
  });

  it('names a folder of its own for every built section', () => {
    for (const row of SECTION_ROWS) {
      expect(row.folder).toMatch(/^web\/[a-z]+\/(preferences\/)?$/);
      // A stand-in's folder arrives with the section; a built section's folder exists.
      if (row.screen !== SectionPlaceholder) expect(existsSync(`${repoWeb}/${row.folder.slice('web/'.length)}`)).toBe(true);
    }
  });
});

describe('gateways', () => {
  afterEach(() => {
    delete window.__TRELVO_SHELL__;
  });

  it('boots the desktop forms inside the shell and the browser forms elsewhere, a new object each time', () => {
    expect(bootGateways(true).workspaceGateway).toBeInstanceOf(WorkspaceDesktopGateway);
    expect(bootGateways(false).workspaceGateway).toBeInstanceOf(WorkspaceBrowserGateway);
    expect(bootGateways(true).workspaceGateway).not.toBe(bootGateways(true).workspaceGateway);
    expect(bootGateways(true).dovnGateway).toBeInstanceOf(DovnDesktopGateway);
    expect(bootGateways(false).dovnGateway).toBeInstanceOf(DovnBrowserGateway);
    // Vurma's and Morv's forms are reached through the gateway that checks their answers.
    const vurma = (desktop: boolean) => bootGateways(desktop).vurmaGateway as VurmaCheckedGateway;
    const morv = (desktop: boolean) => bootGateways(desktop).morvGateway as MorvCheckedGateway;
    expect(vurma(true)).toBeInstanceOf(VurmaCheckedGateway);
    expect(vurma(true).inner).toBeInstanceOf(VurmaDesktopGateway);
    expect(vurma(false).inner).toBeInstanceOf(VurmaBrowserGateway);
    expect(morv(true)).toBeInstanceOf(MorvCheckedGateway);
    expect(morv(true).inner).toBeInstanceOf(MorvDesktopGateway);
    expect(morv(false).inner).toBeInstanceOf(MorvBrowserGateway);
    for (const [desktop, api] of [[true, ProfileDesktopApi], [false, ProfileBrowserApi]] as const) {
      const profile = bootGateways(desktop).profileGateway as ProfileService;
      expect(profile).toBeInstanceOf(ProfileService);
      expect(profile.api).toBeInstanceOf(api);
    }
  });

  it('falls back to the offline stub of an absent gateway, whose writes fail with its sentence', async () => {
    const props = { workspaceGateway: new WorkspaceBrowserGateway() };
    const vurma = resolveGateway(props, 'vurmaGateway')!;
    await expect(vurma.createSpace({} as never)).rejects.toThrow('Vurma service is unavailable.');
    const given = new MorvBrowserGateway();
    expect(resolveGateway({ ...props, morvGateway: given }, 'morvGateway')).toBe(given);
    const profile = resolveGateway(props, 'profileGateway') as ProfileService;
    expect(await profile.load()).toBeNull();
    await expect(profile.save({} as never)).rejects.toThrow('Profile storage is unavailable.');
  });
});
