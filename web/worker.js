// The worker of one program: the page makes it from the whole text of the
// program's module (which defines its factory), a line that sets
// self.d88Worker = { program, maxTracks, row }, and this file's text. Each
// run is a fresh instance of the program, in a folder in memory that holds
// what the earlier files of the same set left.
'use strict';

(() => {
const { program, maxTracks: MAX_TRACKS, row: ROW } = self.d88Worker;
const factory = program === 'd88cut' ? createD88cut : createD88ls;
// d88cut's folder for the current set of files: name -> bytes.
let folderJob = -1;
let folder = new Map();
let plan = null;

// The console streams' bytes as the program wrote them, with the places
// where the stream changes: [stream, start, stream, start, ...].
function recorder() {
  let bytes = new Uint8Array(1 << 16);
  let size = 0;
  let last = 0;
  const marks = [];
  return {
    write(stream, chunk) {
      if (chunk.length === 0) return;
      if (stream !== last) {
        marks.push(stream, size);
        last = stream;
      }
      if (size + chunk.length > bytes.length) {
        let length = bytes.length * 2;
        while (length < size + chunk.length) length *= 2;
        const grown = new Uint8Array(length);
        grown.set(bytes.subarray(0, size));
        bytes = grown;
      }
      bytes.set(chunk, size);
      size += chunk.length;
    },
    take: () => ({ bytes: bytes.subarray(0, size), marks }),
  };
}

// Both plans as d88cut's own table gives them: for Disk 1 and Disk 2, each
// file's name and its run's sectors as [track, r].
function readPlan(module) {
  const plans = {};
  for (const disk of [1, 2]) {
    plans[disk] = [];
    for (let i = 0; ; ++i) {
      const name = module._d88cut_plan_name(disk, i);
      if (name === 0) break;
      const sectors = [];
      for (let k = 0; ; ++k) {
        const at = module._d88cut_plan_sector(disk, i, k);
        if (at < 0) break;
        sectors.push([at >> 8, at & 0xff]);
      }
      plans[disk].push({ name: module.UTF8ToString(name), sectors });
    }
  }
  return plans;
}

// What d88cut's run found, as it gives it: for each image it ran a plan
// on, its disk and the bytes read of each file it cut (a file not cut is
// not there).
function runFacts(module) {
  const runs = [];
  const count = module._d88cut_run_images();
  for (let k = 0; k < count; ++k) {
    const disk = module._d88cut_run_disk(k);
    const read = new Map();
    plan[disk].forEach((entry, i) => {
      const bytes = module._d88cut_run_read(k, i);
      if (bytes >= 0) read.set(entry.name, bytes);
    });
    runs.push({ disk, read });
  }
  return runs;
}

// The console lines of a run in the order the program wrote them, each
// decoded from its Shift_JIS bytes. No Shift_JIS character holds the byte
// of a line's end, so the text splits cleanly at it.
function consoleLines(console) {
  const decoders = { 1: new TextDecoder('shift_jis'), 2: new TextDecoder('shift_jis') };
  const pending = { 1: '', 2: '' };
  const lines = [];
  const { bytes, marks } = console;
  for (let m = 0; m < marks.length; m += 2) {
    const stream = marks[m];
    const end = m + 3 < marks.length ? marks[m + 3] : bytes.length;
    const parts = decoders[stream].decode(bytes.subarray(marks[m + 1], end), { stream: true }).split('\n');
    parts[0] = pending[stream] + parts[0];
    pending[stream] = parts.pop();
    for (const text of parts) lines.push({ stream, text });
  }
  for (const stream of [1, 2]) {
    const text = pending[stream] + decoders[stream].decode();
    if (text !== '') lines.push({ stream, text });
  }
  return lines;
}

// The bytes of a listing's page at most, and its lines: a page is laid
// out at once, so its size bounds the page's work, whatever the file.
const PAGE_BYTES = 32 * 1024;
const PAGE_LINES = 400;

// Whether `bytes` holds the ASCII text `text` at `at`.
function holds(bytes, at, text) {
  if (at + text.length > bytes.length) return false;
  for (let i = 0; i < text.length; ++i) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// The number in ASCII digits at `at`, and where it ends.
function number(bytes, at) {
  let value = 0;
  let i = at;
  while (i < bytes.length && bytes[i] >= 48 && bytes[i] <= 57 && value < 1e6) value = value * 10 + bytes[i++] - 48;
  return { value: i > at ? value : -1, end: i };
}

// Sets in `row` the bit of the third number (R) of each ID " C/H/R/N" in
// bytes[from, to), and widens bounds.firstR and bounds.lastR to take it.
function sectorNumbers(bytes, from, to, row, bounds) {
  let part = 0;
  let value = 0;
  for (let i = from; i <= to; ++i) {
    const code = i < to ? bytes[i] : 32;
    if (code >= 48 && code <= 57) {
      value = value * 10 + code - 48;
    } else if (code === 47) {
      if (part === 2 && value < 256) {
        row[1 + (value >> 3)] |= 1 << (value & 7);
        if (value < bounds.firstR) bounds.firstR = value;
        if (value > bounds.lastR) bounds.lastR = value;
      }
      ++part;
      value = 0;
    } else {
      part = 0;
      value = 0;
    }
  }
}

// d88ls's listing as the bytes it wrote (both streams, in the order
// written), the offsets where its pages start, its number of lines, and
// its images with their tracks' sector numbers: for each, its index,
// name, the bounds of its picture (sectors 1-16 at least) and a row of ROW
// bytes per track. Read from the bytes, not from a decoded copy of them:
// a listing may be tens of megabytes.
function readListing(console) {
  const { bytes, marks } = console;
  const decoder = new TextDecoder('shift_jis');
  const images = [];
  const pages = [0];
  let lineCount = 0;
  let pageLines = 0;
  let rows = null;
  let current = null;
  let mark = 0;  // the stream of the line is marks[mark - 2]
  const finish = () => {
    if (current) current.rows = rows.slice(0, (current.lastTrack + 1) * ROW);
  };
  for (let at = 0; at < bytes.length;) {
    let end = bytes.indexOf(10, at);
    if (end < 0) end = bytes.length;
    while (mark < marks.length && marks[mark + 1] <= at) mark += 2;
    const stream = mark >= 2 ? marks[mark - 2] : 1;
    if (stream === 1 && holds(bytes, at, 'image ')) {
      const index = number(bytes, at + 6);
      let close = -1;
      for (let i = end - 8; i > index.end; --i) {
        if (holds(bytes, i, '" media ')) {
          close = i;
          break;
        }
      }
      if (index.value >= 0 && bytes[index.end] === 32 && bytes[index.end + 1] === 34 && close > 0) {
        finish();
        const name = decoder.decode(bytes.subarray(index.end + 2, close));
        current = { index: index.value, name, lastTrack: -1, firstR: 1, lastR: 16, rows: null };
        rows = new Uint8Array(MAX_TRACKS * ROW);
        images.push(current);
      }
    } else if (stream === 1 && current && holds(bytes, at, '  track ')) {
      const track = number(bytes, at + 8);
      if (track.value >= 0 && track.value < MAX_TRACKS && bytes[track.end] === 58) {
        const row = rows.subarray(track.value * ROW, (track.value + 1) * ROW);
        row[0] = 1;
        current.lastTrack = Math.max(current.lastTrack, track.value);
        // The IDs follow the colon after "sectors".
        let ids = bytes.indexOf(58, track.end + 1);
        if (ids < 0 || ids > end) ids = end;
        sectorNumbers(bytes, ids + 1, end, row, current);
      }
    }
    ++lineCount;
    ++pageLines;
    at = end + 1;
    if (at < bytes.length && (at - pages[pages.length - 1] >= PAGE_BYTES || pageLines >= PAGE_LINES)) {
      pages.push(at);
      pageLines = 0;
    }
  }
  finish();
  return { listing: { bytes, pages: Uint32Array.from(pages) }, lineCount, images };
}

// A fresh instance whose console streams are recorded: the terminals that
// standard output (/dev/tty) and standard error (/dev/tty1) are by
// default are made devices of the page's that take each write whole.
function instance(streams) {
  const consoleDevice = (FS, path, number, stream) => {
    const device = FS.makedev(64, number);
    FS.registerDevice(device, {
      open() {},
      close() {},
      read: () => 0,
      write: (_, buffer, offset, length) => {
        streams.write(stream, buffer.subarray(offset, offset + length));
        return length;
      },
    });
    FS.unlink(path);
    FS.mkdev(path, device);
  };
  return factory({
    noInitialRun: true,
    preRun: [(m) => {
      consoleDevice(m.FS, '/dev/tty', 0, 1);
      consoleDevice(m.FS, '/dev/tty1', 1, 2);
    }],
  });
}

// Runs the program's main on `file` (its bytes, or the File itself), in
// the folder /out that holds what earlier files of the set left.
async function run(file, args) {
  const streams = recorder();
  const module = await instance(streams);
  const FS = module.FS;
  if (program === 'd88cut' && plan === null) plan = readPlan(module);
  FS.mkdir('/in');
  // The bytes the page read, or a File too large for that, read only
  // where the program reads it.
  if (file instanceof ArrayBuffer) {
    FS.writeFile('/in/input.d88', new Uint8Array(file), { canOwn: true });
  } else {
    FS.mount(module.WORKERFS, { blobs: [{ name: 'input.d88', data: file }] }, '/in');
  }
  FS.mkdir('/out');
  const before = new Map();
  for (const [name, bytes] of folder) {
    FS.writeFile('/out/' + name, bytes);
    before.set(name, FS.stat('/out/' + name).ino);
  }
  FS.chdir('/out');
  // What the run did is in its console lines and files; the page needs
  // no exit status.
  // The input has a name of its own; the user's name is shown only.
  module.callMain(['/in/input.d88'].concat(args));
  // A file the run wrote is new, or a new file renamed over the old one.
  const written = [];
  for (const name of FS.readdir('/out')) {
    if (name === '.' || name === '..') continue;
    const stat = FS.stat('/out/' + name);
    if (!FS.isFile(stat.mode) || before.get(name) === stat.ino) continue;
    written.push({ name, bytes: FS.readFile('/out/' + name) });
  }
  written.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  // The lines, d88ls's listing and what it says of the images are made
  // here, beside the other program's run, not on the page's thread.
  if (program === 'd88cut') return { lines: consoleLines(streams.take()), written, plan, runs: runFacts(module) };
  return readListing(streams.take());
}

self.onmessage = async (event) => {
  const { id, job, file, args } = event.data;
  if (job !== folderJob) {
    folderJob = job;
    folder = new Map();
  }
  try {
    const result = await run(file, args);
    if (result.written) for (const f of result.written) folder.set(f.name, f.bytes);
    // The listing and the pictures' rows move to the page; the rest is copied.
    const moved = result.images ? result.images.map((image) => image.rows.buffer) : [];
    if (result.listing) moved.push(result.listing.bytes.buffer, result.listing.pages.buffer);
    self.postMessage({ id, result }, moved);
  } catch (e) {
    const name = e && e.name;
    self.postMessage({
      id,
      failure: String(e && e.message ? e.message : e),
      unreadable: name === 'NotReadableError' || name === 'NotFoundError',
    });
  }
};

// The module is compiled when the first file comes, not now: in Firefox a
// compile under way as the page starts or its tab closes can hold up the
// page's process for seconds, and the first run costs only some ms more.
// Whether this worker can read a File at all: WebKit refuses every read
// in a worker of a page opened from disk.
let readsFiles = true;
try {
  new FileReaderSync().readAsArrayBuffer(new Blob([new Uint8Array(1)]));
} catch (e) {
  readsFiles = false;
}
self.postMessage({ id: 0, readsFiles });
})();
