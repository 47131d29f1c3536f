// Shared browser-test harness: the page server (the program's own serving code
// over HTTP on 127.0.0.1) and Debian's Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = process.env.QUILLARY_BUILD || path.join(ROOT, 'build');
export const CHROMIUM = process.env.QUILLARY_CHROMIUM || '/usr/bin/chromium';

// Starts build/page-server on a free port; resolves to { url, close }.
export function startPageServer() {
  return new Promise((resolve, reject) => {
    const proc = spawn(path.join(BUILD, 'page-server'), ['--port', '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    const onData = (chunk) => {
      out += chunk;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        proc.stdout.off('data', onData);
        proc.stdout.resume();
        resolve({
          url: m[1],
          close: () => new Promise((r) => { proc.once('exit', r); proc.kill(); }),
        });
      }
    };
    proc.stdout.setEncoding('utf8');
    proc.stdout.on('data', onData);
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`page-server exited (${code}) before listening`)));
  });
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'quillary-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    acceptDownloads: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic',
    ],
  });
  const close = async () => {
    await context.close();
    rmSync(userDataDir, { recursive: true, force: true });
  };
  return { context, close };
}

// A new tab that records policy violations, page errors and console lines.
export async function newPage(context) {
  const page = await context.newPage();
  page.violations = [];
  page.errors = [];
  page.consoleLines = [];
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  page.on('console', (msg) => {
    const text = msg.text();
    page.consoleLines.push(`${msg.type()}: ${text}`);
    if (/Content Security Policy/i.test(text)) page.violations.push(text);
  });
  page.on('pageerror', (err) => page.errors.push(String(err)));
  return page;
}

// Everything the policy refused in this page so far (console and events).
export async function cspViolations(page) {
  const fromEvents = await page.evaluate(() => window.__cspViolations || []).catch(() => []);
  return [...page.violations, ...fromEvents];
}
