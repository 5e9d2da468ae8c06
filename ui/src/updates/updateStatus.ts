import type { Update } from "../shell";

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; update: Update }
  | { kind: "current"; version: string }
  | { kind: "installing"; version: string; fraction: number | null }
  | { kind: "installed"; version: string }
  | { kind: "error"; message: string };

export function updateMessage(ready: boolean | null, status: UpdateStatus): string {
  if (ready === null) return "Checking this build’s update settings…";
  if (!ready) return "In-app updates are available in signed releases.";
  switch (status.kind) {
    case "idle":
      return "Use Help → Check for Updates to check again.";
    case "checking":
      return "Checking for updates…";
    case "current":
      return `You’re up to date. Moravel QC ${status.version} is the latest version.`;
    case "available":
      return `Moravel QC ${status.update.version} is ready to install.`;
    case "installing":
      if (status.fraction === 1) return `Installing Moravel QC ${status.version}…`;
      return status.fraction === null
        ? `Downloading Moravel QC ${status.version}…`
        : `Downloading Moravel QC ${status.version}… ${Math.round(status.fraction * 100)}%`;
    case "installed":
      return `Moravel QC ${status.version} is installed. Restart to finish updating.`;
    case "error":
      return status.message;
  }
}
