// What the editor's page benchmarks share: the run count from the command
// line, the generated text-heavy document and a page server with Chromium.
import { CHROMIUM, startPageServer } from '../../tests/browser/lib/harness.mjs';
import { chromium } from 'playwright-core';
import { textHeavyPdf } from '../../tests/fixtures/editor/fixtures.mjs';

export const PAGES = 300;
export const LINES = 60;

/** The value of --runs, or `fallback`. */
export function runsArg(fallback = 5) {
  const arg = process.argv.indexOf('--runs');
  return arg > 0 ? Number(process.argv[arg + 1]) : fallback;
}

/** The document of PAGES pages of LINES lines, announced with the run count. */
export async function benchDocument(runs) {
  const bytes = await textHeavyPdf(PAGES, LINES);
  console.log(`document: ${PAGES} pages, ${LINES} lines each, ${(bytes.length / 1024).toFixed(0)} KiB; ${runs} runs`);
  return bytes;
}

/** Runs `body(browser, server)` with build/page-server and headless Chromium, closing both after. */
export async function withPageBench(body) {
  const server = await startPageServer();
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
  });
  try {
    return await body(browser, server);
  } finally {
    await browser.close();
    await server.close();
  }
}
