import {
  ACHIEVEMENTS,
  ACHIEVEMENTS_BY_ID,
  ARTIFACTS,
  ARTIFACTS_BY_ID,
  BIOMES,
  SYNERGIES,
  WORLD_ELEMENTS,
  WORLD_ELEMENTS_BY_ID,
  artifactEffectText,
  dustForRarity,
} from './catalogue';

const ids = (rarity: string) => ARTIFACTS.filter((a) => a.rarity === rarity).map((a) => a.id);

describe('the game catalogue', () => {
  it('has the sizes the rules give', () => {
    expect([ARTIFACTS.length, BIOMES.length, WORLD_ELEMENTS.length, ACHIEVEMENTS.length, SYNERGIES.length]).toEqual([120, 6, 120, 120, 8]);
    expect([ARTIFACTS_BY_ID.size, WORLD_ELEMENTS_BY_ID.size, ACHIEVEMENTS_BY_ID.size]).toEqual([120, 120, 120]);
  });

  it('spreads the rarities as written: 3 mythic, 9 epic, 28 rare, 80 common', () => {
    expect(ids('mythic')).toEqual(['relic-31', 'relic-62', 'relic-93']);
    expect(ids('epic')).toEqual(['relic-11', 'relic-24', 'relic-37', 'relic-50', 'relic-63', 'relic-76', 'relic-89', 'relic-102', 'relic-115']);
    expect(ids('rare')).toHaveLength(28);
    expect(ids('common')).toHaveLength(80);
    expect(['relic-31', 'relic-62', 'relic-93'].map((id) => ARTIFACTS_BY_ID.get(id)!.name)).toEqual([
      'Aurora foil Seed',
      'Sage glass Spindle',
      'Frost crystal Bell',
    ]);
  });

  it.each([
    ['relic-1', 'Moonstone Compass', 0, 'focus', 'memory', 3, 2],
    ['relic-2', 'Sage glass Compass', 76, 'momentum', 'context', 3, 5],
    ['relic-120', 'Cloud ceramic Wing', 6212, 'precision', 'curiosity', 5, 5],
  ])('%s is %s, unlocked at %i XP, %s with %s', (id, name, unlockAt, trait, secondary, value, secondaryValue) => {
    const artifact = ARTIFACTS_BY_ID.get(id)!;
    expect([artifact.name, artifact.unlockAt, artifact.trait, artifact.secondaryTrait, artifact.value, artifact.secondaryValue]).toEqual([
      name,
      unlockAt,
      trait,
      secondary,
      value,
      secondaryValue,
    ]);
  });

  it('pairs the traits both ways round: focus–memory, momentum–context, curiosity–precision', () => {
    const pairs = new Set(ARTIFACTS.map((a) => `${a.trait}/${a.secondaryTrait}`));
    expect([...pairs].sort()).toEqual(
      ['focus/memory', 'memory/focus', 'momentum/context', 'context/momentum', 'curiosity/precision', 'precision/curiosity'].sort(),
    );
  });

  it.each([
    ['world-1', 'Recall Fern', 0, 'meadow'],
    ['world-2', 'Meaning Moth', 18, 'meadow'],
    ['world-21', 'Memory Recall Fern', 260, 'canopy'],
    ['world-120', 'Night Dialogue Tree', 2162, 'night'],
  ])('%s is %s, awake at %i light in %s', (id, name, unlockAt, biome) => {
    const element = WORLD_ELEMENTS_BY_ID.get(id)!;
    expect([element.name, element.unlockAt, element.biome]).toEqual([name, unlockAt, biome]);
  });

  it('describes world elements and their effects by the bonus they give', () => {
    expect(WORLD_ELEMENTS_BY_ID.get('world-21')!.description).toBe(
      'Recall Fern belongs to Memory Canopy and changes as your German becomes more connected.',
    );
    expect(WORLD_ELEMENTS_BY_ID.get('world-9')!.effect).toBe('Permanent effect: +1% XP from every completed learning pulse.');
    expect(WORLD_ELEMENTS_BY_ID.get('world-13')!.effect).toBe('Permanent effect: +1% XP and a richer world reaction.');
    expect(WORLD_ELEMENTS_BY_ID.get('world-20')!.effect).toBe('Permanent effect: +2% world light from completed learning pulses.');
    expect(WORLD_ELEMENTS_BY_ID.get('world-20')!.kind).toBe('workshop');
  });

  it('names the milestones by path and tier', () => {
    const first = ACHIEVEMENTS_BY_ID.get('achievement-1-1')!;
    expect(first.name).toBe('Return: First signal');
    expect(first.description).toBe('Reach 1 learning pulses and reveal a permanent return landmark plus its artifact reward.');
    const last = ACHIEVEMENTS_BY_ID.get('achievement-6-20')!;
    expect([last.name, last.target, last.rewardArtifactId]).toEqual(['Recall: Endless garden', 2100, 'relic-120']);
    expect(ACHIEVEMENTS_BY_ID.get('achievement-2-3')!.description).toBe(
      'Reach 15 cards and reveal a permanent lexicon landmark plus its artifact reward.',
    );
  });

  it('makes every artifact the reward of exactly one milestone', () => {
    const rewards = ACHIEVEMENTS.map((m) => m.rewardArtifactId);
    expect(new Set(rewards).size).toBe(120);
    expect(ARTIFACTS.every((a) => rewards.includes(a.id))).toBe(true);
  });

  it('prices duplicates by rarity', () => {
    expect(['mythic', 'epic', 'rare', 'common'].map(dustForRarity)).toEqual([28, 16, 9, 5]);
  });

  it.each([
    ['relic-1', 1, '+2% XP per completed learning pulse'],
    ['relic-1', 4, '+3% XP per completed learning pulse'],
    ['relic-4', 1, '+2% XP from durable recall'],
    ['relic-5', 1, '+1 point to artifact discovery chance'],
    ['relic-6', 3, '+5% dust from duplicate artifacts'],
    ['relic-2', 1, '+2% world light per learning pulse'],
    ['relic-3', 1, '+1% world light from connected context'],
  ])('%s at level %i reads "%s"', (id, level, text) => {
    expect(artifactEffectText(ARTIFACTS_BY_ID.get(id)!, level)).toBe(text);
  });
});
