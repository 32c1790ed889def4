'use strict';
// Writes seeded random datastore documents with ion-js: annotated top-level
// values made of the types a datastore holds (structs, lists, strings, ints,
// floats, bools), struct fields unique and in bytewise order, one annotation
// per top-level value and none inside. Each document in pretty text and in
// binary, beside ion-js's dump of it:
//   XQ_ION_JS_DIR=<dir> node dsgen.js <seed> <count> <outdir>
//     -> <outdir>/<n>.ion, <n>.10n, <n>.dump
// With a size instead of a count ("--bytes <n>") one larger document is
// written as <outdir>/big.ion and big.10n.
const fs = require('fs');
const path = require('path');
const jsdir = process.env.XQ_ION_JS_DIR;
const ion = require(path.join(jsdir, 'node_modules', 'ion-js'));
const { dump } = require(path.join(jsdir, 'dump.js'));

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

const NAMES = ['a', 'side1', 'shape', '', 'null', 'true', 'nan', 'a b', 'é', "it's", 'x\ny', 'a$b', '_', '1a',
  'ÿ€😀', 'grüße', '日本'];
const TEXTS = ['', 'plain', 'quote " and \\ backslash', 'line\nbreak\ttab', 'grüße', '日本語', '😀 astral', "'''"];
const FLOATS = [0, -0, 1.5, -2.25, NaN, Infinity, -Infinity, 5e-324, 1.7976931348623157e308, 0.1, 1e21];
const INTS = [0n, 1n, -1n, 9223372036854775807n, -9223372036854775808n, 42n];

class Gen {
  constructor(seed) { this.r = rng(seed); }
  int(n) { return Math.floor(this.r() * n); }
  pick(a) { return a[this.int(a.length)]; }
  text() {
    if (this.r() < 0.5) return this.pick(TEXTS);
    let s = '';
    const n = this.int(16);
    for (let i = 0; i < n; i++) s += String.fromCodePoint(this.pick([0x20 + this.int(95), 0xa0 + this.int(0x700), 0x4e00 + this.int(500), 0x1f600 + this.int(50)]));
    return s;
  }
  keys(n) {
    const set = new Set();
    while (set.size < n) set.add(this.r() < 0.5 ? this.pick(NAMES) : this.text());
    return [...set].sort((x, y) => Buffer.compare(Buffer.from(x), Buffer.from(y)));
  }
  value(w, depth) {
    const kinds = ['bool', 'int', 'float', 'string'];
    if (depth < 5) kinds.push('list', 'struct', 'struct');
    switch (this.pick(kinds)) {
      case 'bool': w.writeBoolean(this.r() < 0.5); break;
      case 'int': w.writeInt(this.r() < 0.5 ? this.pick(INTS) : BigInt(this.int(2000000) - 1000000)); break;
      case 'float': w.writeFloat64(this.r() < 0.5 ? this.pick(FLOATS) : (this.r() - 0.5) * 10 ** this.int(30)); break;
      case 'string': w.writeString(this.text()); break;
      case 'list': {
        w.stepIn(ion.IonTypes.LIST);
        const n = this.int(5);
        for (let i = 0; i < n; i++) this.value(w, depth + 1);
        w.stepOut();
        break;
      }
      default: {
        w.stepIn(ion.IonTypes.STRUCT);
        for (const k of this.keys(this.int(5))) {
          w.writeFieldName(k);
          this.value(w, depth + 1);
        }
        w.stepOut();
      }
    }
  }
  document(w, count) {
    for (const k of this.keys(count)) {
      w.setAnnotations([k]);
      this.value(w, 0);
    }
  }
}

function writeBoth(base, fill) {
  const text = ion.makePrettyWriter();
  fill(text);
  text.close();
  const bytes = text.getBytes();
  fs.writeFileSync(base + '.ion', bytes);
  const bin = ion.makeBinaryWriter();
  bin.writeValues(ion.makeReader(bytes));
  bin.close();
  fs.writeFileSync(base + '.10n', bin.getBytes());
  return bytes;
}

const seed = Number(process.argv[2]);
const out = process.argv[4];
if (process.argv[3] === '--bytes') {
  const target = Number(process.argv[5]);
  const g = new Gen(seed);
  const dir = process.argv[4];
  writeBoth(path.join(dir, 'big'), (w) => {
    // Records of nested structs and lists until the text reaches the size.
    let n = 0;
    let size = 0;
    while (size < target) {
      w.setAnnotations(['record' + String(n).padStart(8, '0')]);
      w.stepIn(ion.IonTypes.STRUCT);
      w.writeFieldName('active'); w.writeBoolean(n % 2 === 0);
      w.writeFieldName('id'); w.writeInt(n);
      w.writeFieldName('name'); w.writeString('Zoë ' + g.text());
      w.writeFieldName('shape');
      w.stepIn(ion.IonTypes.STRUCT);
      w.writeFieldName('color'); w.writeString(g.pick(['red', 'grün', '青']));
      w.writeFieldName('points');
      w.stepIn(ion.IonTypes.LIST);
      for (let i = 0; i < 6; i++) w.writeFloat64(g.r() * 1000);
      w.stepOut();
      w.writeFieldName('sides'); w.writeInt(3 + g.int(10));
      w.stepOut();
      w.writeFieldName('tags');
      w.stepIn(ion.IonTypes.LIST);
      for (let i = 0; i < 3; i++) w.writeString(g.pick(TEXTS));
      w.stepOut();
      w.stepOut();
      n++;
      size += 330;
    }
  });
} else {
  const count = Number(process.argv[3]);
  for (let i = 0; i < count; i++) {
    const g = new Gen(seed * 1000 + i);
    const bytes = writeBoth(path.join(out, String(i)), (w) => g.document(w, 1 + g.int(4)));
    const lines = [];
    dump(ion.makeReader(bytes), 0, lines);
    fs.writeFileSync(path.join(out, i + '.dump'), lines.join('\n') + '\n');
  }
}
