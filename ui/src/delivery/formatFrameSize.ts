export function formatFrameSize(width: number, height: number): string {
  return `${width} × ${height}`;
}
