import { readdirSync } from "node:fs";
import { join } from "node:path";
import prettier from "eslint-config-prettier";
import { importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const root = import.meta.dirname;

// Which feature folders of src/ each one may import. The directions form no cycle: a new one
// fails here before it tangles the page. Every folder may use shell.ts, types.ts and hostCommands.ts.
const features = {
  app: ["delivery", "details", "export", "legal", "player", "review", "shared", "timeline", "updates"],
  timeline: ["delivery", "export", "player", "review", "shared"],
  details: ["delivery", "review", "shared"],
  export: ["delivery", "review"],
  delivery: ["shared"],
  legal: ["shared"],
  player: ["shared"],
  updates: ["shared"],
  review: [],
  shared: [],
  // The golden replies, held to the reply types; nothing imports them.
  contract: [],
};
// The unit tests' fakes and fixtures, for test files only.
const testSupport = { folder: "test", uses: ["player"] };

const folders = readdirSync(join(root, "src"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const unplaced = folders.filter((name) => !(name in features) && name !== testSupport.folder);
if (unplaced.length > 0) {
  throw new Error(`eslint.config.js: give src/${unplaced.join(", src/")} a place in the table of features`);
}

const src = (name) => `./src/${name}`;
const others = (allowed) => folders.filter((name) => name !== testSupport.folder && !allowed.includes(name)).map(src);
const rootModules = ["./src/shell.ts", "./src/types.ts", "./src/hostCommands.ts"];
const featureZones = [
  ...Object.entries(features).map(([name, uses]) => ({
    target: src(name),
    from: others([name, ...uses]),
    message: "The directions between features are in the table of eslint.config.js.",
  })),
  { target: src(testSupport.folder), from: others(testSupport.uses) },
  { target: rootModules, from: [...folders.map(src), "./src/mount.tsx", "./src/main.tsx"] },
].filter((zone) => zone.from.length > 0);
const productionZones = [
  ...featureZones,
  { target: "./src", from: src(testSupport.folder), message: "Fakes and fixtures are for tests." },
];
const restrictedPaths = (zones) => ["error", { basePath: root, zones }];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  tseslint.configs.recommended,
  {
    // As the type checker's noUnusedParameters: a leading underscore marks a parameter kept for its place.
    rules: { "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }] },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      "import-x/resolver-next": [importX.createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs"] })],
    },
    rules: {
      // The compiler's rules (refs read in render, state set in effects) fail on today's page.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // `typeof import(…)` stays: it types vitest's importOriginal.
      "@typescript-eslint/consistent-type-imports": [
        "error",
        { fixStyle: "inline-type-imports", disallowTypeAnnotations: false },
      ],
      "import-x/no-restricted-paths": restrictedPaths(productionZones),
      // A circle of modules runs one of them half-initialised. The rule passes over type-only
      // imports, so keep types beside what both sides use rather than in either.
      "import-x/no-cycle": "error",
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}", "src/test/**"],
    rules: { "import-x/no-restricted-paths": restrictedPaths(featureZones) },
  },
  prettier,
);
