// What the browser tests start around a browser: a private session bus, nginx serving a page
// that sets a cookie, and the child processes they stop again; and small waiting helpers.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const BUS_NAME = 'net.pelldrom.Orvanth';
export const HOST_NAME = 'net.pelldrom.orvanth';
export const COOKIE = 'orvanth_session=page42';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export async function waitFor(what, probe, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One line of JSON per dialog the application's test harness showed.
export function readLog(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

export function busOwnerPid(env) {
  try {
    const out = execFileSync('gdbus', ['call', '--session', '--timeout', '5', '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method',
      'org.freedesktop.DBus.GetConnectionUnixProcessID', BUS_NAME], { env, stdio: ['ignore', 'pipe', 'ignore'], timeout: 10000 });
    const match = /uint32 (\d+)/.exec(out.toString());
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

// The processes of one test, below its scratch folder.
export class Peers {
  constructor(scratch) {
    this.scratch = scratch;
    this.children = [];
  }

  start(program, argv, env, name) {
    const child = spawn(program, argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    child.stderr.on('data', (d) => process.stderr.write(`[${name}] ${d}`));
    this.children.push(child);
    return child;
  }

  // A dbus-daemon of our own; activation looks into `serviceDirs`. Gives its address.
  async startBus(env, serviceDirs) {
    const folder = path.join(this.scratch, 'bus');
    fs.mkdirSync(folder);
    const config = path.join(folder, 'bus.conf');
    fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${folder}/socket</listen>
${serviceDirs.map((d) => `  <servicedir>${d}</servicedir>`).join('\n')}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
`);
    const daemon = this.start('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address'], env, 'bus');
    let out = '';
    daemon.stdout.on('data', (d) => { out += d; });
    const address = await waitFor('the session bus', () => out.includes('\n') && out.split('\n')[0]);
    return address.trim();
  }

  // nginx on 127.0.0.1 serving `root`; /page.html sets COOKIE. Resolves once it accepts.
  async startNginx(root) {
    const port = await freePort();
    const prefix = path.join(this.scratch, 'nginx');
    for (const d of ['logs', 'temp']) fs.mkdirSync(path.join(prefix, d), { recursive: true });
    const conf = path.join(prefix, 'nginx.conf');
    const t = path.join(prefix, 'temp');
    fs.writeFileSync(conf, `daemon off;
master_process off;
worker_processes 1;
pid ${prefix}/nginx.pid;
error_log ${prefix}/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log ${prefix}/logs/access.log;
  client_body_temp_path ${t}/body; proxy_temp_path ${t}/proxy; fastcgi_temp_path ${t}/fastcgi;
  uwsgi_temp_path ${t}/uwsgi; scgi_temp_path ${t}/scgi;
  types { text/html html; image/png png; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${port};
    root ${root};
    location = /page.html { add_header Set-Cookie "${COOKIE}; Path=/"; }
    location / { }
  }
}
`);
    this.start('/usr/sbin/nginx', ['-p', `${prefix}/`, '-c', conf, '-e', `${prefix}/logs/error.log`], process.env, 'nginx');
    await waitFor('nginx', () => new Promise((resolve) => {
      const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
      s.on('error', () => resolve(false));
    }));
    return port;
  }

  // The application started by activation is no child of ours: the bus tells its process.
  async stop(env) {
    if (env) {
      const pid = busOwnerPid(env);
      if (pid && pid !== process.pid) try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
    }
    for (const child of this.children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
    await sleep(200);
  }

  kill() {
    for (const child of this.children) if (child.exitCode === null) child.kill('SIGKILL');
  }
}

// The page both browser tests open: a link, an image inside a link and a bare image, with the
// files they point to. Gives the files' bytes by name.
export function writeTestPage(folder, source) {
  fs.mkdirSync(folder);
  const files = {
    'file.bin': crypto.randomBytes(300 * 1024 + 17),
    'linked.bin': crypto.randomBytes(64 * 1024 + 3),
    'pic.png': fs.readFileSync(path.join(source, 'browser/extension/icons/icon-48.png')),
    'bare.png': fs.readFileSync(path.join(source, 'browser/extension/icons/icon-128.png')),
  };
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  fs.writeFileSync(path.join(folder, 'page.html'), `<!doctype html><html><body>
<p><a id="link" href="file.bin">a file</a></p>
<p><a id="wrap" href="linked.bin"><img id="inner" src="pic.png" alt="in a link" width="48" height="48"></a></p>
<p><img id="bare" src="bare.png" alt="bare" width="128" height="128"></p>
</body></html>
`);
  return files;
}

// The application's dialog number `index` (from 1) must show the case's address, the page as
// referer and the page's cookie; with `saveDir`, the confirmed download must equal the file.
export async function checkDialog(c, index, { dialogLog, referer, saveDir, files }) {
  const lines = await waitFor(`${c.name}: the dialog`, () => { const l = readLog(dialogLog); return l.length >= index && l; });
  const got = lines[index - 1];
  check(got.url === c.url, `${c.name}: url ${got.url}, expected ${c.url}`);
  check(got.referer === referer, `${c.name}: referer ${got.referer}, expected ${referer}`);
  check(got.cookie === COOKIE, `${c.name}: cookie "${got.cookie}", expected "${COOKIE}"`);
  check(got.data === '' && got.method === 0, `${c.name}: data/method ${got.data}/${got.method}`);
  if (saveDir) {
    const target = path.join(saveDir, c.file);
    await waitFor(`${c.name}: the download`, () => fs.existsSync(target)
      && fs.statSync(target).size === files[c.file].length && !fs.existsSync(`${target}.tmp`));
    check(Buffer.compare(fs.readFileSync(target), files[c.file]) === 0, `${c.name}: the saved file differs`);
  }
  console.log(`ok: ${c.name}`);
}

// Runs `main`, then closes the browser, stops the peers and removes the scratch folder, and
// exits 0 or 1. A hung step must not keep the run (or leave its peers) past CTest's limit.
export async function runBrowserTest({ main, peers, browser, env, success, timeoutMs = 90000 }) {
  const watchdog = setTimeout(() => {
    console.error('the test took too long');
    browser()?.process()?.kill('SIGKILL');
    peers.kill();
    fs.rmSync(peers.scratch, { recursive: true, force: true });
    process.exit(1);
  }, timeoutMs);
  let status = 0;
  try {
    await main();
    console.log(success);
  } catch (e) {
    console.error(`FAILED: ${e.message}`);
    status = 1;
  } finally {
    if (browser()) await browser().close().catch(() => {});
    await peers.stop(env());
    fs.rmSync(peers.scratch, { recursive: true, force: true });
    clearTimeout(watchdog);
  }
  process.exit(status);
}

// The environment of the application's test harness and the browser: a home of their own, the
// harness recording its dialogs into `dialogLog` and confirming them into `saveDir`.
export function harnessEnv(home, dialogLog, saveDir) {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache'),
    ORVANTH_TEST_DIALOG_LOG: dialogLog, ORVANTH_TEST_SAVE_DIR: saveDir, ORVANTH_TEST_DIALOG_ACCEPT: '1',
    QT_QPA_PLATFORM: 'offscreen' };
  delete env.ORVANTH_HOME;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  return env;
}
