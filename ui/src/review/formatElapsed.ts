function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}

// HH:MM:SS.mmm; hours grow past two digits rather than wrap.
export function formatElapsed(seconds: number): string {
  // Math.round rounds halves up, which is what the millisecond rule asks for.
  const m = Math.round(Math.abs(seconds) * 1000);
  const hours = Math.floor(m / 3_600_000);
  const minutes = Math.floor(m / 60_000) % 60;
  const secs = Math.floor(m / 1000) % 60;
  const millis = m % 1000;
  // The sign follows the value before rounding, so −0.0001 reads −00:00:00.000.
  const sign = seconds < 0 ? "\u2212" : "";
  return `${sign}${pad(hours, 2)}:${pad(minutes, 2)}:${pad(secs, 2)}.${pad(millis, 3)}`;
}
