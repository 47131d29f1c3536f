// Page measurements shared by the benchmarks that drive headless Chromium.
import { readFileSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';

// The machine's load average (1, 5, 15 min), printed with each figure.
export const load = () => `load ${loadavg().map((x) => x.toFixed(1)).join(' ')}`;

// The page's own watch, run in the page: a 20 ms timer whose largest gap says
// how long the page stood still, and the browser's long tasks.
export function installWatch() {
  window.__watch = { gap: 0, longest: 0 };
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.__watch.gap = Math.max(window.__watch.gap, now - last);
    last = now;
  }, 20);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__watch.longest = Math.max(window.__watch.longest, e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long-task timing in this engine: the timer's gap still tells.
  }
}

// The middle value (the upper one of an even count).
export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Peak resident memory (VmHWM) of the renderer processes this script's
// Chromium started, in bytes.
export function rendererPeak() {
  const parentOf = (pid) => {
    try {
      return Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    } catch {
      return 0;
    }
  };
  const ours = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 10; p = parentOf(p), hops++) if (p === process.pid) return true;
    return false;
  };
  let peak = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('--type=renderer') || !ours(Number(name))) continue;
      const hwm = /^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${name}/status`, 'utf8'));
      if (hwm) peak = Math.max(peak, Number(hwm[1]) * 1024);
    } catch {
      // The process ended meanwhile.
    }
  }
  return peak;
}

// For the message-box tools: time from a click on `button` to the success box
// (its text begins with "✅"), measured in the page; rejects with the error
// box's text. Resolves to { ms, bytes } with the size of the download it made.
export async function messageBoxRun(page, button) {
  const before = page.downloads.length;
  const ms = await page.evaluate(
    (btn) =>
      new Promise((resolve, reject) => {
        const ok = document.querySelector('#ok');
        const er = document.querySelector('#er');
        const t0 = performance.now();
        const obs = new MutationObserver(() => {
          if (ok.textContent.startsWith('✅')) resolve(performance.now() - t0);
          else if (er.style.display === 'block' && er.textContent) reject(new Error(er.textContent));
          else return;
          obs.disconnect();
        });
        obs.observe(document.querySelector('#tool-content'), { subtree: true, childList: true, characterData: true, attributes: true });
        document.querySelector(btn).click();
      }),
    button,
  );
  while (page.downloads.length === before) await new Promise((r) => setTimeout(r, 50));
  return { ms, bytes: page.downloads[before].bytes.length };
}

// Milliseconds from choosing `file` in the drop zone `zone` until `ready()`
// holds in the page, measured in the page: the clock starts in the file
// input's change event, before the tool hears it. `ready` is a page function
// returning true when done, or a text to fail with.
export async function choiceToReady(page, zone, file, ready) {
  const waitIn = (test) =>
    new Promise((resolve, reject) => {
      let t0 = 0;
      window.addEventListener('change', () => { t0 = performance.now(); }, { capture: true, once: true });
      const check = () => {
        if (!t0) return requestAnimationFrame(check);
        let r;
        try {
          r = test();
        } catch (e) {
          r = String(e);
        }
        if (r === true) resolve(performance.now() - t0);
        else if (typeof r === 'string') reject(new Error(r));
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  // One expression, so the page's policy (no eval) has nothing to refuse.
  const done = page.evaluate(`(${waitIn})(${ready})`);
  await page.locator(`${zone} input[type=file]`).first().setInputFiles(file);
  return done;
}

// A page function: resolves once the page's pdf.js worker runs and its
// warm-up has ended, and the preview tools' pdf-lib reader is ready, in a
// page set that has them.
export async function pdfjsSettled() {
  await (await import('/assets/kit.js')).pdfWorker().promise;
  const warmup = await import('/assets/pdfjs-warmup.js').catch(() => null);
  await warmup?.pdfjsWarmed;
  const check = await import('/assets/writable-check.js').catch(() => null);
  await check?.readerSettled?.();
}

// A page preview is on screen: a canvas in the tool panel at least 100 px
// wide whose corners pdf.js has painted (a pad or an overlay stays clear).
export function previewShown() {
  const painted = (cv) => {
    if (cv.width < 100 || cv.height < 100) return false;
    const ctx = cv.getContext('2d', { willReadFrequently: true });
    return [[1, 1], [cv.width - 2, cv.height - 2]].every(([x, y]) => ctx.getImageData(x, y, 1, 1).data[3] === 255);
  };
  const panel = document.getElementById('tool-content');
  const failed = panel.querySelector('.st.er, #er[style*="block"]');
  if (failed && failed.textContent) return failed.textContent;
  return [...panel.querySelectorAll('canvas')].some((cv) => cv.offsetParent && painted(cv));
}

// A hidden file input holding `file` (empty without one), for a measurement
// in the page to read.
export async function scratchFileInput(page, file) {
  const input = await page.evaluateHandle(() => {
    const el = document.createElement('input');
    el.type = 'file';
    el.style.display = 'none';
    document.body.appendChild(el);
    return el;
  });
  if (file) await input.asElement().setInputFiles(file);
  return input;
}

// The floor a tool's first preview is measured against, in the same page:
// pdf.js opening the file on a worker already running, alone and with its
// first page drawn at `scale`. Milliseconds, the median of five.
export async function warmOpenFloor(page, file, scale = 1.5) {
  const input = await scratchFileInput(page, file);
  return page.evaluate(
    async ([el, s]) => {
      const bytes = new Uint8Array(await el.files[0].arrayBuffer());
      el.remove();
      const lib = window.pdfjsLib;
      const worker = new lib.PDFWorker();
      const open = async () => lib.getDocument({ data: bytes.slice(), isEvalSupported: false, worker }).promise;
      (await open()).destroy();
      const opens = [];
      const draws = [];
      for (let i = 0; i < 5; i++) {
        let t0 = performance.now();
        const pdf = await open();
        opens.push(performance.now() - t0);
        await pdf.destroy();
        t0 = performance.now();
        const again = await open();
        const p = await again.getPage(1);
        const viewport = p.getViewport({ scale: s });
        const cv = document.createElement('canvas');
        cv.width = viewport.width;
        cv.height = viewport.height;
        await p.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
        draws.push(performance.now() - t0);
        await again.destroy();
      }
      worker.destroy();
      const mid = (xs) => [...xs].sort((a, b) => a - b)[2];
      return { open: mid(opens), draw: mid(draws) };
    },
    [input, scale],
  );
}

// The floor a first preview is held to: what a page running pdf.js alone
// gives a user choosing the same file, in a tab of its own on the same route
// (same page set, worker running and warmed up): from the file input's change
// event, the file read, opened on the page's worker, page 1 drawn at `scale`
// into a canvas in the panel, until the next frame. The first opening of that
// file in the tab, as the tool's is; the repeated openings of `warmOpenFloor`
// find warm caches and time a drawing that is never shown. Milliseconds.
export async function firstShownFloor(page, file, scale = 1.5) {
  await page.evaluate(pdfjsSettled);
  const input = await scratchFileInput(page);
  const done = input.evaluate(
    (el, s) =>
      new Promise((resolve, reject) => {
        el.addEventListener(
          'change',
          async () => {
            try {
              const t0 = performance.now();
              const kit = await import('/assets/kit.js');
              const bytes = new Uint8Array(await el.files[0].arrayBuffer());
              const pdf = await window.pdfjsLib.getDocument({ data: bytes, isEvalSupported: false, worker: kit.pdfWorker() }).promise;
              const p = await pdf.getPage(1);
              const viewport = p.getViewport({ scale: s });
              const cv = document.createElement('canvas');
              cv.width = Math.floor(viewport.width);
              cv.height = Math.floor(viewport.height);
              document.getElementById('tool-content').prepend(cv);
              await p.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
              await new Promise((r) => requestAnimationFrame(r));
              const ms = performance.now() - t0;
              cv.remove();
              el.remove();
              await pdf.destroy();
              resolve(ms);
            } catch (e) {
              reject(e);
            }
          },
          { once: true },
        );
      }),
    scale,
  );
  await input.asElement().setInputFiles(file);
  return done;
}

// A first answer against pdf.js alone, `runs` times: each run times the tool
// in a fresh tab on `route` (`timeTool(page)` gives milliseconds) and
// `firstShownFloor` in another, the two taking turns going first (tabs share
// the browser's caches); the first run's tab then also gives `warmOpenFloor`.
// Resolves to the line that says it, medians first.
export async function firstAgainstAlone(session, { route, file, scale, runs, what, drawn, timeTool }) {
  const times = [];
  const shown = [];
  let floor = null;
  const pdfjsAlone = async () => {
    const page = await session.openTool(route);
    shown.push(await firstShownFloor(page, file, scale));
    await page.close();
  };
  for (let r = 0; r < runs; r++) {
    if (r % 2) await pdfjsAlone();
    const page = await session.openTool(route);
    times.push(await timeTool(page));
    if (r === 0) floor = await warmOpenFloor(page, file, scale);
    await page.close();
    if (!(r % 2)) await pdfjsAlone();
  }
  const ms = median(times);
  const alone = median(shown);
  return (
    `${what}: ${ms.toFixed(0)} ms; pdf.js alone in a fresh tab, file read, opened, ` +
    `${drawn} and on screen ${alone.toFixed(0)} ms (ratio ${(ms / alone).toFixed(2)}); ` +
    `repeated on a warm worker: open ${floor.open.toFixed(0)} ms, open + draw ${floor.draw.toFixed(0)} ms ` +
    `(ratio ${(ms / floor.open).toFixed(1)} / ${(ms / floor.draw).toFixed(1)}); median of ${runs}`
  );
}
