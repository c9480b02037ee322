// The page of d88cut: it runs the programs' own main routines (d88cut.js
// and d88ls.js, built from the same C++) in two workers, on the files the
// user gives, in a folder in memory. Nothing leaves the machine.
'use strict';

const TEXTS = {
  en: {
    intro: 'Cuts DRIVER and MUS00 from Disk 1, and MUS01, MUS02 and MUS03 from Disk 2, out of a D88 file, byte for byte.',
    drop: 'Drop D88 files here (one file, or both disks of a set at once), or choose them.',
    choose: 'Choose D88 files…',
    disk1: 'Treat every image as Disk 1',
    console: 'What d88cut said',
    files: 'Files',
    downloads: 'Each link saves its file to the browser’s downloads folder.',
    saveAll: 'Save all files to a folder…',
    saveEach: 'Save every file to the downloads folder',
    pictures: 'The images',
    listing: 'What d88ls lists',
    legendPresent: 'sector present',
    legendMissing: 'track present, no such sector',
    legendAbsent: 'track absent',
    legendFile: (name) => `cut into ${name}`,
    legendUnread: 'wanted, could not be read',
    legendReplaced: 'cut, then replaced by a later image’s',
    private: 'The file is read here, in your browser, and is never uploaded.',
    working: (name, size, i, n) => `Reading ${name} (${size})` + (n > 1 ? `, file ${i} of ${n}…` : '…'),
    done: (count) => count === 1 ? '1 file was cut.' : `${count} files were cut.`,
    doneMany: (count, inputs) => `The folder holds ${count} ${count === 1 ? 'file' : 'files'}, cut from ${inputs} D88 files.`,
    withWarnings: (warnings) => ` ${warnings} ${warnings === 1 ? 'warning' : 'warnings'}: see what d88cut said.`,
    empty: 'The file is empty.',
    noImage: 'This file holds no D88 disk image.',
    noneCut: 'No file was cut: none of the sectors the files come from could be read.',
    noneCutError: 'No file was cut: d88cut reported an error; see what it said.',
    readFailed: (name) => `${name} could not be read; it may have been changed or removed. Choose it again.`,
    failed: (why) => `The program stopped: ${why}`,
    textDropped: 'What was dropped is text, not a file. Drop a D88 file, or choose one.',
    nothingDropped: 'Nothing that was dropped is a file. Drop a D88 file, or choose one.',
    saved: (count) => `${count} files were saved to the folder.`,
    saveFailed: (why) => `The files could not be saved: ${why}`,
    warning: 'warning',
    error: 'error',
    bytes: (n) => `${n} ${n === 1 ? 'byte' : 'bytes'}`,
    fromInput: (name) => `from ${name}`,
    replacedFiles: (names, later) => `${names.join(', ')} from this file ${names.length === 1 ? 'was' : 'were'} replaced by ${later}’s.`,
    image: (i, name) => `Image ${i}` + (name ? ` “${name}”` : ''),
    disk: (n) => `Disk ${n}`,
    imageReplaced: (names, by) => `${names.join(', ')} replaced by ${by}’s`,
    laterImage: (i) => `image ${i}`,
    laterInput: (i, name) => `image ${i} of ${name}`,
    sectors: (track, first, last) => first === last ? `track ${track}, sector ${first}` : `track ${track}, sectors ${first}–${last}`,
    fileFrom: (name, where) => `${name}: ${where}`,
    notRead: (where) => `could not be read: ${where}`,
    nothingCut: 'no file cut',
    pictureOf: (text) => `Sectors of ${text}`,
    track: 'track',
    sector: 'sector',
  },
  ja: {
    intro: 'D88 ファイルから、Disk 1 の DRIVER と MUS00、Disk 2 の MUS01、MUS02、MUS03 をそのまま切り出します。',
    drop: 'D88 ファイルをここにドロップするか、選んでください(1 つでも、組の 2 枚のディスクを一度にでも)。',
    choose: 'D88 ファイルを選ぶ…',
    disk1: 'すべてのイメージを Disk 1 として扱う',
    console: 'd88cut の表示',
    files: 'ファイル',
    downloads: 'リンクを押すと、ファイルはブラウザのダウンロードフォルダに保存されます。',
    saveAll: 'すべてのファイルをフォルダに保存…',
    saveEach: 'すべてのファイルをダウンロードフォルダに保存',
    pictures: 'イメージ',
    listing: 'd88ls の一覧',
    legendPresent: 'セクタあり',
    legendMissing: 'トラックはあるがセクタなし',
    legendAbsent: 'トラックなし',
    legendFile: (name) => `${name} に切り出す`,
    legendUnread: '必要だが読めない',
    legendReplaced: '切り出したが、後のイメージのもので置き換わった',
    private: 'ファイルはこのブラウザの中で読み、どこにも送りません。',
    working: (name, size, i, n) => `${name} (${size}) を読んでいます…` + (n > 1 ? ` (${i}/${n})` : ''),
    done: (count) => `${count} 個のファイルを切り出しました。`,
    doneMany: (count, inputs) => `${inputs} 個の D88 ファイルから切り出した ${count} 個のファイルがフォルダにあります。`,
    withWarnings: (warnings) => ` 警告が ${warnings} 件あります。d88cut の表示を見てください。`,
    empty: 'ファイルが空です。',
    noImage: 'このファイルには D88 のディスクイメージがありません。',
    noneCut: '切り出したファイルはありません。ファイルのもとになるセクタを読めませんでした。',
    noneCutError: '切り出したファイルはありません。d88cut がエラーを表示しました。d88cut の表示を見てください。',
    readFailed: (name) => `${name} を読めませんでした。変更されたか削除された可能性があります。もう一度選んでください。`,
    failed: (why) => `プログラムが止まりました: ${why}`,
    textDropped: 'ドロップされたのはファイルではなくテキストです。D88 ファイルをドロップするか、選んでください。',
    nothingDropped: 'ドロップされたものにファイルはありません。D88 ファイルをドロップするか、選んでください。',
    saved: (count) => `${count} 個のファイルをフォルダに保存しました。`,
    saveFailed: (why) => `ファイルを保存できませんでした: ${why}`,
    warning: '警告',
    error: 'エラー',
    bytes: (n) => `${n} バイト`,
    fromInput: (name) => `${name} から`,
    replacedFiles: (names, later) => `このファイルの ${names.join('、')} は、${later} のもので置き換わりました。`,
    image: (i, name) => `イメージ ${i}` + (name ? ` 「${name}」` : ''),
    disk: (n) => `Disk ${n}`,
    imageReplaced: (names, by) => `${names.join('、')} は ${by} のもので置き換わった`,
    laterImage: (i) => `イメージ ${i}`,
    laterInput: (i, name) => `${name} のイメージ ${i}`,
    sectors: (track, first, last) => first === last ? `トラック ${track} のセクタ ${first}` : `トラック ${track} のセクタ ${first}–${last}`,
    fileFrom: (name, where) => `${name}: ${where}`,
    notRead: (where) => `読めない: ${where}`,
    nothingCut: '切り出したファイルなし',
    pictureOf: (text) => `${text} のセクタ`,
    track: 'トラック',
    sector: 'セクタ',
  },
};
const LANG = /^ja\b/i.test(navigator.language || '') ? 'ja' : 'en';
const T = TEXTS[LANG];

