// The "web" half of the notices file: the npm packages whose modules end up in the page's bundle.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { byName } from "./texts.mjs";

// "/x/node_modules/@scope/name/lib/a.js" → "/x/node_modules/@scope/name".
export function packageDirOf(moduleId) {
  const clean = moduleId.replace(/^\0/, "").split("?")[0];
  const at = clean.lastIndexOf("/node_modules/");
  if (at < 0) return null;
  const rest = clean.slice(at + "/node_modules/".length).split("/");
  const parts = rest[0].startsWith("@") ? rest.slice(0, 2) : rest.slice(0, 1);
  return clean.slice(0, at + "/node_modules/".length) + parts.join("/");
}

const licenseFile = /^(licen[cs]e|copying|notice)([-._].*)?$/i;

const mitText = (holder) => `MIT License

Copyright (c) ${holder}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

function personName(person) {
  return typeof person === "string" ? person.replace(/\s*[<(].*$/, "").trim() : person?.name;
}

function repositoryUrl(repository) {
  const url = typeof repository === "string" ? repository : repository?.url;
  return url ? url.replace(/^git\+/, "").replace(/\.git$/, "") : undefined;
}

// The standard text of a licence, for a package that ships none of its own.
function standardText(license, authors) {
  if (/^mit$/i.test(license)) return mitText(authors.join(", ") || "the package's authors");
  const common = `/usr/share/common-licenses/${license}`;
  return existsSync(common) ? readFileSync(common, "utf8") : null;
}

export function webPackage(dir, store) {
  const meta = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const license = typeof meta.license === "string" ? meta.license : (meta.license?.type ?? "");
  const authors = [personName(meta.author)].filter(Boolean);
  const entry = { name: meta.name, version: meta.version ?? "", license };
  const repository = repositoryUrl(meta.repository);
  if (repository) entry.repository = repository;
  if (authors.length > 0) entry.authors = authors;
  const files = readdirSync(dir).filter((f) => licenseFile.test(f)).sort();
  if (files.length > 0) {
    entry.notices = files.map((f) => store.add(readFileSync(join(dir, f), "utf8")));
  } else {
    const text = standardText(license, authors);
    if (!text) throw new Error(`${meta.name}: no licence text in the package and none known for "${license}"`);
    entry.standardText = true;
    entry.notices = [store.add(text)];
  }
  return entry;
}

export function webNotices(moduleIds, store) {
  const dirs = new Set();
  for (const id of moduleIds) {
    const dir = packageDirOf(id);
    if (dir) dirs.add(dir);
  }
  return [...dirs].map((dir) => webPackage(dir, store)).sort(byName);
}
