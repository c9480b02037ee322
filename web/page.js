// The page of d88cut: it runs the programs' own main routines (d88cut.js
// and d88ls.js, built from the same C++) in two workers (worker.js), on
// the files the user gives, in a folder in memory, and shows what they did
// (texts.js, picture.js). Nothing leaves the machine. The last of the
// page's scripts: it takes what the others define, and defines nothing.
'use strict';

(() => {
const { T, LANG } = D88Texts;
const { $, make } = D88Dom;
const { visible, isolate, shellWord, lineKind } = D88Logic;
const {
  fileColours, imageFacts, legend, paintVisible, pictureBounds, pictureBox, watchPictures,
} = D88Picture;

// The largest file read whole before the programs run: 64 images of an
// ordinary 2HD disk fit well below it.
const WHOLE_READ_LIMIT = 128 * 1024 * 1024;
// A listing past this many bytes lets its worker start afresh.
const BIG_LISTING = 4 * 1024 * 1024;

// ---- The workers: each holds one program, a fresh instance for every run ----

// A worker made from the texts of a program's module and of worker.js, as
// the page's scripts hold them: a page opened from disk may not load a
// worker's script from a file.
function makeWorker(program) {
  const settings = JSON.stringify({ program });
  return workerOf(`${self.d88Modules[program]}\n;self.d88Worker = ${settings};\n${self.d88Modules.worker}`);
}

function workerOf(source) {
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);
  return worker;
}

// One program's worker, started with the page, and the runs it was given.
class Program {
  constructor(name) {
    this.name = name;
    this.nextId = 0;
    this.pending = new Map();
    this.start();
  }

  start() {
    this.worker = makeWorker(this.name);
    this.readsFiles = new Promise((resolve) => this.pending.set(0, (data) => resolve(data.readsFiles !== false)));
    this.worker.onmessage = (event) => {
      const answer = this.pending.get(event.data.id);
      if (!answer) return;
      this.pending.delete(event.data.id);
      answer(event.data);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      this.restart({ failure: event.message || 'error', program: this.name });
    };
  }

  // Ends what the worker is doing, answering every run given with `answer`.
  restart(answer) {
    this.worker.terminate();
    const waiting = Array.from(this.pending.values());
    this.pending.clear();
    this.start();
    for (const resolve of waiting) resolve(answer);
  }

  // `file` is a File, its bytes, or a ZIP entry's { held } blocks; bytes
  // and blocks move to the worker. With `giveBack`, they come back with
  // the result, as its `input`. d88ls's listing comes only if it is at
  // most `keep` bytes long.
  run(job, file, args, giveBack = false, keep = Infinity) {
    return new Promise((resolve) => {
      const id = ++this.nextId;
      this.pending.set(id, (data) => resolve(data && data.failure !== undefined ? { ...data, program: this.name } : data));
      const moved = file instanceof ArrayBuffer ? [file]
        : file && file.held ? file.held.blocks.filter((b) => b).map((b) => b.buffer) : [];
      try {
        this.worker.postMessage({ id, job, file, args, giveBack, keep }, moved);
      } catch (e) {
        this.pending.delete(id);
        resolve({ failure: String(e && e.message ? e.message : e), program: this.name });
      }
    });
  }

  cancel() {
    if (Array.from(this.pending.keys()).some((id) => id !== 0)) this.restart({ cancelled: true });
  }
}

// The ZIP worker (zip.js and unzip.js): one ZIP at a time, its reads
// answered here from the File. A ZIP given while another is being read
// starts it afresh.
class Unzipper {
  constructor() {
    this.worker = null;
    this.next = 0;
  }

  unzip(file) {
    if (this.worker) this.worker.terminate();
    const worker = workerOf(`'use strict';\n${defineD88Zip}\ndefineD88Zip();\n${self.d88Modules.unzip}`);
    this.worker = worker;
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      worker.onerror = (event) => {
        event.preventDefault();
        reject(Object.assign(new Error(event.message || 'error'), { code: 'worker' }));
      };
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.read !== undefined) {
          file.slice(m.at, m.at + m.length).arrayBuffer().then(
            (bytes) => worker.postMessage({ answer: m.read, bytes }, [bytes]),
            (e) => worker.postMessage({ answer: m.read, error: { name: e && e.name, message: String(e && e.message ? e.message : e) } }));
          return;
        }
        if (m.id !== id) return;
        if (m.error) reject(Object.assign(new Error(m.error.message), m.error));
        else resolve(m.result);
        worker.terminate();
        if (this.worker === worker) this.worker = null;
      };
      worker.postMessage({ unzip: id, size: file.size, options: {} });
    });
  }

  cancel() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
  }
}

