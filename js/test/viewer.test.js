// SPDX-License-Identifier: MIT
// The viewer page in Debian's Chromium, headless, driven by puppeteer-core
// (no browser is downloaded: it is pointed at /usr/bin/chromium). The page
// and the package are served from the repository by a small static server.
// A three-page TIFF is opened: its pages are listed and the first drawn; a
// Group 4 TIFF with a spoilt strip is opened: the report names the damaged
// rows, and a screenshot shows those rows in the damage colour and the
// others not.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { init, decode, encode } from '../index.js';
import { ROOT, SAMPLES, need } from './support/env.js';
import { crop, writeTiff } from './support/tiff_writer.js';
import { readPng } from './support/png.js';

const CHROMIUM = process.env.FAXCODEC_CHROMIUM || '/usr/bin/chromium';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css' };

let server, browser, puppeteer, base, dir;

before(async () => {
  if (!fs.existsSync(CHROMIUM)) return;
  ({ default: puppeteer } = await import('puppeteer-core'));
  server = http.createServer((req, res) => {
    const file = path.join(ROOT, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(ROOT) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'faxjs-view-'));
});

after(async () => {
  await browser?.close();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// TIFFs of the sample page in Group 4 strips of 100 rows.
async function files() {
  await init();
  const page = decode(fs.readFileSync(path.join(SAMPLES, 'fax-page.g4')));
  const strips = (p) => {
    const out = [];
    for (let y = 0; y < p.height; y += 100) out.push(encode(crop(p, 0, y, p.width, Math.min(100, p.height - y))));
    return out;
  };
  const tiffPage = (p, segments) => ({ width: p.width, height: p.height, compression: 4, rowsPerStrip: 100, segments });
  const small = crop(page, 0, 0, 1000, 700);
  const pages = path.join(dir, 'pages.tif');
  fs.writeFileSync(pages, writeTiff([tiffPage(page, strips(page)), tiffPage(small, strips(small)), tiffPage(page, strips(page))]));
  // Strip 3 (rows 300-399) spoilt in its middle: Group 4 cannot resync, so
  // the strip's rows from the damage on are lost, and marked.
  const segments = strips(page);
  segments[3] = Uint8Array.from(segments[3]);
  segments[3][segments[3].length >> 1] ^= 0xff;
  const damaged = path.join(dir, 'damaged.tif');
  fs.writeFileSync(damaged, writeTiff([tiffPage(page, segments)]));
  return { pages, damaged };
}

async function open(tab, file) {
  const input = await tab.$('#file');
  await tab.evaluate(() => { document.body.dataset.state = 'loading'; });
  await input.uploadFile(file);
  await tab.waitForFunction(() => ['shown', 'error'].includes(document.body.dataset.state), { timeout: 20000 });
}

test('the viewer shows a TIFF and marks a damaged file\'s rows', async (t) => {
  if (!need(t, fs.existsSync(CHROMIUM) && browser, `Chromium at ${CHROMIUM}`)) return;
  const { pages, damaged } = await files();
  const tab = await browser.newPage();
  const problems = [];
  tab.on('pageerror', (e) => problems.push(e.message));
  await tab.setViewport({ width: 1400, height: 1000 });
  await tab.goto(`${base}/web/index.html`);
  await tab.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 20000 });

  await open(tab, pages);
  const shown = await tab.evaluate(() => ({
    state: document.body.dataset.state,
    thumbs: document.querySelectorAll('#strip canvas').length,
    title: document.querySelector('#report h2')?.textContent,
    damaged: document.querySelector('#report').dataset.damagedRows,
    size: [document.getElementById('canvas').width, document.getElementById('canvas').height],
  }));
  assert.deepEqual(shown, { state: 'shown', thumbs: 3, title: 'pages.tif: page 1 of 3', damaged: '0', size: [1728, 2292] });
  // The second page from the strip.
  await tab.click('#strip canvas:nth-child(2)');
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('canvas').width, document.querySelector('#report h2').textContent]),
    [1000, 'pages.tif: page 2 of 3']);

  await open(tab, damaged);
  const report = await tab.evaluate(() => ({
    damaged: Number(document.querySelector('#report').dataset.damagedRows),
    ranges: JSON.parse(document.querySelector('#report').dataset.ranges),
    text: document.querySelector('#report .damaged')?.textContent ?? '',
  }));
  assert.ok(report.damaged >= 1, JSON.stringify(report));
  assert.equal(report.ranges.length, 1);
  const [first, end] = report.ranges[0];
  assert.ok(first >= 300 && end === 400, `marked rows ${first}-${end}`);
  assert.match(report.text, new RegExp(`${first}-${end - 1}`));

  // The screenshot at fit width: the marked rows are pale red (lost rows
  // are white), the rows of the strip above them are not.
  const box = await (await tab.$('#canvas')).boundingBox();
  const shot = readPng(await tab.screenshot({ type: 'png' }));
  const scale = box.height / 2292;
  const pixelsOfRow = (row) => {
    const y = Math.round(box.y + (row + 0.5) * scale);
    const out = [];
    for (let x = Math.ceil(box.x) + 2; x < box.x + box.width - 2; x += 7) {
      const i = (y * shot.width + x) * 4;
      out.push([shot.rgba[i], shot.rgba[i + 1], shot.rgba[i + 2]]);
    }
    return out;
  };
  const red = ([r, g, b]) => r > 200 && g < 225 && b < 225 && r - g > 30;
  const markedRow = Math.floor((first + end) / 2);
  assert.ok(box.y + end * scale < shot.height, 'the marked rows are on screen');
  assert.ok(pixelsOfRow(markedRow).every(red), `row ${markedRow} is not all in the damage colour`);
  for (const row of [50, 150, 250]) assert.ok(!pixelsOfRow(row).some(red), `row ${row} is marked but not damaged`);
  assert.deepEqual(problems, []);
});
