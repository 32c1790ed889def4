'use strict';
// Times ion-js on one datastore document: loadAll of its text and of its
// binary form, and dumpPrettyText of the values loaded. Prints seconds per
// run (the best of several) as JSON:
//   XQ_ION_JS_DIR=<dir> node dsbench.js <doc.ion> <doc.10n> <runs>
const fs = require('fs');
const path = require('path');
const ion = require(path.join(process.env.XQ_ION_JS_DIR, 'node_modules', 'ion-js'));

function best(runs, fn) {
  let min = Infinity;
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    if (s < min) min = s;
  }
  return min;
}

const text = fs.readFileSync(process.argv[2]);
const binary = fs.readFileSync(process.argv[3]);
const runs = Number(process.argv[4] || 3);
const values = ion.loadAll(text);
const result = {
  loadText: best(runs, () => ion.loadAll(text)),
  loadBinary: best(runs, () => ion.loadAll(binary)),
  dumpPretty: best(runs, () => ion.dumpPrettyText(...values)),
};
process.stdout.write(JSON.stringify(result) + '\n');
