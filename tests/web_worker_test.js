// The programs' worker (web/worker.js) on its own, in Node: each program's
// WebAssembly build as the page holds it, with worker.js, in a context of
// its own, as the page makes the worker; given a file as its bytes, as a
// File read through the big-file device, and as a ZIP entry's held
// blocks, it gives the native programs' lines, files and listing. The
// device's reads are counted: a run reads the images' bytes about once,
// and not the zeros after them.
// Usage: node web_worker_test.js PAGE_DIR WORKER_JS D88CUT D88LS INPUTS_DIR
'use strict';

const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');
const { execFileSync } = require('child_process');

const [pageDir, workerJs, d88cut, d88ls, inputs] = process.argv.slice(2).map((a) => path.resolve(a));

// A File as the worker sees one: sliced, and read at once by
// FileReaderSync, which counts what it reads.
class FakeFile {
  constructor(bytes, start = 0, end = bytes.length) {
    this.bytes = bytes;
    this.start = start;
    this.end = end;
    this.size = end - start;
  }

  slice(from, to) {
    const start = this.start + Math.min(from, this.size);
    return new FakeFile(this.bytes, start, Math.max(start, this.start + Math.min(to, this.size)));
  }
}
let bytesRead = 0;
class FakeReaderSync {
  readAsArrayBuffer(blob) {
    if (!(blob instanceof FakeFile)) return new ArrayBuffer(blob.size);
    bytesRead += blob.size;
    return blob.bytes.slice(blob.start, blob.end).buffer;
  }
}

// One program's worker: its module's text and worker.js run in a context
// whose `self` takes the worker's messages.
function worker(program) {
  const answers = new Map();
  const context = {
    importScripts: () => {},
    location: { href: 'file:///' },
    FileReaderSync: FakeReaderSync,
    Blob,
    TextDecoder,
    performance,
    console,
    setTimeout,
    clearTimeout,
    postMessage: (data) => {
      const answer = answers.get(data.id);
      if (answer) answer(data);
    },
  };
  context.self = context;
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path.join(pageDir, `${program}.js`), 'utf8'), context);
  vm.runInContext(`${context.d88Modules[program]}\n;self.d88Worker = ${JSON.stringify({ program })};`, context);
  vm.runInContext(fs.readFileSync(workerJs, 'utf8'), context);
  let id = 0;
  // Bytes given as the page gives them, moved into the worker's own
  // ArrayBuffer (one of this context would not be one of the worker's).
  const own = (file) => {
    if (!(file instanceof ArrayBuffer)) return file;
    return vm.runInContext('(bytes) => new Uint8Array(bytes).buffer', context)(new Uint8Array(file));
  };
  return (file, args = [], keep = undefined) => new Promise((resolve) => {
    answers.set(++id, resolve);
    context.onmessage({ data: { id, job: id, file: own(file), args, keep } });
  });
}

// The native program in a fresh folder: its console bytes (both streams
// on one pipe) as lines, and its files.
function native(program, file, args = []) {
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'd88-worker-'));
  try {
    let out;
    try {
      out = execFileSync('/bin/sh', ['-c', '"$0" "$@" 2>&1', program, file, ...args], { cwd });
    } catch (e) {
      out = e.stdout;
    }
    const files = {};
    for (const name of fs.readdirSync(cwd).sort()) files[name] = fs.readFileSync(path.join(cwd, name));
    return { bytes: out, lines: new TextDecoder('shift_jis').decode(out).split('\n').filter((l, i, all) => i < all.length - 1 || l !== ''), files };
  } finally {
    fs.rmSync(cwd, { recursive: true, force: true });
  }
}

// A ZIP entry as the page holds it: 64 KiB blocks, a block of zeros as null.
function held(bytes) {
  const block = 64 * 1024;
  const blocks = [];
  for (let at = 0; at < bytes.length; at += block) {
    const piece = bytes.slice(at, at + block);
    blocks.push(piece.every((b) => b === 0) ? null : piece);
  }
  return { held: { size: bytes.length, blocks, block } };
}

