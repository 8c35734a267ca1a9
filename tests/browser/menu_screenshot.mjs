// The picture of the context menu in the README: Chromium with the extension, in a window on
// the X display named by DISPLAY (an Xvfb), right-clicked on a link; the screen is saved with
// ImageMagick's `import`. Run by hand, not a test:
//   Xvfb :77 -screen 0 1024x700x24 -nolisten tcp &
//   DISPLAY=:77 node tests/browser/menu_screenshot.mjs docs/images/browser-menu.png
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const out = path.resolve(process.argv[2] || 'browser-menu.png');
const extension = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../browser/extension');
const html = `<!doctype html><html><head><title>Releases</title>
<style>body{font-family:sans-serif;margin:40px;font-size:18px}</style></head><body>
<h2>Releases</h2><p>Latest build: <a id="latest" href="/files/release-2.4.tar.gz">release-2.4.tar.gz</a>
(18 MB)</p><p>Older builds: <a href="/files/release-2.3.tar.gz">release-2.3.tar.gz</a></p></body></html>`;
const server = http.createServer((req, res) => { res.setHeader('Content-Type', 'text/html'); res.end(html); });
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanth-shot-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: false, userDataDir: profile, defaultViewport: null,
  ignoreDefaultArgs: ['--disable-extensions', '--enable-automation'],
  // --test-type hides the bar that warns of --no-sandbox (needed as root).
  args: ['--no-sandbox', '--test-type', `--load-extension=${extension}`, `--disable-extensions-except=${extension}`,
    '--window-position=0,0', '--window-size=900,600', '--no-first-run', '--disable-gpu',
    '--disable-background-networking', '--disable-component-update', '--no-pings',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'],
});
try {
  const [page] = await browser.pages();
  await page.goto(`http://127.0.0.1:${server.address().port}/releases.html`);
  await new Promise((r) => setTimeout(r, 1000));
  const box = await (await page.$('#latest')).boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await new Promise((r) => setTimeout(r, 1500));
  execFileSync('import', ['-window', 'root', '-crop', '900x600+0+0', out]);
  console.log(`saved ${out}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
