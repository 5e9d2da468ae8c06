import type { ComponentType, ReactNode } from "react";
import { NoticePackage } from "./NoticePackage";
import type { NoticesFile } from "./notices";
import { packageFilter } from "./packageFilter";

export interface GroupHeadingProps {
  id: string;
  children: ReactNode;
}

const groups = [
  { key: "web", title: "In the window" },
  { key: "application", title: "In the app" },
] as const;

export function NoticeList({
  notices,
  query,
  onQueryChange,
  idPrefix,
  GroupHeading,
}: {
  notices: NoticesFile;
  query: string;
  onQueryChange: (query: string) => void;
  idPrefix: string;
  GroupHeading: ComponentType<GroupHeadingProps>;
}) {
  const all = [...notices.web, ...notices.application];
  const passes = packageFilter(all, query);
  const shown = groups.map((group) => ({ ...group, packages: notices[group.key].filter(passes) }));
  const none = shown.every((group) => group.packages.length === 0);
  return (
    <div className="legal-notice-list">
      <input
        type="search"
        className="legal-search"
        aria-label="Search packages"
        placeholder={`Search ${all.length} packages by name or license`}
        value={query}
        onChange={(event) => onQueryChange(event.target.value)}
      />
      {none && <p className="legal-faint">No package matches “{query}”.</p>}
      {shown.map(
        (group) =>
          group.packages.length > 0 && (
            <section key={group.key} className="legal-group" aria-labelledby={`${idPrefix}-${group.key}`}>
              <GroupHeading id={`${idPrefix}-${group.key}`}>
                {group.title} ({group.packages.length})
              </GroupHeading>
              <ul className="legal-packages">
                {group.packages.map((pkg) => (
                  <NoticePackage key={`${pkg.name}@${pkg.version}`} pkg={pkg} texts={notices.texts} />
                ))}
              </ul>
            </section>
          ),
      )}
    </div>
  );
}
