// What the Sefa tests build their profiles from: an own profile with nothing set but a nickname.
import type { OwnProfile } from './ProfileService';

export const ownProfile = (extra: Partial<OwnProfile> = {}): OwnProfile => ({
  accentColor: null,
  avatarMimeType: null,
  avatarSize: 0,
  avatarUrl: null,
  bannerMimeType: null,
  bannerSize: 0,
  bannerUrl: null,
  description: '',
  headline: '',
  location: '',
  nickname: 'Ann',
  nodeId: 'node-a',
  pronouns: '',
  status: '',
  updatedAt: 1,
  website: '',
  ...extra,
});
