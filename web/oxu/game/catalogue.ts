/**
 * The collection the game draws from. Everything here is derived once, at module load, from a few
 * short tables and fixed rules; nothing is ever changed at run time.
 */
import { countText } from '../../shell/format';

export type Rarity = 'common' | 'rare' | 'epic' | 'mythic';
export type Trait = 'focus' | 'momentum' | 'context' | 'memory' | 'curiosity' | 'precision';
export type Metric = 'actions' | 'cards' | 'days' | 'artifacts' | 'world' | 'remembered';

export interface Artifact {
  id: string;
  name: string;
  material: string;
  accent: string;
  modifier: string;
  form: number;
  description: string;
  animationIndex: number;
  rarity: Rarity;
  trait: Trait;
  secondaryTrait: Trait;
  value: number;
  secondaryValue: number;
  unlockAt: number;
}

export interface Biome {
  id: string;
  name: string;
  subtitle: string;
  accent: string;
  unlockAt: number;
}

export interface WorldElement {
  id: string;
  biome: string;
  accent: string;
  name: string;
  description: string;
  kind: string;
  effect: string;
  sprite: number;
  unlockAt: number;
  x: number;
  y: number;
}

export interface AchievementPath {
  name: string;
  metric: Metric;
  accent: string;
  targets: readonly number[];
}

export interface Achievement {
  id: string;
  name: string;
  description: string;
  metric: Metric;
  path: string;
  accent: string;
  target: number;
  tier: number;
  rewardArtifactId: string;
}

export interface Synergy {
  id: string;
  name: string;
  description: string;
  accent: string;
  requires: Readonly<Partial<Record<Trait, number>>>;
}

export const ARTIFACT_MATERIALS: readonly { name: string; accent: string; modifier: string }[] = [
  { name: 'Moonstone', accent: '#7469ea', modifier: 'lunar' },
  { name: 'Sage glass', accent: '#35a98c', modifier: 'garden' },
  { name: 'Amber thread', accent: '#d4954f', modifier: 'solar' },
  { name: 'Rose quartz', accent: '#c96f91', modifier: 'crystal' },
  { name: 'Sky enamel', accent: '#5595cf', modifier: 'prism' },
  { name: 'Ink pearl', accent: '#596781', modifier: 'void' },
  { name: 'Aurora foil', accent: '#43acb7', modifier: 'aurora' },
  { name: 'Ember clay', accent: '#cb6658', modifier: 'echo' },
  { name: 'Frost crystal', accent: '#7db5df', modifier: 'crystal' },
  { name: 'Velvet moss', accent: '#71966b', modifier: 'garden' },
  { name: 'Solar brass', accent: '#d3ad43', modifier: 'solar' },
  { name: 'Cloud ceramic', accent: '#9aa9c8', modifier: 'prism' },
];

export const ARTIFACT_FORMS: readonly { name: string; description: string }[] = [
  { name: 'Compass', description: 'Turns scattered examples into a direction you can follow.' },
  { name: 'Lantern', description: 'Keeps a difficult word visible at the edge of memory.' },
  { name: 'Seed', description: 'Grows one small return into a durable language habit.' },
  { name: 'Feather', description: 'Makes a sentence feel lighter when you try it aloud.' },
  { name: 'Key', description: 'Opens a connection between meaning, sound, and context.' },
  { name: 'Spindle', description: 'Threads related words into a pattern worth keeping.' },
  { name: 'Orb', description: 'Stores the glow of a recall that arrived without help.' },
  { name: 'Bell', description: 'Marks the instant a phrase begins to feel natural.' },
  { name: 'Leaf', description: 'Preserves a word exactly where you first understood it.' },
  { name: 'Wing', description: 'Carries a familiar construction into a new sentence.' },
];

export const ARTIFACT_TRAITS: readonly Trait[] = ['focus', 'momentum', 'context', 'memory', 'curiosity', 'precision'];

