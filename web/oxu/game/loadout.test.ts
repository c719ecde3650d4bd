import { activeSynergies, computeBonuses } from './bonuses';
import { WORLD_ELEMENTS } from './catalogue';
import { equipArtifact, evolveArtifact, renamePet, selectBiome, setPetPalette, togglePetArtifact } from './loadout';
import { discovering, gameWith } from './testing';

// relic-1 focus/memory, relic-4 memory/focus, relic-2 momentum/context, relic-3 context/momentum.
const owned = discovering(['relic-1', 'relic-2', 'relic-3', 'relic-4', 'relic-5', 'relic-6']);

describe('bonuses and synergies', () => {
  it('gives relic-1 alone at level 1 three percent XP and nothing else', () => {
    const state = equipArtifact(owned, 'relic-1', 0);
    expect(computeBonuses(state)).toEqual({ artifactChancePercent: 0, dustPercent: 0, worldLightPercent: 0, xpPercent: 3 });
  });

  it('activates deep-flow and rooted-attention from focus, memory and momentum primaries', () => {
    const state = equipArtifact(equipArtifact(equipArtifact(owned, 'relic-1', 0), 'relic-4', 1), 'relic-2', 2);
    expect(activeSynergies(state.equippedArtifactIds).map((s) => s.id)).toEqual(['deep-flow', 'rooted-attention']);
    const bonuses = computeBonuses(state);
    // relic-1: focus 3 → 2, memory 2 → 1; relic-4 (rare): memory 5 → 2, focus 7 → 4; relic-2: momentum 3 → 2, context 5 → 2.
    expect(bonuses).toEqual({ artifactChancePercent: 0, dustPercent: 0, worldLightPercent: 2 + 2 + 8, xpPercent: 2 + 1 + 2 + 4 + 5 });
  });

  it('holds its clamps however many elements are awake', () => {
    const bonuses = computeBonuses(gameWith({ discoveredWorldIds: WORLD_ELEMENTS.map((w) => w.id) }));
    expect(bonuses).toEqual({ artifactChancePercent: 30, dustPercent: 60, worldLightPercent: 60, xpPercent: 30 });
    const more = computeBonuses(
      gameWith({
        discoveredWorldIds: [...WORLD_ELEMENTS.map((w) => w.id), ...WORLD_ELEMENTS.map((w) => w.id), ...WORLD_ELEMENTS.map((w) => w.id)],
      }),
    );
    expect(more).toEqual({ artifactChancePercent: 35, dustPercent: 120, worldLightPercent: 100, xpPercent: 80 });
  });
});

describe('the loadout', () => {
  it('empties a slot when its own artifact is equipped there again, and moves it to another slot', () => {
    const inSlot2 = equipArtifact(owned, 'relic-3', 2);
    expect(equipArtifact(inSlot2, 'relic-3', 2).equippedArtifactIds).toEqual([null, null, null]);
    const moved = equipArtifact(inSlot2, 'relic-3', 1);
    expect(moved.equippedArtifactIds).toEqual([null, 'relic-3', null]);
    expect(moved.pet.accessoryArtifactIds).toEqual(['relic-3']);
  });

  it.each([
    ['an artifact not discovered', 'relic-9', 0],
    ['an unknown id', 'relic-0', 0],
    ['a slot outside 0..2', 'relic-1', 3],
    ['a fractional slot', 'relic-1', 0.5],
  ])('ignores %s', (_, id, slot) => {
    expect(equipArtifact(owned, id, slot)).toBe(owned);
  });

  it('toggles into the first empty slot, off again, and does nothing with a full loadout', () => {
    const one = togglePetArtifact(owned, 'relic-1');
    expect(one.equippedArtifactIds).toEqual(['relic-1', null, null]);
    expect(togglePetArtifact(one, 'relic-1').equippedArtifactIds).toEqual([null, null, null]);
    const full = togglePetArtifact(togglePetArtifact(one, 'relic-2'), 'relic-3');
    expect(full.equippedArtifactIds).toEqual(['relic-1', 'relic-2', 'relic-3']);
    expect(togglePetArtifact(full, 'relic-4')).toBe(full);
  });
});

describe('evolution, biomes and the companion', () => {
  it('evolves for 20 dust at level 1 and 28 at level 2; nothing at level 99 or short of dust', () => {
    const rich = { ...owned, artifactDust: 100 };
    const once = evolveArtifact(rich, 'relic-1');
    expect([once.artifactDust, once.artifactLevels['relic-1']]).toEqual([80, 2]);
    const twice = evolveArtifact(once, 'relic-1');
    expect([twice.artifactDust, twice.artifactLevels['relic-1']]).toEqual([52, 3]);
    const top = { ...rich, artifactLevels: { ...rich.artifactLevels, 'relic-1': 99 } };
    expect(evolveArtifact(top, 'relic-1')).toBe(top);
    const poor = { ...owned, artifactDust: 19 };
    expect(evolveArtifact(poor, 'relic-1')).toBe(poor);
  });

  it.each([
    [259, 1, 0],
    [260, 1, 1],
    [260, 1.4, 1],
    [9999, 7, 5],
    [9999, Number.NaN, 0],
  ])('with %i light, choosing biome %s leaves biome %i', (worldLight, index, chosen) => {
    expect(selectBiome(gameWith({ worldLight }), index).selectedBiome).toBe(chosen);
  });

  it.each([
    ['  Lumi   the\t\tfox  ', 'Lumi the fox'],
    ['   ', 'Reze'],
    ['A very long companion name indeed', 'A very long companion na'],
  ])('renames %j to %j', (text, name) => {
    expect(renamePet(gameWith({}), text).pet.name).toBe(name);
  });

  it('takes only the four palettes', () => {
    expect(setPetPalette(gameWith({}), 'ember').pet.palette).toBe('ember');
    expect(setPetPalette(gameWith({}), 'gold').pet.palette).toBe('moon');
  });
});
