'use strict';
// Writes the binary form of Ion documents with ion-js:
//   node tobinary.js <in.ion> <out.10n> [<in.ion> <out.10n> ...]
const fs = require('fs');
const ion = require('ion-js');

for (let i = 2; i + 1 < process.argv.length; i += 2) {
  const writer = ion.makeBinaryWriter();
  writer.writeValues(ion.makeReader(fs.readFileSync(process.argv[i])));
  writer.close();
  fs.writeFileSync(process.argv[i + 1], writer.getBytes());
}
