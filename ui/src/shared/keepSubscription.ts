import type { UnlistenFn } from "../shell";

// A listener's remover arrives later than the effect that asked for it: a cleanup that runs
// first still removes the listener once it arrives. Returns that cleanup.
export function keepSubscription(subscription: Promise<UnlistenFn>, onError: (error: unknown) => void): () => void {
  let ended = false;
  let unlisten: UnlistenFn | undefined;
  subscription.then((stop) => {
    if (ended) stop();
    else unlisten = stop;
  }, onError);
  return () => {
    ended = true;
    unlisten?.();
  };
}
