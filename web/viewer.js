// SPDX-License-Identifier: MIT
// The viewer page: a fax file opened or dropped, every page drawn with its
// damaged rows marked, the report beside it, a page strip, PNG download.
// Everything runs here, from the files alone: the codec is the faxcodec
// package's WebAssembly module, with its bytes embedded.
import { init, decode, readTiff, toImageData } from '../js/index.js';

const $ = (id) => document.getElementById(id);
// Damaged rows: black in dark red, white in pale red.
const MARKS = { damagedBlack: [176, 0, 0, 255], damagedWhite: [255, 190, 190, 255] };
const state = { name: '', bytes: null, pages: [], current: 0, fit: true };

function isTiff(b) {
  return b.length >= 4 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42) || (b[0] === 0x4d && b[1] === 0x4d && b[3] === 42));
}

function rawOptions() {
  const o = { damage: $('damage').value };
  if ($('coding').value) o.coding = $('coding').value;
  if ($('width').value) o.width = Number($('width').value);
  if ($('order').value) o.lsb = $('order').value === 'lsb';
  return o;
}

function draw(canvas, page) {
  canvas.width = page.width;
  canvas.height = page.height;
  canvas.getContext('2d').putImageData(toImageData(page, { ...MARKS, damaged: page.report.damagedRanges }), 0, 0);
}

function text(tag, content, cls) {
  const e = document.createElement(tag);
  e.textContent = content;
  if (cls) e.className = cls;
  return e;
}

function showReport(page) {
  const r = page.report;
  const box = $('report');
  box.replaceChildren(text('h2', `${state.name}: page ${state.current + 1} of ${state.pages.length}`));
  const dl = document.createElement('dl');
  const rows = [
    ['size', `${page.width} x ${page.height}`],
    ['coding', `${page.coding ?? page.options?.coding}${(page.lsb ?? page.options?.lsb) ? ', LSB first' : ''}`],
    ['rows decoded', String(r.rows)],
    ['damaged rows', String(r.damagedRows)],
  ];
  if (page.resolution?.x) rows.push(['resolution', `${page.resolution.x} x ${page.resolution.y} per ${page.resolution.unit}`]);
  if (r.endMarker) rows.push(['end', r.endMarker]);
  if (r.firstDamage) rows.push(['first damage', `row ${r.firstDamage.row}, ${r.firstDamage.kind}, byte ${r.firstDamage.byte}`]);
  if (page.probe) rows.push(['probe', page.probe.message]);
  for (const [k, v] of rows) dl.append(text('dt', k), text('dd', v));
  box.append(dl);
  const ranges = r.damagedRanges.map(([a, b]) => (b - a > 1 ? `${a}-${b - 1}` : `${a}`)).join(', ');
  box.append(text('p', r.damagedRows ? `Damaged rows (marked red): ${ranges}` : 'No damage.', r.damagedRows ? 'damaged' : ''));
  box.dataset.damagedRows = String(r.damagedRows);
  box.dataset.ranges = JSON.stringify(r.damagedRanges);
}

function showPage(i) {
  state.current = i;
  const page = state.pages[i];
  draw($('canvas'), page);
  showReport(page);
  document.querySelectorAll('#strip canvas').forEach((c, k) => c.classList.toggle('current', k === i));
  $('png').disabled = false;
  document.body.dataset.state = 'shown';
}

function showStrip() {
  const strip = $('strip');
  strip.replaceChildren();
  state.pages.forEach((page, i) => {
    const c = document.createElement('canvas');
    draw(c, page);
    c.title = `page ${i + 1}`;
    c.addEventListener('click', () => showPage(i));
    strip.append(c);
  });
}

function fail(error) {
  $('report').replaceChildren(text('p', error.message, 'error'));
  document.body.dataset.state = 'error';
}

function openBytes(name, bytes) {
  state.name = name;
  state.bytes = bytes;
  try {
    const tiff = isTiff(bytes);
    $('raw').hidden = tiff;
    state.pages = tiff ? readTiff(bytes, { damage: 'resync' }) : [decode(bytes, rawOptions())];
    showStrip();
    showPage(0);
  } catch (e) {
    fail(e);
  }
}

async function openFile(file) {
  openBytes(file.name, new Uint8Array(await file.arrayBuffer()));
}

function setFit(fit) {
  state.fit = fit;
  $('view').classList.toggle('fit', fit);
  $('zoom').textContent = fit ? '1:1' : 'Fit width';
}

await init();
setFit(true);
$('file').addEventListener('change', (e) => e.target.files[0] && openFile(e.target.files[0]));
$('zoom').addEventListener('click', () => setFit(!state.fit));
$('raw').addEventListener('submit', (e) => {
  e.preventDefault();
  if (state.bytes) openBytes(state.name, state.bytes);
});
$('png').addEventListener('click', () => {
  $('canvas').toBlob((blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${state.name.replace(/\.[^.]*$/, '')}-page${state.current + 1}.png`;
    a.click();
    URL.revokeObjectURL(a.href);
  }, 'image/png');
});
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});
document.body.dataset.state = 'ready';
