// Page measurements shared by the benchmarks that drive headless Chromium.
import { readFileSync, readdirSync } from 'node:fs';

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
