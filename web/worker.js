// The worker of one program: the page makes it from the whole text of the
// program's module (which defines its factory), a line that sets
// self.d88Worker = { program }, and this file's text. Each run is a fresh
// instance of the program, in a folder in memory that holds what the
// earlier files of the same set left.
//
// Messages, page -> worker:
//   { id, job, file, args, giveBack,    run on `file`: a File, its bytes
//     keep }                            (moved), or a ZIP entry's { held }
//                                       blocks (moved); a new `job` starts
//                                       an empty folder; d88ls's listing
//                                       goes to the page only if at most
//                                       `keep` bytes long
// worker -> page:
//   { id: 0, readsFiles }               once, at start
//   { id, result }                      d88cut: { lines, written, plan,
//                                       runs }; d88ls: { listing: { bytes
//                                       or null, pages, size }, lineCount,
//                                       images, pastLimit }; with giveBack,
//                                       `input` (moved back)
//   { id, failure, unreadable }         the run threw
'use strict';

(() => {
const { program } = self.d88Worker;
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
      // Grown by a quarter at a time: a listing of tens of megabytes
      // then moves to the page with little room to spare.
      if (size + chunk.length > bytes.length) {
        const length = Math.max(size + chunk.length, Math.ceil(bytes.length * 1.25 / 65536) * 65536);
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

// What d88ls's run listed of each image, as its exports give it: its
// index, name, the bounds of its picture (sectors 1-16 at least) and a row
// of `row` bytes for each of its table's tracks (listed, then a bit for
// each sector number R); the program gives the numbers of tracks and words.
function listingFacts(module) {
  const MAX_TRACKS = module._d88ls_track_count();
  const WORDS = module._d88ls_r_words();
  const ROW = 1 + 4 * WORDS;
  const decoder = new TextDecoder('shift_jis');
  const images = [];
  const count = module._d88ls_images();
  for (let k = 0; k < count; ++k) {
    const name = [];
    for (let i = 0; ; ++i) {
      const byte = module._d88ls_image_name(k, i);
      if (byte < 0) break;
      name.push(byte);
    }
    const image = { index: module._d88ls_image_index(k), name: decoder.decode(Uint8Array.from(name)),
      lastTrack: -1, firstR: 1, lastR: 16, rows: null, row: ROW, tracks: MAX_TRACKS };
    const rows = new Uint8Array(MAX_TRACKS * ROW);
    for (let t = 0; t < MAX_TRACKS; ++t) {
      if (!module._d88ls_track_listed(k, t)) continue;
      const at = t * ROW;
      rows[at] = 1;
      image.lastTrack = t;
      for (let w = 0; w < WORDS; ++w) {
        const bits = module._d88ls_track_r(k, t, w) >>> 0;
        if (bits === 0) continue;
        for (let j = 0; j < 4; ++j) rows[at + 1 + 4 * w + j] = (bits >>> (8 * j)) & 0xff;
        const low = 32 * w + 31 - Math.clz32(bits & -bits);
        const high = 32 * w + 31 - Math.clz32(bits);
        if (low < image.firstR) image.firstR = low;
        if (high > image.lastR) image.lastR = high;
      }
    }
    image.rows = rows.slice(0, (image.lastTrack + 1) * ROW);
    images.push(image);
  }
  return { images, pastLimit: module._d88ls_past_limit() !== 0 };
}

// d88ls's listing as the bytes it wrote (both streams, in the order
// written), for display and d88ls.txt only: the offsets where its pages
// start, and its number of lines.
function readListing(console) {
  const { bytes } = console;
  const pages = [0];
  let lineCount = 0;
  let pageLines = 0;
  for (let at = 0; at < bytes.length;) {
    let end = bytes.indexOf(10, at);
    if (end < 0) end = bytes.length;
    ++lineCount;
    ++pageLines;
    at = end + 1;
    if (at < bytes.length && (at - pages[pages.length - 1] >= PAGE_BYTES || pageLines >= PAGE_LINES)) {
      pages.push(at);
      pageLines = 0;
    }
  }
  return { listing: { bytes, pages: Uint32Array.from(pages), size: bytes.length }, lineCount };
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

// A File too large to read whole, made the device `path`: its reads come
// from aligned pieces of the File near the bytes asked for, each read at
// once with FileReaderSync, of which those last used are kept, KEPT bytes
// at most. A piece is PIECE bytes, twice the last one (up to BIG_PIECE)
// where it follows on from it: a walk over headers far apart reads a
// megabyte near each (16 MiB pieces took 3.2 s for the 64 far images of
// web.far_headers, these 1.2 s), and a read through the file is a few
// large reads (each read costs some milliseconds, however small). Pieces
// stop growing at 8 MiB: the last of a read through reads past what is
// wanted, and for 64 images (22 MB) followed by zeros, 16 MiB pieces made
// each program read 31 MiB, these 23 (the page 13 ms faster, on two cores).
const PIECE = 1024 * 1024;
const BIG_PIECE = 8 * 1024 * 1024;
const KEPT = 32 * 1024 * 1024;
function fileDevice(FS, path, file) {
  const reader = new FileReaderSync();
  let kept = [];  // { start, bytes }, the most lately used last
  let keptBytes = 0;
  let lastEnd = -1;
  let size = PIECE;
  const piece = (at) => {
    const i = kept.findIndex((p) => at >= p.start && at < p.start + p.bytes.length);
    if (i >= 0) {
      const found = kept[i];
      kept.splice(i, 1);
      kept.push(found);
      return found;
    }
    const start = at - (at % PIECE);
    size = start === lastEnd ? Math.min(size * 2, BIG_PIECE) : PIECE;
    const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(start, start + size)));
    lastEnd = start + size;
    keptBytes += bytes.length;
    while (keptBytes > KEPT && kept.length > 0) keptBytes -= kept.shift().bytes.length;
    const made = { start, bytes };
    kept.push(made);
    return made;
  };
  const EBADF = 8;
  const EINVAL = 28;
  const device = FS.makedev(65, 0);
  FS.registerDevice(device, {
    open() {},
    close() {},
    llseek(stream, offset, whence) {
      const position = offset + (whence === 1 ? stream.position : whence === 2 ? file.size : 0);
      if (position < 0) throw new FS.ErrnoError(EINVAL);
      return position;
    },
    read(stream, buffer, offset, length, position) {
      let done = 0;
      while (done < length && position + done < file.size) {
        const at = position + done;
        const { start, bytes } = piece(at);
        const count = Math.min(length - done, bytes.length - (at - start));
        if (count <= 0) break;
        buffer.set(bytes.subarray(at - start, at - start + count), offset + done);
        done += count;
      }
      return done;
    },
    write() {
      throw new FS.ErrnoError(EBADF);
    },
  });
  FS.mkdev(path, device);
}

// An entry of a ZIP as the page holds it, made the device `path`: blocks
// of `block` bytes, null for a block of zeros, read where the program
// reads.
function heldDevice(FS, path, held) {
  const { size, blocks, block } = held;
  const EBADF = 8;
  const EINVAL = 28;
  const device = FS.makedev(66, 0);
  FS.registerDevice(device, {
    open() {},
    close() {},
    llseek(stream, offset, whence) {
      const position = offset + (whence === 1 ? stream.position : whence === 2 ? size : 0);
      if (position < 0) throw new FS.ErrnoError(EINVAL);
      return position;
    },
    read(stream, buffer, offset, length, position) {
      const end = Math.min(size, position + length);
      let done = 0;
      for (let at = position; at < end;) {
        const k = Math.floor(at / block);
        const within = at - k * block;
        const count = Math.min(end - at, block - within);
        const bytes = blocks[k];
        if (bytes) buffer.set(bytes.subarray(within, within + count), offset + done);
        else buffer.fill(0, offset + done, offset + done + count);
        done += count;
        at += count;
      }
      return done;
    },
    write() {
      throw new FS.ErrnoError(EBADF);
    },
  });
  FS.mkdev(path, device);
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
  } else if (file && file.held) {
    heldDevice(FS, '/in/input.d88', file.held);
  } else {
    fileDevice(FS, '/in/input.d88', file);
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
  return Object.assign(readListing(streams.take()), listingFacts(module));
}

self.onmessage = async (event) => {
  const { id, job, file, args, giveBack, keep } = event.data;
  if (job !== folderJob) {
    folderJob = job;
    folder = new Map();
  }
  try {
    const result = await run(file, args);
    if (result.written) for (const f of result.written) folder.set(f.name, f.bytes);
    // The listing and the pictures' rows move to the page; the rest is copied.
    const moved = result.images ? result.images.map((image) => image.rows.buffer) : [];
    // A listing longer than the page can keep stays here, and goes when
    // the page starts this worker afresh.
    if (result.listing && result.listing.size > (keep === undefined ? Infinity : keep)) result.listing.bytes = null;
    if (result.listing) moved.push(result.listing.pages.buffer);
    if (result.listing && result.listing.bytes) moved.push(result.listing.bytes.buffer);
    // The input's bytes, which the instance no longer reads, go back.
    if (giveBack && file instanceof ArrayBuffer) {
      result.input = file;
      moved.push(file);
    } else if (giveBack && file && file.held) {
      result.input = file;
      for (const block of file.held.blocks) if (block) moved.push(block.buffer);
    }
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
