// Share of a whole in percent, kept on the track: 0..100, and 0 for an empty whole.
export function percentOf(value: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (value / total) * 100));
}
