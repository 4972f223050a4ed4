// Debian's chromium driven by playwright-core, with what a page did recorded:
// console output, page errors, dialogs, failed responses and every
// Content-Security-Policy violation the page reported.
'use strict';

const { execFileSync } = require('node:child_process');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch { /* next */ }
  }
  return null;
}

function launch(executablePath) {
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Records CSP violations in window.__cspViolations before any page script runs.
function recordViolations() {
  window.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI} ${e.sample || ''}`.trim());
  });
}

async function openPage(browser, url, { viewport = { width: 1280, height: 900 }, init } = {}) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript(recordViolations);
  if (init) await init(context);
  const page = await context.newPage();
  const events = { console: [], errors: [], dialogs: [], failed: [] };
  page.on('console', (m) => events.console.push(`${m.type()}: ${m.text()}`));
  page.on('response', (r) => {
    if (r.status() >= 400) events.failed.push({ what: `${r.status()} ${new URL(r.url()).pathname}`, type: r.request().resourceType() });
  });
  page.on('pageerror', (e) => events.errors.push(e.message));
  page.on('dialog', async (d) => { events.dialogs.push(d.message()); await d.dismiss(); });
  const response = await page.goto(url, { waitUntil: 'load' });
  const violations = () => page.evaluate(() => window.__cspViolations);
  return { context, page, response, events, violations };
}

module.exports = { findChromium, launch, openPage };
