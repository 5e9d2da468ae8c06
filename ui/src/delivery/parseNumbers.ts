// Typed numbers stay text in the settings; these read them when rows are evaluated.

const decimal = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function parseNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!decimal.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

export function parsePositiveInteger(text: string): number | null {
  const value = parseNumber(text);
  if (value === null || !Number.isInteger(value)) return null;
  return value >= 1 && value <= Number.MAX_SAFE_INTEGER ? value : null;
}

// The shortest text that reads back as the same number, as JSON writes numbers.
export function formatShortest(value: number): string {
  return JSON.stringify(value);
}
