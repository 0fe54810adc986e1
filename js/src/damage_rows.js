// SPDX-License-Identifier: MIT
// Which rows of a page are damaged. The library's report gives the first
// damaged row exactly and the count; a decode limited to the first r rows
// reports the count it met in those rows, so the others are found by
// bisection over such prefix decodes: an interval whose two ends have the
// same count holds no damaged row. A row's damage may be noticed only when
// the next row is read (its EOL is not where the width puts it), so a count
// that grows at r stands for row r - 1 or row r - 2: both are marked, and
// the result says the rows after the first are located to within one row.
// Each damaged row costs about log2(height) prefix decodes; past a budget
// the interval still unresolved is given whole.

const CALL_BUDGET = 512;

function toRanges(rows) {
  const ranges = [];
  for (const r of rows) {
    const last = ranges[ranges.length - 1];
    if (last && last[1] >= r[0]) last[1] = Math.max(last[1], r[1]);
    else ranges.push([r[0], r[1]]);
  }
  return ranges;
}

/**
 * The damaged rows of a decoded page as [first, end) ranges of image rows.
 * `report` is the whole page's; `countReport(r)` decodes the first r rows
 * and returns that decode's report. Rows a damaged page lost (those after
 * the row damage stopped it at) are given as one range to `height` and are
 * left to the caller's height: here only delivered rows are listed, plus
 * the stopping row when it is inside [0, height).
 */
export function locateDamagedRows(report, countReport, height = report.rows) {
  if (report.damagedRows === 0 || !report.firstDamage) {
    report.damageLocated = true;
    return [];
  }
  const first = report.firstDamage.row;
  const found = [];
  let calls = 0;
  let exact = report.damagedRows === 1;
  const count = (r) => {
    ++calls;
    return countReport(r).damagedRows;
  };
  // The delivered rows; a page damage stopped has its stopping row counted
  // but not delivered.
  const delivered = report.rows;
  const search = (lo, hi, cLo, cHi) => {
    if (cHi <= cLo || hi <= lo) return;
    if (cHi - cLo >= hi - lo) return void found.push([Math.max(first, lo - 1), hi]);
    if (calls >= CALL_BUDGET) {
      exact = false;
      return void found.push([lo, hi]);
    }
    const mid = lo + ((hi - lo) >> 1);
    const cMid = count(mid);
    search(lo, mid, cLo, cMid);
    search(mid, hi, cMid, cHi);
  };
  if (first < delivered) {
    found.push([first, first + 1]);
    if (report.damagedRows > 1 && first + 1 < delivered) {
      search(first + 1, delivered, count(first + 1), count(delivered));
    }
  }
  // The row that stopped the page, and the rows after it up to the height
  // asked for (white in the image).
  if (report.stoppedByDamage) {
    const stop = Math.max(first, delivered);
    if (stop < height) found.push([stop, height]);
  }
  report.damageLocated = exact;
  return toRanges(found.sort((a, b) => a[0] - b[0]));
}
