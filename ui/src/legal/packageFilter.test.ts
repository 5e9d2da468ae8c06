import { describe, expect, it } from "vitest";
import type { NoticePackageEntry } from "./notices";
import { licenseTokens, packageFilter } from "./packageFilter";

describe("licenseTokens", () => {
  it.each([
    ["MIT OR Apache-2.0", ["mit", "apache-2.0"]],
    ["MIT/Apache-2.0", ["mit", "apache-2.0"]],
    ["(GPL-2.0+ WITH exception)", ["gpl-2.0+", "exception"]],
    ["LGPL-2.1-or-later AND BSD-3-Clause", ["lgpl-2.1-or-later", "bsd-3-clause"]],
    ["  ISC  ", ["isc"]],
    ["", []],
  ])("%j", (license, tokens) => {
    expect(licenseTokens(license)).toEqual(tokens);
  });
});

const pkg = (name: string, license: string): NoticePackageEntry => ({ name, version: "1.0.0", license, notices: [] });
const packages = [
  pkg("react", "MIT"),
  pkg("@babel/runtime", "MIT"),
  pkg("submitter", "ISC"),
  pkg("serde", "MIT OR Apache-2.0"),
  pkg("ring", "MIT/Apache-2.0"),
  pkg("faad2", "GPL-2.0-or-later"),
  pkg("libgpl-tools", "BSD-3-Clause"),
  pkg("zlib", "Zlib"),
];
const names = (query: string) => packages.filter(packageFilter(packages, query)).map((p) => p.name);

describe("packageFilter", () => {
  it.each([
    // No name part starts with "mit": licence matches only; "submitter" merely contains it.
    ["mit", ["react", "@babel/runtime", "serde", "ring"]],
    ["MIT ", ["react", "@babel/runtime", "serde", "ring"]],
    ["apache", ["serde", "ring"]],
    // "libgpl-tools" only contains "gpl" inside a part, so the licence decides.
    ["gpl", ["faad2"]],
    // A name part begins with "lib": every name containing it anywhere.
    ["lib", ["libgpl-tools", "zlib"]],
    ["zlib", ["zlib"]],
    ["babel", ["@babel/runtime"]],
    ["ea", ["react"]],
    ["   ", packages.map((p) => p.name)],
    ["zzz", []],
  ])("%j lists %j", (query, expected) => {
    expect(names(query)).toEqual(expected);
  });

  it("decides over both groups together", () => {
    const web = [pkg("submitter", "ISC")];
    const application = [pkg("mitten", "BSD-2-Clause"), pkg("zlib", "MIT")];
    const passes = packageFilter([...web, ...application], "mit");
    // "mitten" has a part starting with "mit", so "submitter" passes by containing it.
    expect(web.filter(passes).map((p) => p.name)).toEqual(["submitter"]);
    expect(application.filter(passes).map((p) => p.name)).toEqual(["mitten", "zlib"]);
  });
});