// ---- What the page shows ----

// The longest the page works on before it lets the browser handle what
// waits; the layout that follows takes about as long again.
const BUSY_MS = 30;
// Lets the browser handle what waits (input, painting) before going on;
// a message is not held back as a chain of timeouts is.
const pause = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(null);
});

// A name shown alone in an element of its own, isolated and wrapping.
function nameElement(tag, className, name) {
  const element = make(tag, className, name);
  element.dir = 'auto';
  return element;
}

let d88cut = null;
let d88ls = null;
let unzipper = null;
// The files given whose first bytes are no D88 header.
let notD88 = new WeakSet();
let jobNumber = 0;
let downloads = [];  // the object URLs of the files offered now
let folderFiles = [];  // what the folder holds: { name, bytes }

function setText() {
  document.documentElement.lang = LANG;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = T[element.dataset.text];
  }
  $('file').setAttribute('aria-label', T.choose);
}

function setStatus(text, kind) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('problem', kind === 'problem');
  status.classList.toggle('warning', kind === 'warning');
}

function sizeText(bytes) {
  if (bytes < 1024) return T.bytes(bytes);
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  if (bytes < 1024 * 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  return `${(bytes / 1024 / 1024 / 1024).toFixed(2)} GiB`;
}

// Forgets everything of the files before.
function reset() {
  for (const url of downloads) URL.revokeObjectURL(url);
  downloads = [];
  folderFiles = [];
  watchPictures();
  for (const id of ['runs', 'files', 'notes']) $(id).textContent = '';
  $('notes').hidden = true;
  $('result').hidden = true;
  $('save-all').hidden = true;
  $('save-each').hidden = true;
  $('files-part').hidden = true;
}

function consoleBox(lines) {
  const box = make('div', 'console');
  // A long run scrolls in its box, by keyboard too.
  box.tabIndex = 0;
  box.setAttribute('role', 'log');
  box.setAttribute('aria-label', T.console);
  for (const line of lines) {
    const kind = lineKind(line);
    const div = make('div', 'line');
    if (kind !== 'out') div.classList.add(kind);
    // The badge names a line's kind where its text does not already start
    // with that word (d88cut's own "warning:" in English).
    const badge = kind === 'out' || line.text.startsWith(`${T[kind]}:`) ? '' : T[kind];
    div.append(make('span', 'badge', badge), make('span', 'text', line.text));
    const gloss = T.gloss && T.gloss.get(line.text);
    if (gloss) div.append(make('span', 'gloss', gloss));
    box.append(div);
  }
  return box;
}

// The folder's files, each marked where d88cut filled part of it with
// zeros (with the bytes it read), and the files expected but not cut,
// each with why.
// What the page says of the archives given.
function showNotes(notes) {
  const list = $('notes');
  for (const { text, names } of notes) {
    const item = make('li', '', text);
    if (names.length > 0) {
      const details = make('details', 'left-out');
      const inner = make('ul', 'left-out-names');
      for (const name of names) inner.append(nameElement('li', '', visible(name)));
      details.append(make('summary', '', T.leftOutNames(names.length)), inner);
      item.append(details);
    }
    list.append(item);
  }
  list.hidden = notes.length === 0;
  if (notes.length > 0) $('result').hidden = false;
}

function showFiles(files, inputs, notCut) {
  const list = $('files');
  for (const file of files) {
    const url = URL.createObjectURL(new Blob([file.bytes], { type: 'application/octet-stream' }));
    downloads.push(url);
    const item = document.createElement('li');
    const link = make('a', '', file.name);
    link.href = url;
    link.download = file.name;
    let note = ` (${T.bytes(file.bytes.length)}`;
    if (file.read < file.bytes.length) {
      item.classList.add('zero-filled');
      note += `${T.semicolon}${T.zeroFilled(file.read)}`;
    }
    const image = file.image ? [file.image.index, visible(file.image.name)] : null;
    if (inputs.length > 1) {
      const [before, after] = (image ? T.fromImageOf(...image, '\0') : T.fromInput('\0')).split('\0');
      item.append(link, `${note}${T.comma}${before}`, nameElement('bdi', '', visible(inputs[file.from].name)), `${after})`);
    } else {
      item.append(link, `${note}${image ? T.comma + T.fromImage(...image) : ''})`);
    }
    list.append(item);
  }
  for (const { name, disk, seen } of notCut) {
    list.append(make('li', 'not-cut', seen ? T.notCutUnread(name, disk) : T.notCutNoDisk(name, disk)));
  }
  folderFiles = files;
  const picker = typeof window.showDirectoryPicker === 'function';
  $('files-part').hidden = files.length === 0 && notCut.length === 0;
  $('downloads-note').hidden = files.length === 0;
  $('save-all').hidden = files.length === 0 || !picker;
  $('save-each').hidden = files.length === 0 || picker;
}

async function saveAll() {
  try {
    const folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    for (const file of folderFiles) {
      const handle = await folder.getFileHandle(file.name, { create: true });
      const writable = await handle.createWritable();
      await writable.write(file.bytes);
      await writable.close();
    }
    setStatus(T.saved(folderFiles.length));
  } catch (e) {
    if (e && e.name === 'AbortError') return;
    setStatus(T.saveFailed(e && e.message ? e.message : e), 'problem');
  }
}

// Without a folder picker: each link in turn, into the downloads folder.
async function saveEach() {
  for (const link of document.querySelectorAll('#files a')) {
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// A listing not kept is made again from its input when it is opened or
// saved, and let go when it is closed: a listing may be a hundred times
// its input, and memory then grows with what is shown, not with the
// number of files given. One is made at a time.
let remaking = Promise.resolve();
function remakeListing(input) {
  const job = jobNumber;
  const next = remaking.then(async () => {
    if (job !== jobNumber) return null;
    let given;
    const held = input.held;
    if (held) {
      given = { held };
      input.held = null;
    } else {
      const whole = input.size <= WHOLE_READ_LIMIT || !(await d88ls.readsFiles);
      given = whole ? await input.arrayBuffer() : input;
    }
    const got = await d88ls.run(job, given, [], !!held);
    const back = got && got.result && got.result.input;
    if (held) input.held = back ? back.held : null;
    afresh(got);
    return got && got.result ? got.result.listing : null;
  });
  remaking = next.catch(() => null);
  return next;
}

// d88ls's listing, shown a page at a time once opened, and saved whole as
// d88ls.txt (UTF-8) by its link; `pages` are its pages' offsets, from the
// run, its `bytes` those kept (or null), and `remake` makes them again.
function listingBox({ bytes: kept, pages }, remake) {
  let listing = kept ? { bytes: kept, pages } : null;  // or while it is open
  const decoder = new TextDecoder('shift_jis');
  const pageText = (i) => {
    const { bytes } = listing;
    const end = i + 1 < pages.length ? pages[i + 1] : bytes.length;
    const text = decoder.decode(bytes.subarray(pages[i], end));
    return text.endsWith('\n') ? text.slice(0, -1) : text;
  };
  const details = make('details', 'listing-box');
  const pre = make('pre', 'listing');
  pre.tabIndex = 0;
  pre.setAttribute('aria-label', T.listing);
  const save = make('a', 'listing-save', T.saveListing);
  save.download = 'd88ls.txt';
  save.href = '#';
  // The file is made when first asked for, from the listing's bytes, a
  // page at a time with pauses between, and then saved.
  save.addEventListener('click', async (event) => {
    if (save.dataset.made) return;
    event.preventDefault();
    if (save.dataset.making) return;
    save.dataset.making = 'true';
    const made = listing || await remake().catch(() => null);
    if (!made) {
      delete save.dataset.making;
      setStatus(T.listingFailed, 'problem');
      return;
    }
    const { bytes } = made;
    const encoder = new TextEncoder();
    const streaming = new TextDecoder('shift_jis');
    const parts = [];
    let since = performance.now();
    for (let i = 0; i < pages.length; ++i) {
      const end = i + 1 < pages.length ? pages[i + 1] : bytes.length;
      parts.push(encoder.encode(streaming.decode(bytes.subarray(pages[i], end), { stream: true })));
      if (performance.now() - since > BUSY_MS) {
        await pause();
        since = performance.now();
      }
    }
    parts.push(encoder.encode(streaming.decode()));
    const url = URL.createObjectURL(new Blob(parts, { type: 'text/plain;charset=utf-8' }));
    downloads.push(url);
    save.href = url;
    save.dataset.made = 'true';
    save.click();
  });
  const tools = make('p', 'listing-tools');
  tools.append(save);
  let page = 0;
  const count = make('span', 'listing-page');
  const earlier = make('button', 'button', T.earlier);
  const later = make('button', 'button', T.later);
  const show = (i) => {
    page = i;
    if (!listing) return;
    pre.textContent = pageText(i);
    count.textContent = T.page(i + 1, pages.length);
    earlier.disabled = i === 0;
    later.disabled = i + 1 >= pages.length;
  };
  if (pages.length > 1) {
    for (const button of [earlier, later]) button.type = 'button';
    earlier.addEventListener('click', () => show(page - 1));
    later.addEventListener('click', () => show(page + 1));
    tools.append(' ', earlier, ' ', count, ' ', later);
  }
  details.append(make('summary', '', T.listing), tools, pre);
  // A page is laid out only once the listing is opened.
  details.addEventListener('toggle', async () => {
    if (!details.open) {
      if (kept) return;
      listing = null;
      pre.textContent = '';
      delete pre.dataset.shown;
      return;
    }
    if (pre.dataset.shown) return;
    pre.dataset.shown = 'true';
    if (listing) {
      show(0);
      return;
    }
    pre.textContent = T.making;
    const made = await remake().catch(() => null);
    if (!details.open || !pre.dataset.shown) return;
    if (!made) {
      pre.textContent = T.listingFailed;
      return;
    }
    listing = made;
    show(0);
  });
  return details;
}

// ---- One set of files, from choice or drop to the last picture ----

// The D88 files run from one choice or drop at most: past it, the page
// says which it left out.
const MAX_INPUTS = 256;

// A note of the page's on what it was given: its text, and the names it
// is about where there are many (shown as a list under it).
const note = (text, names) => ({ text, names: names || [] });

// The files given, with each ZIP among them replaced by the D88 files it
// holds, in the order of its directory; and what the page says of the
// archives: a ZIP's entries left out, a ZIP that holds no D88 file, an
// archive of another kind. A file whose first bytes are a D88 header is
// a D88 file, whatever its disk's name starts with.
async function unpack(list, job) {
  const files = [];
  const notes = [];
  for (const file of list) {
    let head;
    try {
      head = new Uint8Array(await file.slice(0, D88Zip.HEADER).arrayBuffer());
    } catch (e) {
      files.push(file);  // its run says that it could not be read
      continue;
    }
    if (job !== jobNumber) return null;
    const d88 = D88Zip.looksLikeD88(head, file.size);
    const kind = d88 ? null : D88Zip.archiveKind(head);
    if (kind === null) {
      if (!d88) notD88.add(file);
      files.push(file);
      continue;
    }
    if (kind !== 'zip') {
      notes.push(note(T.otherArchive(isolate(file.name), kind)));
      continue;
    }
    let read;
    try {
      read = await unzipper.unzip(file);
    } catch (e) {
      if (job !== jobNumber) return null;
      const code = e && e.code;
      const unreadable = e && (e.name === 'NotReadableError' || e.name === 'NotFoundError');
      notes.push(note(code === 'not-zip' ? T.notZip(isolate(file.name))
        : code === 'damaged' ? T.zipDamaged(isolate(file.name))
          : unreadable ? T.readFailed(isolate(file.name))
            : T.zipFailed(isolate(file.name), String(e && e.message ? e.message : e))));
      continue;
    }
    if (job !== jobNumber) return null;
    for (const entry of read.entries) {
      files.push({ name: entry.name, size: entry.held.size, held: entry.held, zipName: file.name });
    }
    for (const problem of read.problems) {
      notes.push(note(T.zipEntryLeftOut(isolate(problem.name), isolate(file.name), problem.reason)));
    }
    if (read.tooMany) {
      notes.push(note(T.zipTooMany(isolate(file.name), read.tooMany.count, D88Zip.LIMITS.maxEntries),
                      read.tooMany.names));
    }
    if (read.entries.length === 0) notes.push(note(T.zipNoD88(isolate(file.name))));
  }
  if (files.length > MAX_INPUTS) {
    const left = files.splice(MAX_INPUTS);
    notes.push(note(T.tooManyInputs(left.length, MAX_INPUTS), left.map((f) => f.name)));
  }
  return { files, notes };
}

// The listings' bytes kept of one choice or drop, in the order run. Of a
// listing past what is left, d88ls's worker gives only where its pages
// start and its size, and it is made again when opened or saved.
const KEPT_LISTINGS = 64 * 1024 * 1024;
function keepListing(ls, budget) {
  const listing = ls && ls.result && ls.result.listing;
  if (listing && listing.bytes) budget.left -= listing.size;
  return ls;
}

// A worker that made a long listing (for a file, or made again) starts
// afresh: what its run grew to is let go at once, not when the worker
// next collects its garbage (which let Firefox and WebKit grow by 450 MB
// on twelve files of 34 MB listings).
function afresh(ls) {
  if (ls && ls.result && ls.result.listing && ls.result.listing.size > BIG_LISTING) d88ls.restart(null);
}

// Runs every file in turn, d88ls beside d88cut, and shows what they did.
// Whatever fails on the way is said, and the page never stays working.
async function handle(list, said) {
  const job = ++jobNumber;
  try {
    await runAll(job, list, said);
  } catch (e) {
    if (job !== jobNumber) return;
    setStatus(T.pageFailed(String(e && e.message ? e.message : e)), 'problem');
    document.body.dataset.state = 'done';
  }
}

async function runAll(job, list, said) {
  d88cut.cancel();
  d88ls.cancel();
  unzipper.cancel();
  reset();
  document.body.dataset.state = 'working';
  performance.clearMarks('d88cut-start');
  performance.clearMeasures('d88cut-page');
  performance.mark('d88cut-start');
  if (list.length === 0) {
    setStatus(said || T.nothingDropped, 'problem');
    document.body.dataset.state = 'done';
    return;
  }
  // The same file given twice is run once: the same File object (names,
  // sizes and times may well be alike for different files).
  const given = [];
  const twice = [];
  for (const file of list) {
    if (given.includes(file)) {
      if (!twice.includes(file.name)) twice.push(file.name);
    } else {
      given.push(file);
    }
  }
  notD88 = new WeakSet();
  setStatus(T.unpacking);
  const unpacked = await unpack(given, job);
  if (job !== jobNumber || unpacked === null) return;
  const archiveNotes = unpacked.notes;
  if (unpacked.files.length === 0) {
    showNotes(archiveNotes.slice(1));
    setStatus(archiveNotes.length > 0 ? archiveNotes[0].text : T.nothingDropped, 'problem');
    document.body.dataset.state = 'done';
    return;
  }
  list = unpacked.files;
  const forced = $('disk1').checked;
  const args = forced ? ['1'] : [];
  const results = [];
  const kept = { left: KEPT_LISTINGS };
  for (let i = 0; i < list.length; ++i) {
    const file = list[i];
    setStatus(T.working(isolate(file.name), sizeText(file.size), i + 1, list.length));
    const failed = { failure: 'unreadable', unreadable: true };
    if (file.held) {
      // A ZIP's entry: its blocks go to d88ls, come back, and go on to
      // d88cut; the page keeps none of them.
      const held = { held: file.held };
      file.held = null;
      const listed = await d88ls.run(job, held, [], true, kept.left);
      if (job !== jobNumber) return;
      const input = listed && listed.result && listed.result.input;
      if (input) delete listed.result.input;
      // d88cut gives them back too: its listing is made again from them.
      const cut = input ? await d88cut.run(job, input, args, true)
        : { failure: T.notGivenBack, program: 'd88cut' };
      if (job !== jobNumber) return;
      const back = cut && cut.result && cut.result.input;
      if (back) {
        delete cut.result.input;
        file.held = back.held;
      }
      results.push({ file, cut, ls: keepListing(listed, kept) });
      afresh(listed);
      continue;
    }
    // A file of ordinary size is read here whole, at once, and d88cut gets
    // a copy of the bytes: that is faster than a worker's many small reads
    // of the File, and a copy in memory than a second read (of 22 MB: a
    // few ms against 50-70, on two cores beside d88ls's run). A larger
    // file is read by the programs only where they read it, unless a
    // worker cannot read a File.
    const whole = file.size <= WHOLE_READ_LIMIT || !(await d88cut.readsFiles) || !(await d88ls.readsFiles);
    const read = () => (whole ? file.arrayBuffer() : Promise.resolve(file));
    const first = await read().catch(() => null);
    if (job !== jobNumber) return;
    // A browser that must read a file whole (WebKit, on a page opened from
    // disk) may not hold one this large: choosing it again would not help.
    if (first === null && whole && file.size > WHOLE_READ_LIMIT) {
      const tooLarge = { failure: 'too-large', tooLarge: true };
      results.push({ file, cut: tooLarge, ls: tooLarge });
      continue;
    }
    // A large file read whole (where a worker cannot read a File) is read
    // once, and d88ls gives its bytes back for d88cut: memory holds one
    // copy of it, not one for each program.
    const once = whole && file.size > WHOLE_READ_LIMIT;
    const copy = first instanceof ArrayBuffer && !once ? first.slice(0) : null;
    const ls = first === null ? failed : d88ls.run(job, first, [], once, kept.left);
    // A later choice may come while d88ls runs: d88cut is not then given
    // what it no longer needs.
    const cutRun = (bytes) => (job === jobNumber ? d88cut.run(job, bytes, args) : { cancelled: true });
    let cut = failed;
    if (first !== null && once) {
      const listed = await ls;
      const input = listed && listed.result && listed.result.input;
      if (input) delete listed.result.input;
      cut = input ? cutRun(input) : read().then(cutRun, () => failed);
    } else if (first !== null) {
      cut = cutRun(copy || first);  // the copy, or the File itself
    }
    const done = await Promise.all([cut, ls]);
    if (job !== jobNumber) return;
    results.push({ file, cut: done[0], ls: keepListing(done[1], kept) });
    afresh(done[1]);
  }
  // The programs' part and the page's part of the time, for profiling.
  performance.clearMeasures('d88cut-run');
  performance.measure('d88cut-run', 'd88cut-start');
  performance.clearMarks('d88cut-ran');
  performance.mark('d88cut-ran');
  await show(job, results, forced, twice, archiveNotes);
}

// Why a file that ran cut nothing: not a D88 file at all (its header's
// size and track table do not fit its length), no image in it, an error
// d88cut said, or no sector of the files readable.
function whyNoneCut(input, run) {
  if (run.lsLineCount === 0 && run.cutLines.length === 0) return T.noImage;
  if (notD88.has(input)) return T.notD88;
  return run.cutLines.some((line) => lineKind(line) === 'error') ? T.noneCutError : T.noneCut;
}

// Lets the browser handle what waits once the page has worked BUSY_MS on
// since it last did; false where a later choice ended job meanwhile.
function breather(job) {
  let since = performance.now();
  return async () => {
    if (performance.now() - since <= BUSY_MS) return true;
    await pause();
    since = performance.now();
    return job === jobNumber;
  };
}

// The head of an input's section: its name, the ZIP it came from, and the
// command as a POSIX shell takes it, pasted.
function runHead(i, input, forced) {
  const section = make('section', 'run');
  section.dataset.input = String(i);
  section.append(nameElement('h2', 'input-name', visible(input.name)));
  if (input.zipName) {
    const [before, after] = T.inZip('\0').split('\0');
    const where = make('p', 'note');
    where.append(before, nameElement('bdi', '', input.zipName), after);
    section.append(where);
  }
  const command = make('p', 'command');
  command.append('d88cut ', nameElement('bdi', '', shellWord(input.name)), forced ? ' 1' : '');
  section.append(command);
  return section;
}

// What a failed run says: choosing the file again helps only for a file
// the browser could not read.
function failureText(failure, input) {
  const name = isolate(visible(input.name));
  if (failure.tooLarge) return T.tooLargeWhole(name, sizeText(input.size));
  if (failure.unreadable && !input.zipName) return T.readFailed(name);
  if (failure.cancelled) return T.cancelled;
  return T.failed(failure.program || 'd88cut', name, failure.unreadable ? T.entryUnreadable : failure.failure);
}

// The pictures of input i's images, all on one grid so that they line
// up, with their legend; false where a later choice ended the job.
async function showPictures(section, i, inputs, run, replaced, breathe) {
  const colours = fileColours(run.plan);
  const used = new Set();
  const heading = make('h3', '', T.pictures);
  const pictures = make('div', 'pictures');
  section.append(heading, pictures);
  let bounds = null;
  const facts = run.images.map((image, k) => {
    const made = imageFacts(run.cutRuns[k], run.plan, replaced[k].replaced, image);
    bounds = pictureBounds(image, made, bounds);
    return made;
  });
  for (let k = 0; k < run.images.length; ++k) {
    // By the image that replaced them, as its text names it.
    const replacedBy = new Map();
    for (const [input, image, names] of replaced[k].by) {
      const by = input === i ? T.laterImage(image) : T.laterInput(image, isolate(inputs[input].name));
      replacedBy.set(by, (replacedBy.get(by) || []).concat(names));
    }
    pictures.append(pictureBox(run.images[k], run.cutRuns[k], facts[k], bounds, colours, replacedBy, used,
                               replaced[k].all));
    // The main thread stays free for the user between pictures.
    if (!(await breathe())) return false;
  }
  heading.after(legend(colours, used));
  return true;
}

// The status line once every run is shown.
function showStatus(results, inputs, runs, files, problem) {
  const ran = runs.filter((r) => !r.failure);
  const { warnings, errors } = D88Logic.lineCounts(runs);
  if (problem) {
    setStatus(problem, 'problem');
  } else if (files.length > 0) {
    // The D88 files whose output the folder holds.
    const sources = new Set(files.map((file) => file.from)).size;
    let text = results.length === 1 ? T.done(files.length) : T.doneMany(files.length, sources);
    if (warnings > 0) text += T.withWarnings(warnings);
    setStatus(text, warnings > 0 ? 'warning' : '');
  } else if (inputs.every((f) => f.size === 0)) {
    setStatus(T.empty, 'problem');
  } else if (inputs.length === 1) {
    setStatus(whyNoneCut(inputs[0], ran[0]), 'problem');
  } else if (ran.every((r) => r.lsLineCount === 0 && r.cutLines.length === 0)) {
    setStatus(T.noImage, 'problem');
  } else {
    setStatus(errors > 0 ? T.noneCutError : T.noneCut, 'problem');
  }
}

async function show(job, results, forced, twice, archiveNotes) {
  const inputs = results.map((r) => r.file);
  const runs = results.map(D88Logic.runOf);
  // A file that is no D88 file at all is not a disk that lacks them.
  const { folder, files, lastCut, notCut } = D88Logic.folderOf(runs, (i) => !notD88.has(inputs[i]));
  $('result').hidden = false;
  showNotes(archiveNotes);
  showFiles(files, inputs, notCut);
  let problem = null;
  const breathe = breather(job);
  for (let i = 0; i < runs.length; ++i) {
    const run = runs[i];
    const section = runHead(i, inputs[i], forced);
    $('runs').append(section);
    if (run.failure) {
      const text = failureText(run.failure, inputs[i]);
      // One file: the status line says it, once.
      if (inputs.length > 1) section.append(make('p', 'problem', text));
      if (!problem) problem = text;
      continue;
    }
    section.append(make('h3', '', T.console), consoleBox(run.cutLines));
    if (run.written.length === 0 && inputs.length > 1) section.append(make('p', 'problem', whyNoneCut(inputs[i], run)));
    const replaced = D88Logic.replacedOf(runs, folder, lastCut, i);
    for (const [owner, names] of replaced.byInput) {
      section.append(make('p', 'replaced', T.replacedFiles(names, isolate(inputs[owner].name))));
    }
    if (run.pastLimit) section.append(make('p', 'problem past-limit', T.pastLimit));
    // No picture of "images" in a file that is no D88 file at all.
    if (run.images.length > 0 && !notD88.has(inputs[i])) {
      if (!(await showPictures(section, i, inputs, run, replaced.images, breathe))) return;
    }
    const input = inputs[i];
    section.append(listingBox(run.listing, () => remakeListing(input)));
    if (!(await breathe())) return;
  }
  showStatus(results, inputs, runs, files, problem);
  if (twice.length > 0) $('status').append(T.givenTwice(twice.map(isolate)));
  paintVisible();
  performance.measure('d88cut-page', 'd88cut-start');
  performance.clearMeasures('d88cut-show');
  performance.measure('d88cut-show', 'd88cut-ran');
  document.body.dataset.state = 'done';
}

function start() {
  setText();
  // Anything that failed outside a run's own checks is said too.
  window.addEventListener('unhandledrejection', (event) => {
    event.preventDefault();
    const e = event.reason;
    setStatus(T.pageFailed(String(e && e.message ? e.message : e)), 'problem');
    document.body.dataset.state = 'done';
  });
  d88cut = new Program('d88cut');
  d88ls = new Program('d88ls');
  unzipper = new Unzipper();
  const input = $('file');
  $('choose').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const files = Array.from(input.files);
    // Emptied, so that choosing the same files again runs them again.
    input.value = '';
    if (files.length > 0) handle(files);
  });
  const drop = $('drop');
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const transfer = event.dataTransfer;
    const files = transfer ? Array.from(transfer.files) : [];
    if (files.length > 0) {
      handle(files);
      return;
    }
    const types = transfer ? Array.from(transfer.types) : [];
    handle([], types.some((t) => t.startsWith('text/')) ? T.textDropped : T.nothingDropped);
  });
  $('save-all').addEventListener('click', saveAll);
  $('save-each').addEventListener('click', saveEach);
  document.body.dataset.state = 'ready';
}

start();
})();
