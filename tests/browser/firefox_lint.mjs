// Lints the Firefox package of the extension with web-ext: errors fail the test, warnings are
// printed. Usage: node firefox_lint.mjs orvanth-firefox.xpi
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import webExt from 'web-ext';

const xpi = process.argv[2];
if (!xpi || !fs.existsSync(xpi)) {
  console.error(`no Firefox package at ${xpi}`);
  process.exit(1);
}
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanth-xpi-'));
try {
  // web-ext lints a folder; the package is unpacked exactly as Firefox would read it.
  execFileSync('python3', ['-m', 'zipfile', '-e', xpi, folder]);
  // The package's own manifest: Firefox's background form, the fixed id, no Chromium key.
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  const problems = [];
  if (manifest.key !== undefined) problems.push('the Chromium key is in the Firefox manifest');
  if (manifest.browser_specific_settings?.gecko?.id !== 'orvanth@pelldrom.net') problems.push('wrong gecko id');
  if (JSON.stringify(manifest.background) !== JSON.stringify({ scripts: ['background.js'] })) {
    problems.push(`background is ${JSON.stringify(manifest.background)}`);
  }
  if (!fs.existsSync(path.join(folder, 'background.js'))) problems.push('background.js is missing');
  for (const p of problems) console.log(`error: ${p}`);
  const result = await webExt.cmd.lint(
    { sourceDir: folder, output: 'json', selfHosted: false, boring: true, warningsAsErrors: false },
    { shouldExitProgram: false });
  for (const w of result.warnings) console.log(`warning: ${w.code}: ${w.message} (${w.file || ''})`);
  for (const e of result.errors) console.log(`error: ${e.code}: ${e.message} (${e.file || ''})`);
  console.log(`web-ext lint: ${result.errors.length} errors, ${result.warnings.length} warnings`);
  process.exitCode = result.errors.length === 0 && problems.length === 0 ? 0 : 1;
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
