export function formatTruePeak(value: number | null | undefined, decimals = 1): string {
  return value === null || value === undefined ? "—" : `${value.toFixed(decimals)} dBTP`;
}
