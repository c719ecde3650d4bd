import type { MorvSpace } from '../types';

export interface MorvSpacePath {
  envelopes: string;
  uploads: string;
  content(id: string): string;
  envelope(id: string): string;
  upload(id: string): string;
}

function space(envelopes: string, uploads: string, content: string): MorvSpacePath {
  const enc = encodeURIComponent;
  return {
    envelopes,
    uploads,
    content: (id) => `${content}/${enc(id)}`,
    envelope: (id) => `${envelopes}/${enc(id)}`,
    upload: (id) => `${uploads}/${enc(id)}`,
  };
}

/** The node paths of each space; the space's name is also a delivery's `storage`. */
export const MorvSpacePaths: Record<MorvSpace, MorvSpacePath> = {
  private: space('/v1/morv/envelopes', '/files', '/v1/files'),
  public: space('/v1/spaces/public/morv/envelopes', '/v1/spaces/public/files', '/v1/spaces/public/content'),
};

export function spacePaths(storage: unknown): MorvSpacePath {
  if (storage !== 'private' && storage !== 'public') throw new Error('Message storage is invalid.');
  return MorvSpacePaths[storage];
}
