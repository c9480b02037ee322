// Times d88cut's WebAssembly build in Node on D88 files held in memory, as
// the page's worker holds a file it was given: for each file, the median
// of RUNS runs (default 5) of the program's main, each in a new instance,
// the file written into its memory file system before the clock starts.
// Usage: node bench/wasm_bench.js BUILD_WEB_TOOL_DIR FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [toolDir, ...files] = process.argv.slice(2);
const runs = Number(process.env.RUNS || 5);
// The module is built for the page's worker: Node passes for one.
globalThis.self = globalThis;
globalThis.importScripts = () => {};
globalThis.location = { href: 'file:///' };
vm.runInThisContext(fs.readFileSync(path.join(toolDir, 'd88cut.js'), 'utf8'));

async function once(bytes) {
  const module = await globalThis.createD88cut({ print: () => {}, printErr: () => {} });
  module.FS.mkdir('/in');
  module.FS.writeFile('/in/input.d88', bytes, { canOwn: true });
  module.FS.mkdir('/out');
  module.FS.chdir('/out');
  const start = process.hrtime.bigint();
  try {
    module.callMain(['/in/input.d88']);
  } catch (e) {
    if (!(e && e.name === 'ExitStatus')) throw e;
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  return { ms, written: module.FS.readdir('/out').length - 2 };
}

(async () => {
  for (const file of files) {
    // In pieces: a file past 2 GiB is more than one read gives.
    const bytes = new Uint8Array(fs.statSync(file).size);
    const fd = fs.openSync(file, 'r');
    for (let at = 0; at < bytes.length;) {
      at += fs.readSync(fd, bytes, at, Math.min(1 << 30, bytes.length - at), at);
    }
    fs.closeSync(fd);
    const times = [];
    let written = 0;
    for (let i = 0; i < runs; ++i) {
      const r = await once(bytes);
      times.push(r.ms);
      written = r.written;
    }
    times.sort((a, b) => a - b);
    console.log(`${path.basename(file)} ${times[Math.floor(times.length / 2)].toFixed(1)} ms ` +
                `(${written} files)`);
  }
})();
