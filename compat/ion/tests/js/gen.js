'use strict';
// Writes seeded random Ion documents with ion-js, each in pretty and compact
// text and in binary, beside the dump of the values written:
//   node gen.js <seed> <count> <dir>   ->  <dir>/<n>.pretty.ion, <n>.compact.ion, <n>.10n, <n>.dump
const fs = require('fs');
const path = require('path');
const ion = require('ion-js');
const { floatBits } = require('./dump.js');

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const NAMES = ['a', 'side1', 'shape', '', 'null', 'true', 'nan', '$12', 'a b', 'é', "it's", 'x\ny', '$ion', 'a$b', '_', 'ÿ€😀'];
const TEXTS = ['', 'plain', 'quote " and \\ backslash', 'line\nbreak\ttab', 'ctl \u0001\u001f\u007f', 'grüße', '日本語', '😀 astral', "'''", '/* not a comment */'];
const FLOATS = [0, -0, 1.5, -2.25, NaN, Infinity, -Infinity, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.1, 1e21, 123456789];
const INTS = [0n, 1n, -1n, 9223372036854775807n, -9223372036854775808n, 9223372036854775808n, -9223372036854775809n,
  123456789012345678901234567890n, 42n];

class Gen {
  constructor(seed) { this.r = rng(seed); }
  int(n) { return Math.floor(this.r() * n); }
  pick(a) { return a[this.int(a.length)]; }
  text() {
    if (this.r() < 0.6) return this.pick(TEXTS);
    let s = '';
    const n = this.int(12);
    for (let i = 0; i < n; i++) s += String.fromCodePoint(this.pick([0x20 + this.int(95), 0xa0 + this.int(0x700), 0x4e00 + this.int(500), 0x1f600 + this.int(50)]));
    return s;
  }
  float() {
    if (this.r() < 0.5) return this.pick(FLOATS);
    const b = Buffer.alloc(8);
    for (let i = 0; i < 8; i++) b[i] = this.int(256);
    const v = b.readDoubleBE(0);
    return Number.isNaN(v) ? 0.5 : v;
  }
  value(depth) {
    const annots = [];
    while (this.r() < 0.2 && annots.length < 3) annots.push(this.pick(NAMES));
    const kinds = ['bool', 'int', 'float', 'decimal', 'timestamp', 'symbol', 'string', 'clob', 'blob', 'null'];
    if (depth < 4) kinds.push('list', 'sexp', 'struct', 'struct');
    const t = this.pick(kinds);
    const v = { t, annots };
    switch (t) {
      case 'bool': v.v = this.r() < 0.5; break;
      case 'int': v.v = this.r() < 0.5 ? this.pick(INTS) : BigInt(this.int(2000000) - 1000000); break;
      case 'float': v.v = this.float(); break;
      case 'decimal': v.v = new ion.Decimal(BigInt(this.int(100000) - 50000), this.int(20) - 10); break;
      case 'timestamp': {
        const p = this.int(5);
        const off = this.pick([0, -480, 330, 60]);
        const secs = this.pick([0, 5, new ion.Decimal('33.079'), new ion.Decimal('7.000')]);
        v.v = new ion.Timestamp(off, 1990 + this.int(40), p >= 1 ? 1 + this.int(12) : null, p >= 2 ? 1 + this.int(28) : null,
          p >= 3 ? this.int(24) : null, p >= 3 ? this.int(60) : null, p >= 4 ? secs : null);
        break;
      }
      case 'symbol': v.v = this.pick(NAMES.concat(['plain_symbol', 'x', 'y'])); break;
      case 'string': v.v = this.text(); break;
      case 'clob': v.v = Uint8Array.from(Buffer.from(this.pick(['', 'abc', 'a"b', 'tab\there']), 'latin1')); break;
      case 'blob': { const n = this.int(9); v.v = Uint8Array.from({ length: n }, () => this.int(256)); break; }
      case 'null': v.nt = this.pick(['null', 'bool', 'int', 'float', 'decimal', 'timestamp', 'symbol', 'string', 'clob', 'blob', 'list', 'sexp', 'struct']); break;
      default: {
        v.kids = [];
        const n = this.int(5);
        for (let i = 0; i < n; i++) {
          const k = this.value(depth + 1);
          if (t === 'struct') k.name = this.pick(NAMES);
          v.kids.push(k);
        }
      }
    }
    return v;
  }
}

