'use strict';
// Times ion-js on one document (text or binary) after loading: reading it
// while reading every scalar, and writing the same values compact and pretty.
// Prints seconds per run (the best of several) and processor seconds (user
// and system, every thread of the process; the best of several) as JSON.
const fs = require('fs');
const ion = require('ion-js');

function walk(r, events) {
  let t;
  while ((t = r.next()) !== null) {
    const field = r.fieldName();
    if (events && field !== null) events.push(['f', field]);
    const annots = r.annotations();
    if (events && annots.length) events.push(['a', annots]);
    if (t.isContainer) {
      if (events) events.push(['[', t]);
      r.stepIn();
      walk(r, events);
      r.stepOut();
      if (events) events.push([']']);
    } else {
      const v = r.value();
      if (events) events.push([t.name, v]);
    }
  }
}

function replay(w, events) {
  for (const e of events) {
    switch (e[0]) {
      case 'f': w.writeFieldName(e[1]); break;
      case 'a': w.setAnnotations(e[1]); break;
      case '[': w.stepIn(e[1]); break;
      case ']': w.stepOut(); break;
      case 'int': w.writeInt(e[1]); break;
      case 'float': w.writeFloat64(e[1]); break;
      case 'string': w.writeString(e[1]); break;
      case 'bool': w.writeBoolean(e[1]); break;
      default: throw new Error('unexpected ' + e[0]);
    }
  }
  w.close();
  return w.getBytes().length;
}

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
const runs = Number(process.argv[3] || 3);
const result = {};
[result.read, result.readCpu] = best(runs, () => walk(ion.makeReader(text), null));
// "read" as the fourth argument times reading only.
if (process.argv[4] !== 'read') {
  const events = [];
  walk(ion.makeReader(text), events);
  [result.compact, result.compactCpu] = best(runs, () => replay(ion.makeTextWriter(), events));
  [result.pretty, result.prettyCpu] = best(runs, () => replay(ion.makePrettyWriter(), events));
}
process.stdout.write(JSON.stringify(result) + '\n');
