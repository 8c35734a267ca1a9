// The Firefox package of the extension in Debian's firefox-esr (headless, driven over WebDriver
// BiDi), installed as a temporary add-on, with the real native host and the application's test
// harness on a private session bus. A page served by nginx on 127.0.0.1 sets a cookie and shows
// a link, an image inside a link and a bare image. Each is right-clicked, and "Download by
// Orvanth" is chosen in the browser's own context menu (through the browser window's scope,
// which BiDi reaches with --remote-allow-system-access), so the extension gets the click, and
// the activeTab grant, as from a user. The application must show its "Create Task" dialog with
// the address, the page as referer and the page's cookie, and the confirmed download must match
// the served file byte for byte.
//
// Usage: node firefox_extension.mjs --source DIR --xpi FILE --app PATH
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import {
  BUS_NAME, COOKIE, HOST_NAME, Peers, check, checkDialog, harnessEnv, runBrowserTest, waitFor, writeTestPage,
} from './peers.mjs';

const FIREFOX = '/usr/bin/firefox-esr';
const EXTENSION_ID = 'orvanth@pelldrom.net';
const MENU_TITLE = 'Download by Orvanth';

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

if (!fs.existsSync(FIREFOX)) {
  console.log(`${FIREFOX} is not installed: skipped`);
  process.exit(77);
}

let browser = null;
let runEnv = null;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanth-firefox-'));
const peers = new Peers(scratch);

// Runs `body` (a function's source) in the browser window's own scope and gives its value.
async function inBrowserWindow(body) {
  const tree = await browser.connection.send('browsingContext.getTree', { 'moz:scope': 'chrome' });
  const window = tree.result.contexts.find((c) => c.url === 'chrome://browser/content/browser.xhtml');
  check(window, 'no browser window in the chrome scope (is --remote-allow-system-access honoured?)');
  const { result } = await browser.connection.send('script.callFunction', {
    functionDeclaration: body, target: { context: window.context }, awaitPromise: true,
  });
  if (result.type === 'exception') throw new Error(`in the browser window: ${result.exceptionDetails.text}`);
  return result.result.value;
}

// Picks our entry in the context menu that a right-click opened; gives the entries seen when
// it is missing.
const CHOOSE_ENTRY = `async () => {
  const menu = document.getElementById('contentAreaContextMenu');
  for (let i = 0; i < 100 && menu.state !== 'open'; i++) await new Promise((r) => setTimeout(r, 50));
  if (menu.state !== 'open') return 'the context menu did not open';
  const entries = [...menu.querySelectorAll('menuitem')].filter((m) => !m.hidden);
  const ours = entries.find((m) => m.label === ${JSON.stringify(MENU_TITLE)});
  if (!ours) {
    menu.hidePopup();
    return 'no entry "${MENU_TITLE}" among: ' + entries.map((m) => m.label).join(' | ');
  }
  menu.activateItem(ours);
  for (let i = 0; i < 100 && menu.state !== 'closed'; i++) await new Promise((r) => setTimeout(r, 50));
  return 'chosen';
}`;

async function main() {
  check(args.app && args.xpi && args.source, 'usage: firefox_extension.mjs --source DIR --xpi FILE --app PATH');
  const home = path.join(scratch, 'home');
  const dataHome = path.join(home, '.local', 'share');
  const saveDir = path.join(scratch, 'saved');
  const dialogLog = path.join(scratch, 'dialogs.jsonl');
  for (const d of [dataHome, saveDir]) fs.mkdirSync(d, { recursive: true });

  const www = path.join(scratch, 'www');
  const files = writeTestPage(www, args.source);
  const port = await peers.startNginx(www);
  const base = `http://127.0.0.1:${port}/`;

  // Firefox reads the host manifests of $HOME/.mozilla, which the application writes at start.
  const env = harnessEnv(home, dialogLog, saveDir);
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  env.DBUS_SESSION_BUS_ADDRESS = await peers.startBus(env, [path.join(dataHome, 'dbus-1', 'services')]);
  runEnv = env;
  peers.start(args.app, [], env, 'app');
  execFileSync('gdbus', ['wait', '--session', '--timeout', '20', BUS_NAME], { env });
  const hostManifest = path.join(home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
  await waitFor('the Firefox host manifest', () => fs.existsSync(hostManifest));
  const manifest = JSON.parse(fs.readFileSync(hostManifest, 'utf8'));
  check(JSON.stringify(manifest.allowed_extensions) === JSON.stringify([EXTENSION_ID]),
    `the host manifest allows ${JSON.stringify(manifest.allowed_extensions)}`);

  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    env,
    args: ['--remote-allow-system-access'],
    extraPrefsFirefox: {
      'remote.experimental.enabled': true,
      // Nothing but the loopback page: no captive-portal or connectivity probes.
      'network.captive-portal-service.enabled': false,
      'network.connectivity-service.enabled': false,
    },
  });
  const installed = await browser.installExtension(path.resolve(args.xpi));
  check(installed === EXTENSION_ID, `installed as ${installed}`);
  const page = await browser.newPage();
  await page.goto(`${base}page.html`);
  const pageCookie = await page.evaluate(() => document.cookie);
  check(pageCookie === COOKIE, `the page did not set its cookie: "${pageCookie}"`);
  const pageUrl = page.url();

  const cases = [
    { name: 'link', selector: '#link', url: `${base}file.bin`, file: 'file.bin' },
    { name: 'image in a link', selector: '#inner', url: `${base}linked.bin`, file: 'linked.bin' },
    { name: 'bare image', selector: '#bare', url: `${base}bare.png`, file: 'bare.png' },
  ];
  let index = 0;
  for (const c of cases) {
    await page.click(c.selector, { button: 'right' });
    const chosen = await inBrowserWindow(CHOOSE_ENTRY);
    check(chosen === 'chosen', `${c.name}: ${chosen}`);
    index += 1;
    await checkDialog(c, index, { dialogLog, referer: pageUrl, saveDir, files });
  }
}

await runBrowserTest({
  main, peers, browser: () => browser, env: () => runEnv,
  success: 'the Firefox extension reached the application for a link, an image in a link and a bare image',
  timeoutMs: 100000,
});
