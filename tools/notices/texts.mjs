// Shared by both halves of the notices file: texts are stored once, under a short content id.
import { createHash } from "node:crypto";

export function textId(text) {
  return createHash("sha256").update(text).digest("hex").slice(0, 12);
}

export class TextStore {
  constructor() {
    this.texts = {};
  }

  add(text) {
    const id = textId(text);
    this.texts[id] = text;
    return id;
  }

  sorted() {
    return Object.fromEntries(Object.keys(this.texts).sort().map((id) => [id, this.texts[id]]));
  }
}

export function byName(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : a.version < b.version ? -1 : a.version > b.version ? 1 : 0;
}
