// The notices data file the build writes and the dialog shows.

export interface NoticePackageEntry {
  name: string;
  version: string;
  license: string;
  repository?: string;
  authors?: string[];
  note?: string;
  notices: string[];
  fromRepository?: boolean;
  standardText?: boolean;
}

export interface NoticesFile {
  web: NoticePackageEntry[];
  application: NoticePackageEntry[];
  texts: Record<string, string>;
}

export type NoticesState = { status: "loading" } | { status: "ready"; file: NoticesFile } | { status: "missing" };

export async function fetchNotices(): Promise<NoticesFile> {
  const response = await fetch("/third-party-notices.json");
  if (!response.ok) throw new Error(`notices: HTTP ${response.status}`);
  return (await response.json()) as NoticesFile;
}
