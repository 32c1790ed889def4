'use strict';
// Times ion-js on one datastore document: loadAll of its text and of its
// binary form, and dumpPrettyText of the values loaded. Prints seconds per
// run (the best of several), and processor seconds, as JSON:
//   XQ_ION_JS_DIR=<dir> node dsbench.js <doc.ion> <doc.10n> <runs>
const fs = require('fs');
const path = require('path');
const ion = require(path.join(process.env.XQ_ION_JS_DIR, 'node_modules', 'ion-js'));

// The best wall time of the runs, and the best processor time (user and
// system, every thread of the process), in seconds.
function best(runs, fn) {
  let min = Infinity;
  let minCpu = Infinity;
  for (let i = 0; i < runs; i++) {
    const c0 = process.cpuUsage();
    const t0 = process.hrtime.bigint();
    fn();
    const s = Number(process.hrtime.bigint() - t0) / 1e9;
    const c = process.cpuUsage(c0);
    if (s < min) min = s;
    if ((c.user + c.system) / 1e6 < minCpu) minCpu = (c.user + c.system) / 1e6;
  }
  return [min, minCpu];
}

const text = fs.readFileSync(process.argv[2]);
const binary = fs.readFileSync(process.argv[3]);
const runs = Number(process.argv[4] || 3);
const values = ion.loadAll(text);
const [loadText, loadTextCpu] = best(runs, () => ion.loadAll(text));
const [loadBinary, loadBinaryCpu] = best(runs, () => ion.loadAll(binary));
const [dumpPretty, dumpPrettyCpu] = best(runs, () => ion.dumpPrettyText(...values));
const result = {loadText, loadBinary, dumpPretty, loadTextCpu, loadBinaryCpu, dumpPrettyCpu};
process.stdout.write(JSON.stringify(result) + '\n');