const RARITY_BONUS: Readonly<Record<Rarity, number>> = { mythic: 6, epic: 4, rare: 2, common: 0 };
const RARITY_DUST: Readonly<Record<Rarity, number>> = { mythic: 28, epic: 16, rare: 9, common: 5 };

export function rarityForIndex(index: number): Rarity {
  if ((index + 1) % 31 === 0) return 'mythic';
  if ((index + 3) % 13 === 0) return 'epic';
  if ((index + 1) % 4 === 0) return 'rare';
  return 'common';
}

/** Dust a duplicate of this rarity yields before bonuses; an unknown rarity counts as common. */
export function dustForRarity(rarity: unknown): number {
  return typeof rarity === 'string' && Object.hasOwn(RARITY_DUST, rarity) ? RARITY_DUST[rarity as Rarity] : RARITY_DUST.common;
}

function buildArtifact(i: number): Artifact {
  const material = ARTIFACT_MATERIALS[i % 12];
  const form = ARTIFACT_FORMS[Math.floor(i / 12)];
  const rarity = rarityForIndex(i);
  const bonus = RARITY_BONUS[rarity];
  return {
    id: `relic-${i + 1}`,
    name: `${material.name} ${form.name}`,
    material: material.name,
    accent: material.accent,
    modifier: material.modifier,
    form: Math.floor(i / 12),
    description: form.description,
    animationIndex: i,
    rarity,
    trait: ARTIFACT_TRAITS[i % 6],
    secondaryTrait: ARTIFACT_TRAITS[(5 * i + 3) % 6],
    value: 3 + bonus,
    secondaryValue: 2 + ((3 * i) % 5) + Math.floor(bonus / 2),
    unlockAt: i === 0 ? 0 : 24 + 52 * i,
  };
}

export const ARTIFACTS: readonly Artifact[] = Object.freeze(
  Array.from({ length: ARTIFACT_MATERIALS.length * ARTIFACT_FORMS.length }, (_, i) => Object.freeze(buildArtifact(i))),
);

export const BIOMES: readonly Biome[] = Object.freeze([
  { id: 'meadow', name: 'Word Meadow', subtitle: 'Meanings take root here.', accent: '#36a789', unlockAt: 0 },
  { id: 'canopy', name: 'Memory Canopy', subtitle: 'Old words return in new light.', accent: '#6e9d70', unlockAt: 260 },
  { id: 'river', name: 'Context River', subtitle: 'Sentences move instead of standing still.', accent: '#4b98c8', unlockAt: 560 },
  { id: 'archive', name: 'Echo Archive', subtitle: 'Sound and meaning leave a trace.', accent: '#7a6de4', unlockAt: 920 },
  { id: 'observatory', name: 'Syntax Observatory', subtitle: 'Patterns become constellations.', accent: '#bd7a9c', unlockAt: 1340 },
  { id: 'night', name: 'Night Garden', subtitle: 'Rare phrases wake after dark.', accent: '#596481', unlockAt: 1820 },
].map((biome) => Object.freeze(biome)));

export const WORLD_ELEMENT_KINDS: readonly string[] = ['flora', 'creature', 'landmark', 'phenomenon', 'workshop'];

export const WORLD_ELEMENT_NAMES: readonly string[] = [
  'Recall Fern', 'Meaning Moth', 'Context Stone', 'Listening Reed', 'Phrase Pond',
  'Verb Vine', 'Accent Fox', 'Example Bridge', 'Fluency Star', 'Question Kite',
  'Grammar Gate', 'Curiosity Bird', 'Sound Lantern', 'Sentence Path', 'Idiom Shell',
  'Reading Grove', 'Translation Well', 'Memory Loom', 'Story Beacon', 'Dialogue Tree',
];

export const WORLD_ELEMENT_POSITIONS: readonly (readonly [number, number])[] = [
  [11, 68], [22, 33], [34, 73], [47, 25], [60, 67], [76, 36], [88, 70], [17, 84], [30, 51], [43, 86],
  [57, 46], [70, 83], [84, 52], [12, 20], [28, 16], [44, 58], [61, 17], [74, 61], [89, 21], [52, 78],
];

