#!/usr/bin/env node
// Lists the Debian packages whose libraries an executable loads, with their copyright texts,
// as the "application" half of the notices file. Usage: application.mjs OUT.json ELF...
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { TextStore, byName } from "./texts.mjs";

function run(cmd, args) {
  return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// Every shared object the dynamic loader maps for these executables.
export function loadedLibraries(elfs) {
  const found = new Set();
  for (const elf of elfs) {
    for (const line of run("ldd", [elf]).split("\n")) {
      const m = line.match(/=>\s+(\/\S+)\s+\(/) ?? line.match(/^\s+(\/\S+)\s+\(/);
      if (m) found.add(m[1]);
    }
  }
  return [...found].sort();
}

function ownerOf(path) {
  const candidates = new Set([path, realpathSync(path)]);
  for (const p of [...candidates]) {
    if (p.startsWith("/lib")) candidates.add(`/usr${p}`);
    if (p.startsWith("/usr/lib")) candidates.add(p.slice(4));
  }
  for (const p of candidates) {
    try {
      const out = run("dpkg-query", ["-S", p]).split("\n")[0];
      return out.slice(0, out.indexOf(":")).split(",")[0].trim();
    } catch {
      // not this spelling of the path
    }
  }
  return null;
}

// The licence of the files as a whole, from a machine-readable copyright file.
export function declaredLicense(copyright) {
  const paragraphs = copyright.split(/\n\s*\n/);
  const whole = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p));
  const m = whole?.match(/^License:\s*(.+)$/m);
  return m ? m[1].trim() : "";
}

export function commonLicenseRefs(copyright) {
  const refs = new Set();
  for (const m of copyright.matchAll(/\/usr\/share\/common-licenses\/([A-Za-z0-9.+_-]+[A-Za-z0-9])/g)) refs.add(m[1]);
  return [...refs].filter((name) => existsSync(`/usr/share/common-licenses/${name}`)).sort();
}

// Debian builds FFmpeg's libraries with its GPL parts, so their binaries come under the GPL
// whatever the upstream default in the copyright file's file list says.
const debianBuildLicense = [[/^lib(avcodec|avutil|avformat|avfilter|swresample|swscale|postproc)\d/, "GPL-2+"]];

function packageEntry(name, store) {
  const version = run("dpkg-query", ["-W", "-f=${Version}", name]).trim();
  const homepage = run("dpkg-query", ["-W", "-f=${Homepage}", name]).trim();
  const copyrightPath = `/usr/share/doc/${name}/copyright`;
  if (!existsSync(copyrightPath)) throw new Error(`${name}: no licence text (${copyrightPath} is missing)`);
  const copyright = readFileSync(copyrightPath, "utf8");
  const notices = [store.add(copyright)];
  for (const ref of commonLicenseRefs(copyright)) {
    notices.push(store.add(readFileSync(`/usr/share/common-licenses/${ref}`, "utf8")));
  }
  const override = debianBuildLicense.find(([pattern]) => pattern.test(name));
  const license = override ? override[1] : declaredLicense(copyright) || "See the license text";
  const entry = { name, version, license };
  if (homepage) entry.repository = homepage;
  entry.note = "Debian package, loaded as a shared library.";
  entry.notices = notices;
  return entry;
}

export function applicationNotices(elfs) {
  const store = new TextStore();
  const owners = new Map();
  for (const lib of loadedLibraries(elfs)) {
    const owner = ownerOf(lib);
    if (!owner) throw new Error(`${lib}: no Debian package owns it, so its licence is unknown`);
    owners.set(owner, true);
  }
  const packages = [...owners.keys()].map((name) => packageEntry(name, store)).sort(byName);
  return { application: packages, texts: store.texts };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [out, ...elfs] = process.argv.slice(2);
  if (!out || elfs.length === 0) {
    console.error("usage: application.mjs OUT.json ELF...");
    process.exit(2);
  }
  try {
    writeFileSync(out, JSON.stringify(applicationNotices(elfs)));
  } catch (error) {
    console.error(`third-party notices: ${error.message}`);
    process.exit(1);
  }
}
