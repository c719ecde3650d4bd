/** The public-pool allowance as the account panel reads it. */
export interface PublicStorageSummary {
  usedBytes: number;
  limitBytes: number;
  reservedBytes: number;
}

/** The user's public Vurma space allowance. */
export interface VurmaStorageSummary {
  allocated: boolean;
  limitBytes: number;
  usedBytes: number;
}
