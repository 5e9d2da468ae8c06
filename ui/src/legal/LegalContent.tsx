import { createElement, useMemo, useState, type ReactNode } from "react";
import { buildTerms, type TermsApp } from "./buildTerms";
import { NoticeList, type GroupHeadingProps } from "./NoticeList";
import type { NoticesState } from "./notices";

function heading(level: number, props: Record<string, unknown>, children: ReactNode) {
  return createElement(`h${Math.min(Math.max(level, 1), 6)}`, props, children);
}

export function LegalContent({
  app,
  notices,
  idPrefix = "legal",
  termsFooter,
  thirdPartyNote,
  headingLevel = 3,
}: {
  app: TermsApp;
  notices: NoticesState;
  idPrefix?: string;
  termsFooter?: ReactNode;
  thirdPartyNote?: string;
  headingLevel?: number;
}) {
  const terms = buildTerms(app);
  const [query, setQuery] = useState("");
  const GroupHeading = useMemo(
    () =>
      function GroupHeading({ id, children }: GroupHeadingProps) {
        return heading(headingLevel + 1, { id, className: "legal-group-heading" }, children);
      },
    [headingLevel],
  );
  let intro = `${terms.appName} is built with open-source software. Each package’s license and copyright notice is below. Source code for the packages under the Mozilla Public License is available from the repository listed with each one.`;
  if (thirdPartyNote) intro += ` ${thirdPartyNote}`;
  return (
    <div className="legal-content">
      <section className="legal-terms" aria-labelledby={`${idPrefix}-terms`}>
        {heading(headingLevel, { id: `${idPrefix}-terms`, className: "legal-heading" }, "Terms of use")}
        <p className="legal-faint">Last updated {terms.lastUpdated}</p>
        <p>{terms.intro}</p>
        {terms.sections.map((section, index) => (
          <div key={section.heading} className="legal-part">
            {heading(headingLevel + 1, { className: "legal-heading" }, `${index + 1}. ${section.heading}`)}
            {section.paragraphs?.map((text) => (
              <p key={text}>{text}</p>
            ))}
            {section.bullets && (
              <ul className="legal-bullets">
                {section.bullets.map((text) => (
                  <li key={text}>{text}</li>
                ))}
              </ul>
            )}
            {section.after?.map((text) => (
              <p key={text}>{text}</p>
            ))}
          </div>
        ))}
        {termsFooter}
      </section>
      <section className="legal-third-party" aria-labelledby={`${idPrefix}-third-party`}>
        {heading(headingLevel, { id: `${idPrefix}-third-party`, className: "legal-heading" }, "Third-party software")}
        <p>{intro}</p>
        {notices.status === "loading" && <p className="legal-faint">Loading…</p>}
        {notices.status === "missing" && (
          <p className="legal-faint">
            The list is written when the app is built, so this copy does not have it. Installed copies of{" "}
            {terms.appName} do.
          </p>
        )}
        {notices.status === "ready" && (
          <NoticeList
            notices={notices.file}
            query={query}
            onQueryChange={setQuery}
            idPrefix={idPrefix}
            GroupHeading={GroupHeading}
          />
        )}
      </section>
    </div>
  );
}