// The first four texts repeat by r mod 4, the bonus an awakened element gives; two names get their
// own wording of the XP effect.
const EFFECT_BY_BONUS: readonly string[] = [
  'Permanent effect: +1% XP from every completed learning pulse.',
  'Permanent effect: +1 percentage point to artifact discovery chance.',
  'Permanent effect: +2% artifact dust from duplicate discoveries.',
  'Permanent effect: +2% world light from completed learning pulses.',
];
const EFFECT_OWN: Readonly<Record<number, string>> = {
  4: 'Permanent effect: +1% XP and a brighter correct-answer reaction.',
  12: 'Permanent effect: +1% XP and a richer world reaction.',
};
export const WORLD_ELEMENT_EFFECTS: readonly string[] = WORLD_ELEMENT_NAMES.map(
  (_, r) => EFFECT_OWN[r] ?? EFFECT_BY_BONUS[r % 4],
);

export const WORLD_ELEMENTS: readonly WorldElement[] = Object.freeze(
  BIOMES.flatMap((biome, b) =>
    WORLD_ELEMENT_NAMES.map((baseName, r) => {
      const [x, y] = WORLD_ELEMENT_POSITIONS[r];
      return Object.freeze({
        id: `world-${20 * b + r + 1}`,
        biome: biome.id,
        accent: biome.accent,
        name: b === 0 ? baseName : `${biome.name.split(' ')[0]} ${baseName}`,
        description: `${baseName} belongs to ${biome.name} and changes as your German becomes more connected.`,
        kind: WORLD_ELEMENT_KINDS[(r + b) % 5],
        effect: WORLD_ELEMENT_EFFECTS[r],
        sprite: r,
        unlockAt: biome.unlockAt + 18 * r,
        x,
        y,
      });
    }),
  ),
);

export const ACHIEVEMENT_PATHS: readonly AchievementPath[] = Object.freeze([
  { name: 'Return', metric: 'actions', accent: '#7469ea', targets: [1, 2, 3, 5, 8, 12, 18, 25, 35, 50, 70, 95, 125, 160, 210, 270, 350, 450, 600, 800] },
  { name: 'Lexicon', metric: 'cards', accent: '#35a98c', targets: [5, 10, 15, 20, 30, 40, 55, 70, 90, 115, 145, 180, 220, 270, 330, 400, 480, 580, 700, 850] },
  { name: 'Rhythm', metric: 'days', accent: '#d4954f', targets: [1, 2, 3, 4, 5, 7, 9, 12, 15, 20, 26, 33, 42, 52, 65, 80, 100, 125, 160, 200] },
  { name: 'Vault', metric: 'artifacts', accent: '#c96f91', targets: [1, 2, 3, 4, 5, 7, 9, 12, 15, 19, 24, 30, 37, 45, 54, 64, 76, 90, 105, 120] },
  { name: 'World', metric: 'world', accent: '#5595cf', targets: [1, 2, 3, 4, 5, 7, 9, 12, 15, 19, 24, 30, 37, 45, 54, 64, 76, 90, 105, 120] },
  { name: 'Recall', metric: 'remembered', accent: '#43acb7', targets: [10, 20, 35, 50, 75, 100, 140, 185, 240, 310, 390, 480, 590, 720, 870, 1040, 1240, 1480, 1760, 2100] },
] satisfies AchievementPath[]);

export const ACHIEVEMENT_TIER_NAMES: readonly string[] = [
  'First signal', 'Small spark', 'Open path', 'Quiet rhythm', 'Steady hand', 'Clear echo', 'Growing light',
  'Known route', 'Deep roots', 'Bright current', 'Long orbit', 'Living pattern', 'Wide horizon', 'Rare shape',
  'Strong memory', 'Night signal', 'Hidden chamber', 'Fluent current', 'Master archive', 'Endless garden',
];

