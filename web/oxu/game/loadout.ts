import { ARTIFACTS_BY_ID, BIOMES, PET_PALETTES } from './catalogue';
import { filledSlots, intIn, isFiniteNumber, PET_NAME_MAX, type Loadout, type QuesmaltorinGameState } from './state';

function isDiscovered(state: QuesmaltorinGameState, id: unknown): id is string {
  return typeof id === 'string' && ARTIFACTS_BY_ID.has(id) && state.discoveredArtifactIds.includes(id);
}

function withLoadout(state: QuesmaltorinGameState, slots: Loadout): QuesmaltorinGameState {
  return { ...state, equippedArtifactIds: slots, pet: { ...state.pet, accessoryArtifactIds: filledSlots(slots) } };
}

/** Puts an artifact into a slot; the same artifact into its own slot again takes it off. */
export function equipArtifact(state: QuesmaltorinGameState, artifactId: string, slot: number): QuesmaltorinGameState {
  if (!isDiscovered(state, artifactId) || !(slot === 0 || slot === 1 || slot === 2)) return state;
  const slots: Loadout = [state.equippedArtifactIds[0] ?? null, state.equippedArtifactIds[1] ?? null, state.equippedArtifactIds[2] ?? null];
  if (slots[slot] === artifactId) {
    slots[slot] = null;
  } else {
    for (let i = 0; i < 3; i++) if (slots[i] === artifactId) slots[i] = null;
    slots[slot] = artifactId;
  }
  return withLoadout(state, slots);
}

/** The companion room's one-click equip: off when equipped, else into the first empty slot. */
export function togglePetArtifact(state: QuesmaltorinGameState, artifactId: string): QuesmaltorinGameState {
  if (!isDiscovered(state, artifactId)) return state;
  const slots = [0, 1, 2].map((i) => state.equippedArtifactIds[i] ?? null);
  const own = slots.indexOf(artifactId);
  if (own >= 0) return equipArtifact(state, artifactId, own);
  const empty = slots.indexOf(null);
  return empty >= 0 ? equipArtifact(state, artifactId, empty) : state;
}

export function evolutionCost(level: number): number {
  return 12 + 8 * level;
}

export function evolveArtifact(state: QuesmaltorinGameState, artifactId: string): QuesmaltorinGameState {
  if (!isDiscovered(state, artifactId)) return state;
  const level = intIn(state.artifactLevels[artifactId], 1, 99, 1);
  const cost = evolutionCost(level);
  if (level >= 99 || state.artifactDust < cost) return state;
  return {
    ...state,
    artifactDust: state.artifactDust - cost,
    artifactLevels: { ...state.artifactLevels, [artifactId]: level + 1 },
  };
}

export function selectBiome(state: QuesmaltorinGameState, index: number): QuesmaltorinGameState {
  if (!isFiniteNumber(index)) return state;
  const chosen = intIn(index, 0, BIOMES.length - 1, state.selectedBiome);
  if (state.worldLight < BIOMES[chosen].unlockAt || chosen === state.selectedBiome) return state;
  return { ...state, selectedBiome: chosen };
}

export function renamePet(state: QuesmaltorinGameState, text: string): QuesmaltorinGameState {
  if (typeof text !== 'string') return state;
  const name = Array.from(text.trim().replace(/\s+/g, ' ')).slice(0, PET_NAME_MAX).join('');
  if (!name) return state;
  return { ...state, pet: { ...state.pet, name } };
}

export function setPetPalette(state: QuesmaltorinGameState, palette: string): QuesmaltorinGameState {
  if (typeof palette !== 'string' || !PET_PALETTES.has(palette)) return state;
  return { ...state, pet: { ...state.pet, palette } };
}