let failed = 0;
async function check(name, test) {
  try {
    await test();
    console.log(`ok ${name}`);
  } catch (e) {
    ++failed;
    console.log(`FAILED ${name}: ${e.message}`);
  }
}

(async () => {
  const cut = worker('d88cut');
  const ls = worker('d88ls');
  const sample = new Uint8Array(fs.readFileSync(path.join(inputs, 'sample.d88')));
  const sixtyFour = new Uint8Array(fs.readFileSync(path.join(inputs, 'sixty-four.d88')));
  // The 64 images, then zeros to 130 MiB, as a file too large to read whole.
  const large = new Uint8Array(130 * 1024 * 1024);
  large.set(sixtyFour);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'd88-worker-'));
  const largePath = path.join(folder, 'large.d88');
  fs.writeFileSync(largePath, large);
  // The 64 images with every third 64 KiB block zeroed: a ZIP entry's
  // blocks of zeros are held as nothing, and read as zeros.
  const holed = sixtyFour.slice();
  for (let at = 64 * 1024; at < holed.length; at += 3 * 64 * 1024) holed.fill(0, at, at + 64 * 1024);
  const holedPath = path.join(folder, 'holed.d88');
  fs.writeFileSync(holedPath, holed);
  const cases = [
    // name, the file given, its path for the native programs, d88cut's arguments
    ['the sample set as bytes', () => sample.slice().buffer, path.join(inputs, 'sample.d88'), []],
    ['a damaged file as bytes, Disk 1 forced', () => new Uint8Array(fs.readFileSync(path.join(inputs, 'damaged.d88'))).buffer,
      path.join(inputs, 'damaged.d88'), ['1']],
    ['the sample set as a File', () => new FakeFile(sample), path.join(inputs, 'sample.d88'), []],
    ['64 images and zeros to 130 MiB as a File', () => new FakeFile(large), largePath, []],
    ['64 images and zeros to 130 MiB as a ZIP entry', () => held(large), largePath, []],
    ['64 images with blocks of zeros as a ZIP entry', () => held(holed), holedPath, []],
  ];
  for (const [name, given, file, args] of cases) {
    await check(name, async () => {
      const want = native(d88cut, file, args);
      bytesRead = 0;
      const file0 = given();
      const got = await cut(file0, args);
      assert.strictEqual(got.failure, undefined, got.failure);
      assert.deepStrictEqual(Array.from(got.result.lines, (l) => l.text), want.lines);
      assert.deepStrictEqual(Object.fromEntries(got.result.written.map((f) => [f.name, Buffer.from(f.bytes)])), want.files);
      // Through the device: the images' bytes about once (in pieces of up
      // to 8 MiB), not the zeros after them.
      if (file0 instanceof FakeFile) {
        assert.ok(bytesRead <= sixtyFour.length + 8 * 1024 * 1024, `read ${bytesRead} bytes`);
      }
      const listing = native(d88ls, file);
      const lsGot = await ls(given());
      assert.strictEqual(lsGot.failure, undefined, lsGot.failure);
      assert.ok(Buffer.from(lsGot.result.listing.bytes).equals(listing.bytes), 'the listing differs');
    });
  }
  // A listing longer than the page can still keep does not come: only
  // its size and where its pages start.
  await check('a listing past what the page keeps stays in the worker', async () => {
    const listing = native(d88ls, path.join(inputs, 'sixty-four.d88')).bytes;
    for (const [keep, comes] of [[listing.length, true], [listing.length - 1, false]]) {
      const got = await ls(sixtyFour.slice().buffer, [], keep);
      assert.strictEqual(got.result.listing.size, listing.length);
      assert.strictEqual(got.result.listing.bytes !== null, comes, `keep ${keep}`);
      assert.ok(got.result.listing.pages.length > 1);
    }
  });
  fs.rmSync(folder, { recursive: true, force: true });
  if (failed > 0) {
    console.log(`${failed} failed`);
    process.exit(1);
  }
})();
