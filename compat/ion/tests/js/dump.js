'use strict';
// Prints the canonical dump of Ion documents (text or binary), one line per
// value: depth|field|annotations|type|value.  With several files, each dump
// follows a line "== <file>".
const fs = require('fs');
const ion = require('ion-js');

function floatBits(v) {
  const b = Buffer.alloc(8);
  b.writeDoubleBE(v);
  return b.toString('hex');
}

function scalar(r, name) {
  switch (name) {
    case 'bool': return String(r.booleanValue());
    case 'int': return r.bigIntValue().toString();
    case 'float': return floatBits(r.numberValue());
    case 'decimal': {
      const d = r.decimalValue();
      return (d.isNegative() ? '-' : '') + d.getCoefficient().toString().replace('-', '') + 'd' + d.getExponent();
    }
    case 'timestamp': return r.timestampValue().toString();
    case 'symbol':
    case 'string': return JSON.stringify(r.stringValue());
    case 'clob':
    case 'blob': return Buffer.from(r.uInt8ArrayValue()).toString('hex');
    default: return '';
  }
}

function dump(r, depth, out) {
  let t;
  while ((t = r.next()) !== null) {
    const field = r.fieldName();
    const head = depth + '|' + (field === null ? '' : JSON.stringify(field)) + '|' +
      r.annotations().map((a) => JSON.stringify(a)).join(',') + '|';
    if (r.isNull()) {
      out.push(head + 'null.' + t.name + '|');
    } else if (t.isContainer) {
      out.push(head + t.name + '|');
      r.stepIn();
      dump(r, depth + 1, out);
      r.stepOut();
    } else {
      out.push(head + t.name + '|' + scalar(r, t.name));
    }
  }
}

function dumpFile(path) {
  const out = [];
  try {
    dump(ion.makeReader(fs.readFileSync(path)), 0, out);
  } catch (e) {
    out.push('error|' + e.message);
  }
  return out;
}

module.exports = { dump, floatBits, scalar };

if (require.main === module) {
  const files = process.argv.slice(2);
  const lines = [];
  for (const f of files) {
    if (files.length > 1) lines.push('== ' + f);
    lines.push(...dumpFile(f));
  }
  process.stdout.write(lines.join('\n') + '\n');
}
