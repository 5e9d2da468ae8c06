import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App } from "./app/App";
import { PageErrorBoundary } from "./app/PageErrorBoundary";

export function mount(doc: Document = document): Root {
  const element = doc.getElementById("root");
  if (!element) throw new Error("Moravel QC cannot start: the root element is missing.");
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <PageErrorBoundary>
        <App />
      </PageErrorBoundary>
    </StrictMode>,
  );
  return root;
}
