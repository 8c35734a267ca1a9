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
  const result = await webExt.cmd.lint(
    { sourceDir: folder, output: 'json', selfHosted: false, boring: true, warningsAsErrors: false },
    { shouldExitProgram: false });
  for (const w of result.warnings) console.log(`warning: ${w.code}: ${w.message} (${w.file || ''})`);
  for (const e of result.errors) console.log(`error: ${e.code}: ${e.message} (${e.file || ''})`);
  console.log(`web-ext lint: ${result.errors.length} errors, ${result.warnings.length} warnings`);
  process.exitCode = result.errors.length === 0 ? 0 : 1;
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
