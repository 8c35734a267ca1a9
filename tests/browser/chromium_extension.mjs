// The extension in a real Chromium (headless, Debian's build) with the real native host on a
// private session bus. A page served by nginx on 127.0.0.1 sets a cookie and shows a link, an
// image inside a link and a bare image; the extension's menu handler is called with the menu
// info the browser would give for each, and the application must receive the address, the page
// as referer and the page's cookie. With the application's test harness built, its dialog log
// is checked and the confirmed download must match the served file byte for byte; without it a
// recording stand-in, started by D-Bus activation, takes the application's place.
//
// Usage: node chromium_extension.mjs --source DIR --host PATH --recorder PATH [--app PATH]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import {
  BUS_NAME, COOKIE, HOST_NAME, Peers, check, checkDialog, harnessEnv, readLog, runBrowserTest, waitFor, writeTestPage,
} from './peers.mjs';

const CHROMIUM = '/usr/bin/chromium';
const EXTENSION_ID = 'pplgmaaekpenbcdhihlcjmieemmdphfb';
const MENU_ID = 'orvanth-download';
// The browser's own background traffic stays off, and no name but the loopback address resolves.
const LOOPBACK_ONLY = ['--disable-background-networking', '--disable-component-update', '--no-pings',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'];

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

if (!fs.existsSync(CHROMIUM)) {
  console.log(`${CHROMIUM} is not installed: skipped`);
  process.exit(77);
}

let browser = null;
let runEnv = null;  // the environment with our bus, for the clean-up
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanth-chromium-'));
const peers = new Peers(scratch);

async function main() {
  const home = path.join(scratch, 'home');
  const dataHome = path.join(home, '.local', 'share');
  const dataFolder = path.join(dataHome, 'orvanth');
  const profile = path.join(home, '.config', 'chromium');
  const saveDir = path.join(scratch, 'saved');
  const dialogLog = path.join(scratch, 'dialogs.jsonl');
  const services = path.join(scratch, 'services');
  for (const d of [dataHome, profile, saveDir, services]) fs.mkdirSync(d, { recursive: true });

  // The page and its files.
  const www = path.join(scratch, 'www');
  const files = writeTestPage(www, args.source);
  const port = await peers.startNginx(www);
  const base = `http://127.0.0.1:${port}/`;

  const env = harnessEnv(home, dialogLog, saveDir);
  env.DBUS_SESSION_BUS_ADDRESS = await peers.startBus(env, [services, path.join(dataHome, 'dbus-1', 'services')]);
  runEnv = env;

  const harness = args.app;
  const withApplication = Boolean(harness);
  let extensionDir;
  if (withApplication) {
    // The application writes the host manifest and the extension's files at its start.
    peers.start(harness, [], env, 'app');
    execFileSync('gdbus', ['wait', '--session', '--timeout', '20', BUS_NAME], { env });
    extensionDir = path.join(dataFolder, 'Config', 'browser-extension');
    await waitFor('the extension files', () => fs.existsSync(path.join(extensionDir, 'manifest.json')));
  } else {
    console.log('no application test harness in this build: a recording stand-in takes its place');
    fs.writeFileSync(path.join(services, `${BUS_NAME}.service`),
      `[D-BUS Service]\nName=${BUS_NAME}\nExec=${args.recorder}\n`);
    const hosts = path.join(profile, 'NativeMessagingHosts');
    fs.mkdirSync(hosts, { recursive: true });
    fs.writeFileSync(path.join(hosts, `${HOST_NAME}.json`), JSON.stringify({
      name: HOST_NAME, description: 'Orvanth', path: args.host, type: 'stdio',
      allowed_origins: [`chrome-extension://${EXTENSION_ID}/`] }, null, 2));
    extensionDir = path.join(args.source, 'browser', 'extension');
  }
  const hostManifest = path.join(profile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
  await waitFor('the native host manifest', () => fs.existsSync(hostManifest));
  check(JSON.parse(fs.readFileSync(hostManifest, 'utf8')).allowed_origins.includes(`chrome-extension://${EXTENSION_ID}/`),
    'the host manifest does not allow the extension');

  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir: profile,
    env,
    ignoreDefaultArgs: ['--disable-extensions'],
    args: ['--no-sandbox', `--load-extension=${extensionDir}`, `--disable-extensions-except=${extensionDir}`,
      '--no-first-run', ...LOOPBACK_ONLY],
  });
  const page = await browser.newPage();
  await page.goto(`${base}page.html`);
  const pageCookie = await page.evaluate(() => document.cookie);
  check(pageCookie === COOKIE, `the page did not set its cookie: "${pageCookie}"`);

  const workerTarget = await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(`chrome-extension://${EXTENSION_ID}/`), { timeout: 20000 });
  const worker = await workerTarget.worker();

  // The menu click grants activeTab to the extension; headless has no menu to click, so the
  // extension's action, which grants it the same way, stands for the user's gesture.
  const session = await browser.target().createCDPSession();
  const { targetInfos } = await session.send('Target.getTargets', { filter: [{ type: 'tab' }] });
  const tab = targetInfos.find((t) => t.url.startsWith(base));
  check(tab, 'no tab for the page');
  await session.send('Extensions.triggerAction', { id: EXTENSION_ID, targetId: tab.targetId });

  const dom = await page.evaluate(() => ({
    link: document.getElementById('link').href,
    wrap: document.getElementById('wrap').href,
    inner: document.getElementById('inner').src,
    bare: document.getElementById('bare').src,
    page: location.href,
  }));
  const cases = [
    { name: 'link', info: { linkUrl: dom.link }, url: dom.link, file: 'file.bin' },
    { name: 'image in a link', info: { mediaType: 'image', srcUrl: dom.inner, linkUrl: dom.wrap }, url: dom.wrap, file: 'linked.bin' },
    { name: 'bare image', info: { mediaType: 'image', srcUrl: dom.bare }, url: dom.bare, file: 'bare.png' },
  ];
  const callMenu = (info) => worker.evaluate(async (menuInfo) => {
    const [activeTab] = await chrome.tabs.query({ active: true, lastFocusedWindow: true });
    return self.orvanthOnMenu(menuInfo, activeTab);
  }, { menuItemId: MENU_ID, pageUrl: dom.page, frameId: 0, editable: false, ...info });

  let index = 0;
  for (const c of cases) {
    const answer = await callMenu(c.info);
    check(answer && answer.ok === true, `${c.name}: the extension got ${JSON.stringify(answer)}`);
    index += 1;
    await checkDialog(c, index, { dialogLog, referer: dom.page, saveDir: withApplication && saveDir, files });
  }

  // An address the host refuses: the user is told, and nothing reaches the application.
  const refused = await callMenu({ linkUrl: 'javascript:alert(1)' });
  check(refused.ok === false && /http, https and ftp/.test(refused.error), `javascript link: ${JSON.stringify(refused)}`);
  const notices = () => worker.evaluate(async () => Object.keys(await chrome.notifications.getAll()).length);
  check(await notices() === 1, 'no notice for a refused address');
  check(readLog(dialogLog).length === cases.length, 'a refused address reached the application');
  console.log('ok: refused address');

  // No host installed: the browser cannot start it, and the user is told.
  fs.renameSync(hostManifest, `${hostManifest}.off`);
  const unreachable = await callMenu({ linkUrl: dom.link });
  check(unreachable.ok === false, `without the host: ${JSON.stringify(unreachable)}`);
  check(await notices() === 2, 'no notice when the host is missing');
  console.log('ok: host missing');
}

await runBrowserTest({
  main, peers, browser: () => browser, env: () => runEnv,
  success: 'the extension reached the application for a link, an image in a link and a bare image',
});