const TYPES = { null: ion.IonTypes.NULL, bool: ion.IonTypes.BOOL, int: ion.IonTypes.INT, float: ion.IonTypes.FLOAT,
  decimal: ion.IonTypes.DECIMAL, timestamp: ion.IonTypes.TIMESTAMP, symbol: ion.IonTypes.SYMBOL,
  string: ion.IonTypes.STRING, clob: ion.IonTypes.CLOB, blob: ion.IonTypes.BLOB, list: ion.IonTypes.LIST,
  sexp: ion.IonTypes.SEXP, struct: ion.IonTypes.STRUCT };

function write(w, v) {
  if (v.name !== undefined) w.writeFieldName(v.name);
  if (v.annots.length) w.setAnnotations(v.annots.slice());
  switch (v.t) {
    case 'bool': w.writeBoolean(v.v); break;
    case 'int': w.writeInt(v.v); break;
    case 'float': w.writeFloat64(v.v); break;
    case 'decimal': w.writeDecimal(v.v); break;
    case 'timestamp': w.writeTimestamp(v.v); break;
    case 'symbol': w.writeSymbol(v.v); break;
    case 'string': w.writeString(v.v); break;
    case 'clob': w.writeClob(v.v); break;
    case 'blob': w.writeBlob(v.v); break;
    case 'null': w.writeNull(TYPES[v.nt]); break;
    default:
      w.stepIn(TYPES[v.t]);
      for (const k of v.kids) write(w, k);
      w.stepOut();
  }
}

function dumpValue(v, depth, out) {
  const head = depth + '|' + (v.name === undefined ? '' : JSON.stringify(v.name)) + '|' +
    v.annots.map((a) => JSON.stringify(a)).join(',') + '|';
  switch (v.t) {
    case 'bool': out.push(head + 'bool|' + v.v); break;
    case 'int': out.push(head + 'int|' + v.v.toString()); break;
    case 'float': out.push(head + 'float|' + floatBits(v.v)); break;
    case 'decimal': out.push(head + 'decimal|' + (v.v.isNegative() ? '-' : '') + v.v.getCoefficient().toString().replace('-', '') + 'd' + v.v.getExponent()); break;
    case 'timestamp': out.push(head + 'timestamp|' + v.v.toString()); break;
    case 'symbol': case 'string': out.push(head + v.t + '|' + JSON.stringify(v.v)); break;
    case 'clob': case 'blob': out.push(head + v.t + '|' + Buffer.from(v.v).toString('hex')); break;
    case 'null': out.push(head + 'null.' + v.nt + '|'); break;
    default:
      out.push(head + v.t + '|');
      for (const k of v.kids) dumpValue(k, depth + 1, out);
  }
}

function document(seed) {
  const g = new Gen(seed);
  const values = [];
  const n = 1 + g.int(6);
  for (let i = 0; i < n; i++) values.push(g.value(0));
  return values;
}

function render(values, pretty, binary) {
  const w = binary ? ion.makeBinaryWriter() : pretty ? ion.makePrettyWriter() : ion.makeTextWriter();
  for (const v of values) write(w, v);
  w.close();
  return Buffer.from(w.getBytes());
}

if (require.main === module) {
  const [seed, count, dir] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];
  fs.mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) {
    const values = document(seed * 100003 + i);
    const out = [];
    for (const v of values) dumpValue(v, 0, out);
    fs.writeFileSync(path.join(dir, i + '.pretty.ion'), render(values, true));
    fs.writeFileSync(path.join(dir, i + '.compact.ion'), render(values, false));
    fs.writeFileSync(path.join(dir, i + '.10n'), render(values, false, true));
    fs.writeFileSync(path.join(dir, i + '.dump'), out.join('\n') + '\n');
  }
}
