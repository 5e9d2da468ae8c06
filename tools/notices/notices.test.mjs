// The generator's pieces, and the notices file that a build really wrote (NOTICES_FILE, made
// from the executable NOTICES_ELF) against what the bundle and the executable hold.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { commonLicenseRefs, declaredLicense } from "./application.mjs";
import { TextStore, textId } from "./texts.mjs";
import { packageDirOf } from "./web.mjs";

const here = dirname(fileURLToPath(import.meta.url));

describe("generator pieces", () => {
  it("finds a module's package folder", () => {
    const cases = [
      ["/a/node_modules/react/index.js", "/a/node_modules/react"],
      ["/a/node_modules/@scope/pkg/lib/x.js?commonjs-exports", "/a/node_modules/@scope/pkg"],
      ["/a/node_modules/x/node_modules/y/z.js", "/a/node_modules/x/node_modules/y"],
      ["\0/a/node_modules/react/cjs/react.js", "/a/node_modules/react"],
      ["/a/src/App.tsx", null],
    ];
    for (const [id, dir] of cases) assert.equal(packageDirOf(id), dir, id);
  });

  it("reads the licence of the whole package and the common licences it names", () => {
    const copyright = [
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
      "",
      "Files: *",
      "Copyright: 2002 Someone",
      "License: GPL-2+",
      "",
      "Files: extra/*",
      "License: MIT",
      "",
      "License: GPL-2+",
      " On Debian systems see /usr/share/common-licenses/GPL-2.",
      " Also /usr/share/common-licenses/No-Such-Licence.",
    ].join("\n");
    assert.equal(declaredLicense(copyright), "GPL-2+");
    assert.equal(declaredLicense("Not machine-readable."), "");
    assert.deepEqual(commonLicenseRefs(copyright), ["GPL-2"]);
  });

  it("stores a shared text once under a 12-digit id", () => {
    const store = new TextStore();
    const a = store.add("same");
    assert.equal(store.add("same"), a);
    assert.match(a, /^[0-9a-f]{12}$/);
    assert.equal(a, textId("same"));
    assert.equal(Object.keys(store.texts).length, 1);
  });
});

const file = process.env.NOTICES_FILE;
const elf = process.env.NOTICES_ELF;

describe("the built notices file", { skip: !file || !elf ? "NOTICES_FILE and NOTICES_ELF are not set" : false }, () => {
  const notices = file && existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;

  it("exists", () => assert.ok(notices, `${file} was not written`));

  it("names only stored texts and lists both groups sorted by name", () => {
    for (const group of ["web", "application"]) {
      const names = notices[group].map((p) => p.name);
      assert.deepEqual(names, [...names].sort(), `${group} is not sorted`);
      for (const pkg of notices[group]) {
        assert.ok(pkg.notices.length > 0, `${pkg.name} has no text`);
        for (const id of pkg.notices) assert.ok(id in notices.texts, `${pkg.name}: ${id} is not stored`);
      }
    }
  });

  it("lists every runtime package of the page", () => {
    const ui = join(here, "../../ui");
    const lock = JSON.parse(readFileSync(join(ui, "package-lock.json"), "utf8"));
    const runtime = Object.entries(lock.packages)
      .filter(([path, meta]) => path.startsWith("node_modules/") && !meta.dev && !meta.optional)
      .map(([path]) => path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length));
    const listed = new Set(notices.web.map((p) => p.name));
    for (const name of runtime) assert.ok(listed.has(name), `${name} is missing`);
  });

  it("lists the package of every library the executable names in its dynamic section", () => {
    const needed = execFileSync("readelf", ["-d", elf], { encoding: "utf8" })
      .split("\n")
      .map((line) => line.match(/\(NEEDED\)\s+Shared library: \[(.+)\]/)?.[1])
      .filter(Boolean);
    assert.ok(needed.length > 0);
    const cache = execFileSync("ldconfig", ["-p"], { encoding: "utf8" });
    const listed = new Set(notices.application.map((p) => p.name));
    for (const lib of needed) {
      const path = cache.match(new RegExp(`^\\s+${lib.replace(/[.+]/g, "\\$&")} \\(libc6,x86-64[^)]*\\) => (\\S+)$`, "m"))?.[1];
      assert.ok(path, `${lib} is not in the loader's cache`);
      const real = execFileSync("readlink", ["-f", path], { encoding: "utf8" }).trim();
      const spellings = [path, real, real.replace(/^\/usr\//, "/")];
      const owner = spellings
        .map((p) => {
          try {
            return execFileSync("dpkg-query", ["-S", p], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
          } catch {
            return "";
          }
        })
        .find((out) => out !== "")
        ?.split(":")[0];
      assert.ok(listed.has(owner), `${lib} (${owner}) is missing`);
    }
  });
});
