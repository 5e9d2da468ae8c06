import type { NoticePackageEntry } from "./notices";

// "MIT OR Apache-2.0", "MIT/Apache-2.0" and "(GPL-2.0+ WITH exception)" all split into their ids.
export function licenseTokens(license: string): string[] {
  return license
    .toLowerCase()
    .split(/\s+(?:or|and|with)(?=\s)|[\s/()]+/)
    .filter((token) => token.length > 0);
}

function nameParts(name: string): string[] {
  return name.toLowerCase().split(/[/@_-]/);
}

// Decided once over both groups: a query that only names a licence lists by licence alone,
// so "mit" does not also list every package that happens to contain those letters.
export function packageFilter(
  packages: readonly NoticePackageEntry[],
  query: string,
): (pkg: NoticePackageEntry) => boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return () => true;
  const byLicense = (pkg: NoticePackageEntry) => licenseTokens(pkg.license).some((t) => t.startsWith(q));
  const byNamePart = (pkg: NoticePackageEntry) => nameParts(pkg.name).some((part) => part.startsWith(q));
  if (packages.some(byLicense) && !packages.some(byNamePart)) return byLicense;
  return (pkg) => pkg.name.toLowerCase().includes(q) || byLicense(pkg);
}
