const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

export function formatBytes(count: number): string {
  if (count >= GIB) return `${(count / GIB).toFixed(2)} GiB`;
  if (count >= MIB) return `${(count / MIB).toFixed(2)} MiB`;
  return `${count.toLocaleString()} B`;
}
