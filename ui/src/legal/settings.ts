// Values the maker sets per release.
export const legalSettings = {
  contactAddress: "legal@tarnwell.example",
  releaseServerHost: "releases.tarnwell.example",
};
