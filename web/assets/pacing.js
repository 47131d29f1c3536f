// Pacing long work on the page's thread so the page paints and answers
// between slices. No DOM: the PDF layer and Node's tests use it too.

// Whether `slice` ms of work have passed since the last pause: true once
// they have, and the count starts again at the next call after it.
export function timeSlice(slice = 50) {
  let since = null;
  return () => {
    const now = performance.now();
    if (since === null) since = now;
    if (now - since < slice) return false;
    since = null;
    return true;
  };
}

// The pacing of a long walk: `await pause()` inside its loop lets the page
// paint and answer after each `slice` ms of work.
export function pacer(slice = 50) {
  const due = timeSlice(slice);
  return async () => {
    if (due()) await new Promise((resolve) => setTimeout(resolve, 0));
  };
}

// The pacing of a long job, one call per step (a page): shows `text` at most
// four times a second, and after 50 ms of work lets the page paint and answer
// before the next step. The first step always shows.
export function jobSteps(show, { every = 250, slice = 50 } = {}) {
  let shownAt = -Infinity;
  const pause = pacer(slice);
  return async (text) => {
    const now = performance.now();
    if (now - shownAt >= every) {
      shownAt = now;
      show(text);
    }
    await pause();
  };
}
