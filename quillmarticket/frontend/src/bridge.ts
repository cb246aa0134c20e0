// The program's native operations as the page sees them. The window installs
// them under window.backend before the page's script runs; every call returns
// a promise that the program settles (there is no time-out).

export interface StartTypeMethods {
  StartType(): Promise<string>;
  GetLabel(): Promise<string>;
  GetMessage(): Promise<string>;
  CloseWindow(): Promise<void>;
}

export interface Backend {
  startType: StartTypeMethods;
  // Present in ticket mode only.
  createTicket?(text: string): Promise<string>;
}

declare global {
  interface Window {
    backend: Backend;
  }
}

// Looked up on each use rather than captured at start, so the page always
// talks to whatever the window installed.
export function backend(): Backend {
  return window.backend;
}

// Calls one operation and turns a synchronous throw (a missing operation, for
// instance) into a rejected promise, so callers handle one failure path.
export function call<T>(operation: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(operation());
  } catch (error) {
    return Promise.reject(error);
  }
}
