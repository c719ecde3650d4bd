// Byte amounts by steps of 1,024, for the sections' own ways of writing them.

/** `bytes` (not negative) divided by 1,024 while it is 1,024 or more and a larger unit of `unitCount` is left. */
export function byteSteps(bytes: number, unitCount: number): { value: number; unit: number } {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < unitCount - 1) {
    value /= 1024;
    unit += 1;
  }
  return { value, unit };
}
