/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { thirdPartyNotices } from "../tools/notices/vite-plugin.mjs";

export default defineConfig({
  plugins: [react(), thirdPartyNotices()],
  // The host serves the built files from its own origin root.
  base: "/",
  build: { outDir: "dist", emptyOutDir: true, sourcemap: false },
  server: { port: 1422, strictPort: true, host: "127.0.0.1" },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
  },
});
