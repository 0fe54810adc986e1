// SPDX-License-Identifier: MIT
// Where the tests find the repository's samples, the shared corpus and the
// command-line tool; under CI=true a missing corpus or tool fails instead
// of skipping.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const SAMPLES = path.join(ROOT, 'samples');
export const CI = process.env.CI === 'true';

export function corpusDir() {
  const dir = process.env.FAXCODEC_CORPUS_DIR || path.resolve(ROOT, '../shared/corpus');
  return fs.existsSync(path.join(dir, 'MANIFEST.tsv')) ? dir : null;
}

export function cliPath() {
  const found = [process.env.FAXCODEC_CLI, path.join(ROOT, 'build/default/tools/faxcodec'),
    path.join(ROOT, 'build/cli/tools/faxcodec')].filter(Boolean).find((p) => fs.existsSync(p));
  return found ?? null;
}

// Skips a test (or fails it under CI) when something it needs is absent.
export function need(t, thing, what) {
  if (thing) return true;
  if (CI) throw new Error(`${what} is missing (CI=true)`);
  t.skip(`${what} is missing`);
  return false;
}

export function runCli(args) {
  return execFileSync(cliPath(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

export function readTsv(file) {
  const [head, ...lines] = fs.readFileSync(file, 'utf8').split('\n').filter((l) => l.length);
  const names = head.split('\t');
  return lines.map((l) => Object.fromEntries(l.split('\t').map((v, i) => [names[i], v])));
}

export function tool(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
