// What the browser tests start around a browser: a private session bus, nginx serving a page
// that sets a cookie, and the child processes they stop again; and small waiting helpers.
import { execFileSync, spawn } from 'node:child_process';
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
