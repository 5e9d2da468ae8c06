// The page's own small settings in local storage. Storage may refuse: a read then gives no
// value and a write is dropped.
export const updateCheckKey = "moravel:qc:update-check";
export const lastCheckKey = "moravel:qc:update-last-check";

export function readSetting(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // refused storage only costs the remembered value
  }
}
