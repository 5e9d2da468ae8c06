// Writes /third-party-notices.json into the page's build: the bundle's npm packages, and the
// application's libraries from the JSON that application.mjs made (QC_APPLICATION_NOTICES).
// Without that file the build writes no notices file, and the page says so.
import { readFileSync } from "node:fs";
import { TextStore } from "./texts.mjs";
import { webNotices } from "./web.mjs";

export function thirdPartyNotices() {
  return {
    name: "moravel-third-party-notices",
    apply: "build",
    generateBundle(_options, bundle) {
      const path = process.env.QC_APPLICATION_NOTICES;
      if (!path) {
        this.warn("QC_APPLICATION_NOTICES is not set: no third-party-notices.json in this build");
        return;
      }
      const application = JSON.parse(readFileSync(path, "utf8"));
      const store = new TextStore();
      for (const text of Object.values(application.texts)) store.add(text);
      const moduleIds = Object.values(bundle).flatMap((item) => (item.type === "chunk" ? item.moduleIds : []));
      let web;
      try {
        web = webNotices(moduleIds, store);
      } catch (error) {
        this.error(`third-party notices: ${error.message}`);
      }
      const file = { web, application: application.application, texts: store.sorted() };
      this.emitFile({ type: "asset", fileName: "third-party-notices.json", source: JSON.stringify(file) });
    },
  };
}
