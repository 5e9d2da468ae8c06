import type { NoticePackageEntry } from "./notices";

export function NoticePackage({ pkg, texts }: { pkg: NoticePackageEntry; texts: Record<string, string> }) {
  return (
    <li className="legal-package">
      <details>
        <summary>
          <span className="legal-package-name">
            <span className="legal-package-title">{pkg.name}</span>
            {pkg.version !== "" && <span className="legal-package-version">{pkg.version}</span>}
          </span>
          <span className="legal-package-license">{pkg.license}</span>
        </summary>
        <div className="legal-package-body">
          {pkg.note && <p className="legal-remark">{pkg.note}</p>}
          {pkg.authors && pkg.authors.length > 0 && <p className="legal-remark">{pkg.authors.join(", ")}</p>}
          {pkg.repository && <p className="legal-repository">{pkg.repository}</p>}
          {pkg.fromRepository && (
            <p className="legal-remark">
              The package does not include a license file; this is its source repository’s.
            </p>
          )}
          {pkg.standardText && (
            <p className="legal-remark">
              The package does not include a license file; the standard text of its license follows.
            </p>
          )}
          {pkg.notices.map((id, index) => (
            <pre key={`${id}-${index}`} className="legal-text" tabIndex={0} aria-label={`${pkg.name} license text`}>
              {texts[id] ?? ""}
            </pre>
          ))}
        </div>
      </details>
    </li>
  );
}
