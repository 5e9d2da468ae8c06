// The maker's download page; the host opens the same address from the Help menu.
export const downloadPageAddress = "https://tarnwell.example/moravel-qc/";

// What to type into a browser when the page cannot open the guide itself.
export function ffmpegGuideFallback(): string {
  const withoutScheme = downloadPageAddress.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
  return `Open ${withoutScheme}#install-ffmpeg in your browser.`;
}
