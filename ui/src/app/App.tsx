import { useRef, useState } from "react";
import { errorText, invoke } from "../shell";

type Task = "opening" | "sampling" | "scanning" | "identifying" | "exporting" | "preparingPlayback";

// The page root: owns every piece of review state and runs one task at a time.
export function App() {
  const [opened, setOpened] = useState<unknown | null>(null);
  const [task, setTask] = useState<Task | null>(null);
  const [failure, setFailure] = useState<{ message: string; detail: string } | null>(null);
  const openingInFlight = useRef(false);
  const busy = task !== null;

  async function openMovie() {
    if (busy || openingInFlight.current) return;
    openingInFlight.current = true;
    setTask("opening");
    setFailure(null);
    try {
      const reply = await invoke<unknown | null>("open_movie", {});
      if (reply !== null) setOpened(reply);
    } catch (error) {
      setFailure({ message: "Couldn’t open this movie.", detail: errorText(error) });
    } finally {
      openingInFlight.current = false;
      setTask(null);
    }
  }

  return (
    <main>
      <header className="app-header">
        <h1>Movie inspector</h1>
        <button type="button" disabled={busy} onClick={() => void openMovie()}>
          Open movie…
        </button>
      </header>
      {task === "opening" && <p className="muted status">Opening movie…</p>}
      {failure && (
        <section className="panel error-panel">
          <p className="error" role="alert">
            {failure.message}
          </p>
        </section>
      )}
      {opened === null && !busy && !failure && (
        <section className="panel empty-state">
          <p>Drop a MOV, MP4, or M4V here, or choose Open movie.</p>
        </section>
      )}
    </main>
  );
}