// The largest file read whole before the programs run: 64 images of an
// ordinary 2HD disk fit well below it.
const WHOLE_READ_LIMIT = 128 * 1024 * 1024;

// The tracks a picture shows at most: the format's track table.
const MAX_TRACKS = 164;
// The bytes of one track's row in a picture's facts: whether d88ls lists
// the track, then one bit for each sector number 0-255 it holds.
const ROW = 33;

// ---- The workers: each holds one program, a fresh instance for every run ----

// Runs in a worker, made from this function's own text after the whole
// text of `program`'s module, which defines its factory.
function workerMain(program, MAX_TRACKS, ROW) {
  const factory = program === 'd88cut' ? createD88cut : createD88ls;
  // d88cut's folder for the current set of files: name -> bytes.
  let folderJob = -1;
  let folder = new Map();
  let plan = null;

  // One console stream's bytes as the program wrote them, with the places
  // where the stream changes: [stream, start, stream, start, ...].
  function recorder() {
    let bytes = new Uint8Array(1 << 16);
    let size = 0;
    let last = 0;
    const marks = [];
    return {
      push(stream, byte) {
        if (byte === null) return;
        if (stream !== last) {
          marks.push(stream, size);
          last = stream;
        }
        if (size === bytes.length) {
          const grown = new Uint8Array(bytes.length * 2);
          grown.set(bytes);
          bytes = grown;
        }
        bytes[size++] = byte;
      },
      take: () => ({ bytes: bytes.slice(0, size), marks }),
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

  // Sets in `row` the bit of the third number (R) of each ID " C/H/R/N" in
  // `text` from `from` on, and widens bounds.firstR and bounds.lastR to
  // take it. A loop over the characters: a listing has some 160,000 of them.
  function sectorNumbers(text, from, row, bounds) {
    let part = 0;
    let value = 0;
    for (let i = from; i <= text.length; ++i) {
      const code = i < text.length ? text.charCodeAt(i) : 32;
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

  // d88ls's listing, as images with their tracks' sector numbers: for each,
  // its index, name, the bounds of its picture (sectors 1-16 at least) and
  // a row of ROW bytes per track, in one array that moves to the page
  // without a copy.
  function parseListing(lines) {
    const images = [];
    let rows = null;
    let current = null;
    const finish = () => {
      if (current) current.rows = rows.slice(0, (current.lastTrack + 1) * ROW);
    };
    for (const line of lines) {
      if (line.stream !== 1) continue;
      const image = /^image (\d+) "(.*)" media /.exec(line.text);
      if (image) {
        finish();
        current = { index: Number(image[1]), name: image[2], lastTrack: -1, firstR: 1, lastR: 16, rows: null };
        rows = new Uint8Array(MAX_TRACKS * ROW);
        images.push(current);
        continue;
      }
      const track = /^ {2}track (\d+): \d+ sectors:/.exec(line.text);
      const number = track ? Number(track[1]) : MAX_TRACKS;
      if (current && number < MAX_TRACKS) {
        const row = rows.subarray(number * ROW, (number + 1) * ROW);
        row[0] = 1;
        current.lastTrack = Math.max(current.lastTrack, number);
        sectorNumbers(line.text, track[0].length, row, current);
      }
    }
    finish();
    return images;
  }

  // A fresh instance whose console streams are recorded.
  function instance(streams) {
    return factory({
      noInitialRun: true,
      preRun: [(m) => m.FS.init(null, (b) => streams.push(1, b), (b) => streams.push(2, b))],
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
    const lines = consoleLines(streams.take());
    if (program === 'd88cut') return { lines, written, plan };
    return { lineCount: lines.length, listing: lines.map((l) => l.text).join('\n'), images: parseListing(lines) };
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
      // The pictures' rows move to the page; the rest is copied.
      const moved = result.images ? result.images.map((image) => image.rows.buffer) : [];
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

  // The module is compiled when the first file comes, not now: in Firefox
  // a compile under way as the page starts or closes can hold up the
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
}

// A worker made from the whole text of a program's module and workerMain's
// text: a page opened from disk may not load a worker's script from a file.
function makeWorker(program) {
  const source = self.d88Modules[program] + '\n;(' + workerMain.toString() + ')(' + JSON.stringify(program) + `, ${MAX_TRACKS}, ${ROW});\n`;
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
      this.restart({ failure: event.message || 'error' });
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

  // `file` is a File or its bytes; bytes move to the worker.
  run(job, file, args) {
    return new Promise((resolve) => {
      const id = ++this.nextId;
      this.pending.set(id, resolve);
      this.worker.postMessage({ id, job, file, args }, file instanceof ArrayBuffer ? [file] : []);
    });
  }

  cancel() {
    if (Array.from(this.pending.keys()).some((id) => id !== 0)) this.restart({ cancelled: true });
  }
}

// ---- What the page shows ----

const $ = (id) => document.getElementById(id);
const make = (tag, className, text) => {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
};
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

let d88cut = null;
let d88ls = null;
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
  for (const id of ['runs', 'files']) $(id).textContent = '';
  $('result').hidden = true;
  $('save-all').hidden = true;
  $('save-each').hidden = true;
  $('files-part').hidden = true;
}

function lineKind(line) {
  if (line.stream !== 2) return 'out';
  return line.text.startsWith('warning:') ? 'warning' : 'error';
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
    box.append(div);
  }
  return box;
}

function showFiles(files, inputs) {
  const list = $('files');
  for (const file of files) {
    const url = URL.createObjectURL(new Blob([file.bytes], { type: 'application/octet-stream' }));
    downloads.push(url);
    const item = document.createElement('li');
    const link = make('a', '', file.name);
    link.href = url;
    link.download = file.name;
    let note = ` (${T.bytes(file.bytes.length)}`;
    if (inputs.length > 1) note += `, ${T.fromInput(inputs[file.from].name)}`;
    item.append(link, note + ')');
    list.append(item);
  }
  folderFiles = files;
  const picker = typeof window.showDirectoryPicker === 'function';
  $('files-part').hidden = files.length === 0;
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

// What d88cut did with each image: its disk, the files it cut, and for each
// the bytes it could read (all, unless a warning says fewer).
function parseRun(lines, plan) {
  const runs = [];
  for (const line of lines) {
    const disk = /^Disk ([12])/.exec(line.text);
    if (disk && line.stream === 1) {
      runs.push({ disk: Number(disk[1]), read: new Map() });
      continue;
    }
    if (runs.length === 0) continue;
    const current = runs[runs.length - 1];
    const cutting = /^cutting \.\.\. (.+)$/.exec(line.text);
    if (cutting && line.stream === 1) {
      const entry = plan[current.disk].find((e) => e.name === cutting[1]);
      if (entry) current.read.set(entry.name, entry.sectors.length * 256);
      continue;
    }
    const warning = /^warning: (.+): only (\d+) of \d+ bytes could be read/.exec(line.text);
    if (warning && current.read.has(warning[1])) current.read.set(warning[1], Number(warning[2]));
  }
  return runs;
}

// ---- The pictures: one canvas per image, its text above ----

const CELL = 6;
const STEP = 7;
const LEFT = 24;  // the track numbers
const TOP = 12;   // the sector numbers
const RIGHT = 6;  // room for the last sector number
const COLOURS = {
  absent: '#d4d4d4',
  missing: '#ffffff',
  edge: '#b0b0b0',
  present: '#99cc99',
  unread: '#cc2222',
  ink: '#333333',
};
const FILE_COLOURS = ['#2b5fd9', '#7b3fa8', '#d9730d', '#00897b', '#c2185b', '#6d7a00', '#5d4037'];

// Each file of the plans its own colour, in the plans' order.
function fileColours(plan) {
  const colours = new Map();
  for (const disk of [1, 2]) {
    for (const entry of plan[disk]) {
      if (!colours.has(entry.name)) colours.set(entry.name, FILE_COLOURS[colours.size % FILE_COLOURS.length]);
    }
  }
  return colours;
}

// A colour most of the way to white, for the sectors of a file replaced later.
const FADED = new Map();
function faded(colour) {
  if (!FADED.has(colour)) {
    const n = parseInt(colour.slice(1), 16);
    const mix = (v) => Math.round(v + (255 - v) * 0.6);
    FADED.set(colour, `rgb(${mix(n >> 16)}, ${mix((n >> 8) & 0xff)}, ${mix(n & 0xff)})`);
  }
  return FADED.get(colour);
}

// The rectangles of a picture, gathered by colour and filled one colour at
// a time.
class Painter {
  constructor(context) {
    this.context = context;
    this.layers = [new Map(), new Map()];
  }

  // Layer 1 goes over layer 0.
  rect(colour, x, y, width, height, layer = 0) {
    const byColour = this.layers[layer];
    let list = byColour.get(colour);
    if (!list) byColour.set(colour, (list = []));
    list.push(x, y, width, height);
  }

  // One cell at x, y: its kind's colour over the whole cell; a cell of a
  // file not read or replaced has the file's colour in its top two rows.
  cell(x, y, kind, colour) {
    if (kind === 'missing') {
      this.rect(COLOURS.edge, x, y, CELL, CELL);
      this.rect(COLOURS.missing, x + 1, y + 1, CELL - 2, CELL - 2, 1);
      return;
    }
    const fill = kind === 'file' ? colour : kind === 'replaced' ? faded(colour) : COLOURS[kind];
    this.rect(fill, x, y, CELL, CELL);
    if (kind === 'unread' || kind === 'replaced') this.rect(colour, x, y, CELL, 2, 1);
  }

  finish() {
    for (const byColour of this.layers) {
      for (const [colour, list] of byColour) {
        this.context.fillStyle = colour;
        this.context.beginPath();
        for (let i = 0; i < list.length; i += 4) this.context.rect(list[i], list[i + 1], list[i + 2], list[i + 3]);
        this.context.fill();
      }
    }
  }
}

function swatch(kind, colour) {
  const canvas = make('canvas', 'swatch');
  canvas.width = CELL;
  canvas.height = CELL;
  canvas.dataset.kind = kind;
  const painter = new Painter(canvas.getContext('2d'));
  painter.cell(0, 0, kind, colour);
  painter.finish();
  return canvas;
}

function legend(colours) {
  const box = make('p', 'legend');
  const entry = (canvas, text) => {
    const item = make('span', 'legend-item');
    item.append(canvas, ' ', make('span', '', text));
    box.append(item, ' ');
  };
  entry(swatch('present'), T.legendPresent);
  entry(swatch('missing'), T.legendMissing);
  entry(swatch('absent'), T.legendAbsent);
  for (const [name, colour] of colours) {
    const canvas = swatch('file', colour);
    canvas.dataset.file = name;
    entry(canvas, T.legendFile(name));
  }
  entry(swatch('unread', COLOURS.ink), T.legendUnread);
  entry(swatch('replaced', COLOURS.ink), T.legendReplaced);
  return box;
}

// "track 13, sectors 5-16; track 14, ..." for sectors given as [track, r].
function placesText(sectors) {
  const parts = [];
  let i = 0;
  while (i < sectors.length) {
    const [track, first] = sectors[i];
    let last = first;
    while (i + 1 < sectors.length && sectors[i + 1][0] === track && sectors[i + 1][1] === last + 1) {
      ++i;
      last = sectors[i][1];
    }
    parts.push(T.sectors(track, first, last));
    ++i;
  }
  return parts.join('; ');
}

// One image's facts: which sector goes to which file, whether it could be
// read, and whether a later image replaced the file.
function imageFacts(run, plan, replaced) {
  const wanted = new Map();
  const files = [];
  if (!run) return { wanted, files };
  // A file of which nothing could be read is not cut; its sectors are
  // marked all the same.
  for (const entry of plan[run.disk]) {
    const readable = Math.floor((run.read.get(entry.name) || 0) / 256);
    const file = { name: entry.name, read: entry.sectors.slice(0, readable), unread: entry.sectors.slice(readable) };
    files.push(file);
    entry.sectors.forEach(([track, r], k) => {
      wanted.set(track * 256 + r, { name: entry.name, read: k < readable, replaced: replaced.has(entry.name) });
    });
  }
  return { wanted, files };
}

// The numbers around a picture of this shape, drawn once and copied into
// every picture of the same shape.
const FRAMES = new Map();
function frame(firstR, lastR, lastTrack, width, height) {
  const key = `${firstR}/${lastR}/${lastTrack}`;
  if (!FRAMES.has(key)) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.font = '9px sans-serif';
    context.fillStyle = COLOURS.ink;
    context.textBaseline = 'top';
    context.textAlign = 'center';
    for (let r = firstR; r <= lastR; ++r) {
      if (r === firstR || r === lastR || r % 8 === 0) context.fillText(String(r), LEFT + (r - firstR) * STEP + CELL / 2, 1);
    }
    context.textAlign = 'right';
    for (let track = 0; track <= lastTrack; track += 10) context.fillText(String(track), LEFT - 3, TOP + track * STEP - 1);
    FRAMES.set(key, canvas);
  }
  return FRAMES.get(key);
}

// The pictures made but not drawn yet, each with what draws it: a picture
// is drawn when it comes near the screen, or when the run ends on screen.
const unpainted = new Map();
let pictureWatch = null;

function paint(canvas) {
  const draw = unpainted.get(canvas);
  if (!draw) return;
  unpainted.delete(canvas);
  if (pictureWatch) pictureWatch.unobserve(canvas);
  draw();
  canvas.dataset.drawn = 'true';
}

function watchPictures() {
  if (pictureWatch) pictureWatch.disconnect();
  unpainted.clear();
  pictureWatch = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) paint(entry.target);
  }, { rootMargin: '600px 0px' });
}

// Draws now every picture that is on the screen. The picture's box is
// measured, not the canvas: what is inside a box off screen is not laid out.
function paintVisible() {
  const height = window.innerHeight || document.documentElement.clientHeight;
  for (const canvas of Array.from(unpainted.keys())) {
    const box = canvas.closest('.picture').getBoundingClientRect();
    if (box.bottom >= 0 && box.top <= height) paint(canvas);
  }
}

// A picture of the image's tracks, its size and facts set now, its cells
// drawn when it is first seen.
function picture(image, facts, colours, title) {
  let lastTrack = image.lastTrack;
  let firstR = image.firstR;
  let lastR = image.lastR;
  for (const key of facts.wanted.keys()) {
    lastTrack = Math.max(lastTrack, key >> 8);
    firstR = Math.min(firstR, key & 0xff);
    lastR = Math.max(lastR, key & 0xff);
  }
  lastTrack = Math.min(lastTrack, MAX_TRACKS - 1);
  const columns = lastR - firstR + 1;
  const canvas = make('canvas', 'picture-canvas');
  canvas.width = LEFT + columns * STEP + RIGHT;
  canvas.height = TOP + (lastTrack + 1) * STEP;
  Object.assign(canvas.dataset, {
    image: String(image.index), x0: String(LEFT), y0: String(TOP), step: String(STEP),
    firstR: String(firstR), lastR: String(lastR), lastTrack: String(lastTrack),
  });
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', T.pictureOf(title));
  unpainted.set(canvas, () => {
    const context = canvas.getContext('2d');
    context.drawImage(frame(firstR, lastR, lastTrack, canvas.width, canvas.height), 0, 0);
    const painter = new Painter(context);
    const rows = image.rows;
    for (let track = 0; track <= lastTrack; ++track) {
      const y = TOP + track * STEP;
      const at = track * ROW;
      const listed = at < rows.length && rows[at] !== 0;
      for (let r = firstR; r <= lastR; ++r) {
        const want = facts.wanted.get(track * 256 + r);
        let kind = !listed ? 'absent' : rows[at + 1 + (r >> 3)] & (1 << (r & 7)) ? 'present' : 'missing';
        if (want) kind = !want.read ? 'unread' : want.replaced ? 'replaced' : 'file';
        painter.cell(LEFT + (r - firstR) * STEP, y, kind, want && colours.get(want.name));
      }
    }
    painter.finish();
  });
  pictureWatch.observe(canvas);
  return canvas;
}

function pictureBox(image, run, facts, colours, replacedBy) {
  const section = make('div', 'picture');
  section.dataset.image = String(image.index);
  let title = T.image(image.index, image.name);
  if (run) title += ` — ${T.disk(run.disk)}`;
  section.append(make('h4', '', title));
  const text = make('ul', 'picture-text');
  for (const file of facts.files) {
    const item = make('li', '');
    const parts = [];
    if (file.read.length > 0) parts.push(placesText(file.read));
    if (file.unread.length > 0) parts.push(T.notRead(placesText(file.unread)));
    item.textContent = T.fileFrom(file.name, parts.join('; '));
    text.append(item);
  }
  if (facts.files.length === 0) text.append(make('li', '', T.nothingCut));
  for (const [by, names] of replacedBy) {
    text.append(make('li', 'replaced', T.imageReplaced(names, by)));
  }
  const scroller = make('div', 'picture-scroll');
  scroller.append(picture(image, facts, colours, title));
  section.append(text, scroller);
  return section;
}

// ---- One set of files, from choice or drop to the last picture ----

// Runs every file in turn, d88ls beside d88cut, and shows what they did.
async function handle(list, note) {
  const job = ++jobNumber;
  d88cut.cancel();
  d88ls.cancel();
  reset();
  document.body.dataset.state = 'working';
  performance.clearMarks('d88cut-start');
  performance.clearMeasures('d88cut-page');
  performance.mark('d88cut-start');
  if (list.length === 0) {
    setStatus(note || T.nothingDropped, 'problem');
    document.body.dataset.state = 'done';
    return;
  }
  const forced = $('disk1').checked;
  const args = forced ? ['1'] : [];
  const results = [];
  for (let i = 0; i < list.length; ++i) {
    const file = list[i];
    setStatus(T.working(file.name, sizeText(file.size), i + 1, list.length));
    // A file of ordinary size is read here whole, at once, for each worker
    // in turn: that is faster than a worker's many small reads of the File,
    // and than two reads side by side. d88ls, the longer run, starts on
    // the first. A larger file is read by the programs only where they
    // read it, unless a worker cannot read a File.
    const whole = file.size <= WHOLE_READ_LIMIT || !(await d88cut.readsFiles) || !(await d88ls.readsFiles);
    const read = () => (whole ? file.arrayBuffer() : Promise.resolve(file));
    const failed = { failure: 'unreadable', unreadable: true };
    const first = await read().catch(() => null);
    if (job !== jobNumber) return;
    const ls = first === null ? failed : d88ls.run(job, first, []);
    // A later choice may come during the second read: d88cut is not then
    // given what it no longer needs.
    const cutRun = (bytes) => (job === jobNumber ? d88cut.run(job, bytes, args) : { cancelled: true });
    const cut = first === null ? failed : read().then(cutRun, () => failed);
    const done = await Promise.all([cut, ls]);
    if (job !== jobNumber) return;
    results.push({ file, cut: done[0], ls: done[1] });
  }
  await show(job, results, forced);
}

async function show(job, results, forced) {
  const inputs = results.map((r) => r.file);
  // The folder at the end, and which input and image last wrote each file.
  const folder = new Map();
  const runs = results.map((result, i) => {
    const failure = result.cut.failure !== undefined ? result.cut : result.ls.failure !== undefined ? result.ls : null;
    if (failure || result.cut.cancelled || result.ls.cancelled) return { failure: failure || { failure: 'cancelled' } };
    const { lines: cutLines, plan, written } = result.cut.result;
    const { lineCount: lsLineCount, listing, images } = result.ls.result;
    for (const file of written) folder.set(file.name, { name: file.name, bytes: file.bytes, from: i });
    return { cutLines, lsLineCount, listing, plan, images, cutRuns: parseRun(cutLines, plan) };
  });
  const lastCut = new Map();  // file name -> [input, image]
  runs.forEach((run, i) => {
    if (run.failure) return;
    run.cutRuns.forEach((image, k) => {
      for (const name of image.read.keys()) lastCut.set(name, [i, k]);
    });
  });

  $('result').hidden = false;
  const files = Array.from(folder.values()).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  showFiles(files, inputs);
  let warnings = 0;
  let errors = 0;
  let problem = null;
  const box = $('runs');
  let ranSince = performance.now();
  for (let i = 0; i < runs.length; ++i) {
    const run = runs[i];
    const section = make('section', 'run');
    section.dataset.input = String(i);
    section.append(make('h2', 'input-name', inputs[i].name));
    section.append(make('p', 'command', `d88cut ${inputs[i].name}${forced ? ' 1' : ''}`));
    box.append(section);
    if (run.failure) {
      const text = run.failure.unreadable ? T.readFailed(inputs[i].name) : T.failed(run.failure.failure);
      section.append(make('p', 'problem', text));
      if (!problem) problem = text;
      continue;
    }
    for (const line of run.cutLines) {
      const kind = lineKind(line);
      if (kind === 'warning') ++warnings;
      if (kind === 'error') ++errors;
    }
    section.append(make('h3', '', T.console), consoleBox(run.cutLines));
    // What a later file of the set replaced.
    const later = new Map();
    for (const file of results[i].cut.result.written) {
      const owner = folder.get(file.name).from;
      if (owner !== i) {
        if (!later.has(owner)) later.set(owner, []);
        later.get(owner).push(file.name);
      }
    }
    for (const [owner, names] of later) section.append(make('p', 'replaced', T.replacedFiles(names, inputs[owner].name)));

    if (run.images.length > 0) {
      const colours = fileColours(run.plan);
      section.append(make('h3', '', T.pictures), legend(colours));
      const pictures = make('div', 'pictures');
      section.append(pictures);
      for (let k = 0; k < run.images.length; ++k) {
        const cutRun = run.cutRuns[k];
        const replaced = new Set();
        const replacedBy = new Map();
        if (cutRun) {
          for (const name of cutRun.read.keys()) {
            const [input, image] = lastCut.get(name);
            if (input === i && image === k) continue;
            replaced.add(name);
            const by = input === i ? T.laterImage(image) : T.laterInput(image, inputs[input].name);
            if (!replacedBy.has(by)) replacedBy.set(by, []);
            replacedBy.get(by).push(name);
          }
        }
        const facts = imageFacts(cutRun, run.plan, replaced);
        pictures.append(pictureBox(run.images[k], cutRun, facts, colours, replacedBy));
        // The main thread stays free for the user between pictures.
        if (performance.now() - ranSince > BUSY_MS) {
          await pause();
          if (job !== jobNumber) return;
          ranSince = performance.now();
        }
      }
    }
    // The listing is laid out only when opened.
    const details = make('details', 'listing-box');
    details.append(make('summary', '', T.listing), make('pre', 'listing', run.listing));
    section.append(details);
    if (performance.now() - ranSince > BUSY_MS) {
      await pause();
      if (job !== jobNumber) return;
      ranSince = performance.now();
    }
  }

  const ran = runs.filter((r) => !r.failure);
  if (problem) {
    setStatus(problem, 'problem');
  } else if (files.length > 0) {
    let text = results.length === 1 ? T.done(files.length) : T.doneMany(files.length, results.length);
    if (warnings > 0) text += T.withWarnings(warnings);
    setStatus(text, warnings > 0 ? 'warning' : '');
  } else if (inputs.every((f) => f.size === 0)) {
    setStatus(T.empty, 'problem');
  } else if (ran.every((r) => r.lsLineCount === 0 && r.cutLines.length === 0)) {
    setStatus(T.noImage, 'problem');
  } else {
    setStatus(errors > 0 ? T.noneCutError : T.noneCut, 'problem');
  }
  paintVisible();
  performance.measure('d88cut-page', 'd88cut-start');
  document.body.dataset.state = 'done';
}

function start() {
  setText();
  d88cut = new Program('d88cut');
  d88ls = new Program('d88ls');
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
