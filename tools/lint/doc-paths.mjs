// Every file and folder that a map of the code names in backticks must exist, so that a rename
// cannot leave the map behind. A path from a top folder must exist as written; a bare name or a
// partial path must end some tracked path. `*` matches within one name; `<...>` and build
// outputs are not paths of the tree.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

const roots = ["libs/", "src/", "ui/", "tools/", "icons/", ".ci/"];
const fileName = /\.(cpp|hpp|h|ts|tsx|mjs|js|json|md|sh|dict|css|txt)$/;

function namedPaths(text) {
  const named = [];
  for (const [, token] of text.matchAll(/`([^`\n]+)`/g)) {
    if (/[\s<>]|:\/\/|^build\//.test(token)) continue;
    if (token.includes("/") || fileName.test(token) || /^\.[a-z-]+$/.test(token)) named.push(token);
  }
  return named;
}

function matcher(token) {
  const body = token
    .replace(/\/$/, "")
    .split("*")
    .map((part) => part.replace(/[.+?^${}()|[\]\\]/g, "\\$&"))
    .join("[^/]*");
  const anchored = roots.some((root) => token.startsWith(root)) || token.startsWith(".");
  return new RegExp(`${anchored ? "^" : "(^|/)"}${body}(/|$)`);
}

function missingPaths(text, tracked) {
  return [...new Set(namedPaths(text))].filter((token) => {
    const pattern = matcher(token);
    return !tracked.some((path) => pattern.test(path));
  });
}

const documents = process.argv.slice(2);
const tracked = execFileSync("git", ["ls-files"], { encoding: "utf8" }).split("\n").filter(Boolean);
let failed = false;
for (const document of documents) {
  for (const missing of missingPaths(readFileSync(document, "utf8"), tracked)) {
    console.error(`${document}: names \`${missing}\`, which is not in the tree`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
