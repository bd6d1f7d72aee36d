// The JavaScript peer's side of bench_convert_peer.sh: parses every book
// named on the command line with usfm-js, in one process, and prints the
// number of chapters it found.
'use strict';
const fs = require('fs');
const usfm = require('usfm-js');
let chapters = 0;
for (const f of process.argv.slice(2)) {
  const json = usfm.toJSON(fs.readFileSync(f, 'utf8'));
  chapters += Object.keys(json.chapters).length;
}
console.log(chapters + ' chapters');