export const ACHIEVEMENTS: readonly Achievement[] = Object.freeze(
  ACHIEVEMENT_PATHS.flatMap((path, p) =>
    path.targets.map((target, r) =>
      Object.freeze({
        id: `achievement-${p + 1}-${r + 1}`,
        name: `${path.name}: ${ACHIEVEMENT_TIER_NAMES[r]}`,
        description: `Reach ${target} ${path.metric === 'actions' ? 'learning pulses' : path.metric} and reveal a permanent ${path.name.toLowerCase()} landmark plus its artifact reward.`,
        metric: path.metric,
        path: path.name,
        accent: path.accent,
        target,
        tier: r + 1,
        rewardArtifactId: `relic-${20 * p + r + 1}`,
      }),
    ),
  ),
);

export const SYNERGIES: readonly Synergy[] = Object.freeze([
  { id: 'deep-flow', name: 'Deep Flow', description: 'Focus and momentum reinforce each other after every completed learning pulse.', accent: '#7469ea', requires: { focus: 2, momentum: 1 } },
  { id: 'living-context', name: 'Living Context', description: 'Examples and memory cues begin to behave like one connected map.', accent: '#35a98c', requires: { context: 2, memory: 1 } },
  { id: 'precise-echo', name: 'Precise Echo', description: 'Sound, spelling, and recall align into a cleaner signal.', accent: '#5595cf', requires: { precision: 2, memory: 1 } },
  { id: 'curious-orbit', name: 'Curious Orbit', description: 'Reze searches the world more often after learning pulses.', accent: '#43acb7', requires: { curiosity: 2, momentum: 1 } },
  { id: 'rooted-attention', name: 'Rooted Attention', description: 'Context keeps focus stable when the review queue grows.', accent: '#71966b', requires: { context: 1, focus: 2 } },
  { id: 'memory-engine', name: 'Memory Engine', description: 'Precision turns repeated recalls into stronger long-term traces.', accent: '#c96f91', requires: { memory: 2, precision: 1 } },
  { id: 'explorer-signal', name: 'Explorer Signal', description: 'Curiosity and context reveal world silhouettes sooner.', accent: '#d4954f', requires: { curiosity: 2, context: 1 } },
  { id: 'quiet-velocity', name: 'Quiet Velocity', description: 'Momentum rises without making the interface louder.', accent: '#596781', requires: { momentum: 2, precision: 1 } },
] satisfies Synergy[]);

export const PET_MOODS: ReadonlySet<string> = new Set(['curious', 'dreaming', 'focused', 'glowing', 'resting']);
export const PET_PALETTES: ReadonlySet<string> = new Set(['aurora', 'ember', 'moon', 'moss']);

export const ARTIFACTS_BY_ID: ReadonlyMap<string, Artifact> = new Map(ARTIFACTS.map((a) => [a.id, a]));
export const WORLD_ELEMENTS_BY_ID: ReadonlyMap<string, WorldElement> = new Map(WORLD_ELEMENTS.map((w) => [w.id, w]));
export const WORLD_ELEMENT_INDEX: ReadonlyMap<string, number> = new Map(WORLD_ELEMENTS.map((w, k) => [w.id, k]));
export const ACHIEVEMENTS_BY_ID: ReadonlyMap<string, Achievement> = new Map(ACHIEVEMENTS.map((m) => [m.id, m]));

/** The effect line the vault shows for an artifact at a level. */
export function artifactEffectText(artifact: Artifact, level = 1): string {
  const lvl = Number.isFinite(level) ? level : 1;
  const n = artifact.value + Math.max(0, lvl - 1);
  switch (artifact.trait) {
    case 'focus':
      return `+${Math.ceil(n / 2)}% XP per completed learning pulse`;
    case 'memory':
      return `+${Math.ceil(n / 4)}% XP from durable recall`;
    case 'curiosity':
      return `+${countText(Math.ceil(n / 3), 'point')} to artifact discovery chance`;
    case 'precision':
      return `+${n}% dust from duplicate artifacts`;
    case 'momentum':
      return `+${Math.ceil(n / 2)}% world light per learning pulse`;
    case 'context':
      return `+${Math.ceil(n / 4)}% world light from connected context`;
  }
}
