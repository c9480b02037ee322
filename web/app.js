// The page of d88cut: it runs the programs' own main routines (d88cut.js
// and d88ls.js, built from the same C++) in a worker, on the file the user
// gives, in a folder in memory. Nothing leaves the machine.
'use strict';

const TEXTS = {
  en: {
    intro: 'Cuts DRIVER and MUS00 from Disk 1, and MUS01, MUS02 and MUS03 from Disk 2, out of a D88 file, byte for byte.',
    drop: 'Drop a D88 file here, or choose one.',
    choose: 'Choose a D88 file',
    disk1: 'Treat every image as Disk 1',
    console: 'What d88cut said',
    files: 'Files',
    saveAll: 'Save all files to a folder…',
    pictures: 'The images',
    listing: 'What d88ls lists',
    legendPresent: 'sector present',
    legendAbsent: 'track absent',
    legendPlan: 'cut into a file',
    legendUnread: 'wanted, could not be read',
    private: 'The file is read here, in your browser, and is never uploaded.',
    working: (name, size) => `Reading ${name} (${size})…`,
    done: (count) => count === 1 ? '1 file was cut.' : `${count} files were cut.`,
    empty: 'The file is empty.',
    noImage: 'This file holds no D88 disk image.',
    tooLarge: 'This file is larger than 1 GiB, more than a D88 file can be; the page does not read it.',
    failed: (why) => `The program stopped: ${why}`,
    saved: (count) => `${count} files were saved to the folder.`,
    saveFailed: (why) => `The files could not be saved: ${why}`,
    warning: 'warning',
    error: 'error',
    image: (i, name) => `Image ${i}` + (name ? ` “${name}”` : ''),
    track: 'track',
    sector: 'sector',
  },
  ja: {
    intro: 'D88 ファイルから、Disk 1 の DRIVER と MUS00、Disk 2 の MUS01、MUS02、MUS03 をそのまま切り出します。',
    drop: 'D88 ファイルをここにドロップするか、選んでください。',
    choose: 'D88 ファイルを選ぶ',
    disk1: 'すべてのイメージを Disk 1 として扱う',
    console: 'd88cut の表示',
    files: 'ファイル',
    saveAll: 'すべてのファイルをフォルダに保存…',
    pictures: 'イメージ',
    listing: 'd88ls の一覧',
    legendPresent: 'セクタあり',
    legendAbsent: 'トラックなし',
    legendPlan: 'ファイルに切り出す',
    legendUnread: '必要だが読めない',
    private: 'ファイルはこのブラウザの中で読み、どこにも送りません。',
    working: (name, size) => `${name} (${size}) を読んでいます…`,
    done: (count) => `${count} 個のファイルを切り出しました。`,
    empty: 'ファイルが空です。',
    noImage: 'このファイルには D88 のディスクイメージがありません。',
    tooLarge: 'このファイルは 1 GiB を超えており、D88 ファイルではありえないため読みません。',
    failed: (why) => `プログラムが止まりました: ${why}`,
    saved: (count) => `${count} 個のファイルをフォルダに保存しました。`,
    saveFailed: (why) => `ファイルを保存できませんでした: ${why}`,
    warning: '警告',
    error: 'エラー',
    image: (i, name) => `イメージ ${i}` + (name ? ` 「${name}」` : ''),
    track: 'トラック',
    sector: 'セクタ',
  },
};
const LANG = /^ja\b/i.test(navigator.language || '') ? 'ja' : 'en';
const T = TEXTS[LANG];

// No D88 file is this large: 64 images of at most 2 GiB in all, and in
// practice a few MB.
const MAX_SIZE = 1 << 30;
// The tracks a picture shows at most: the format's track table.
const MAX_TRACKS = 164;

// ---- The worker: the two programs, a fresh instance for every run ----

// Runs in the worker, made from this function's own text, beside the two
// modules' factories.
function workerMain() {
  // Runs one program's main on /in/NAME from the folder /out. The console
  // streams are devices of this page, not terminals, so they carry the
  // program's exact bytes.
  async function run(factory, name, bytes, extraArgs, withPlan) {
    const events = [];
    let pending = null;
    const push = (stream, byte) => {
      if (byte === null) return;
      if (pending === null || pending.stream !== stream) {
        pending = { stream, bytes: [] };
        events.push(pending);
      }
      pending.bytes.push(byte);
    };
    const module = await factory({
      noInitialRun: true,
      preRun: [(m) => m.FS.init(null, (b) => push(1, b), (b) => push(2, b))],
    });
    const plan = withPlan ? readPlan(module) : null;
    const FS = module.FS;
    FS.mkdir('/in');
    FS.mkdir('/out');
    // The programs only read their input, so every instance shares the bytes.
    FS.writeFile('/in/' + name, bytes, { canOwn: true });
    FS.chdir('/out');
    // What the run did is in its console lines and files; the page needs
    // no exit status.
    module.callMain(['/in/' + name].concat(extraArgs));
    const files = [];
    for (const entry of FS.readdir('/out')) {
      if (entry === '.' || entry === '..') continue;
      files.push({ name: entry, bytes: FS.readFile('/out/' + entry) });
    }
    files.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    return {
      events: events.map((e) => ({ stream: e.stream, bytes: Uint8Array.from(e.bytes) })),
      files,
      plan,
    };
  }

  // Both plans as d88cut's own table gives them: for Disk 1 and Disk 2, each
  // file's name and its run's sectors as [track, r].
  function readPlan(module) {
    const plan = {};
    for (const disk of [1, 2]) {
      plan[disk] = [];
      for (let i = 0; ; ++i) {
        const name = module._d88cut_plan_name(disk, i);
        if (name === 0) break;
        const sectors = [];
        for (let k = 0; ; ++k) {
          const at = module._d88cut_plan_sector(disk, i, k);
          if (at < 0) break;
          sectors.push([at >> 8, at & 0xff]);
        }
        plan[disk].push({ name: module.UTF8ToString(name), sectors });
      }
    }
    return plan;
  }

  self.onmessage = async (event) => {
    const { name, bytes, args } = event.data;
    try {
      const ls = await run(createD88ls, name, bytes, [], false);
      const cut = await run(createD88cut, name, bytes, args, true);
      const transfer = cut.files.map((f) => f.bytes.buffer);
      self.postMessage({ ls, cut }, transfer);
    } catch (e) {
      self.postMessage({ failure: String(e && e.message ? e.message : e) });
    }
  };
}

// A worker made from the modules' factories and workerMain's text: a page
// opened from disk may not load a worker's script from a file.
function makeWorker() {
  const source = [
    'var _scriptDir;',
    'var createD88cut = ' + createD88cut.toString() + ';',
    'var createD88ls = ' + createD88ls.toString() + ';',
    '(' + workerMain.toString() + ')();',
  ].join('\n');
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);
  return worker;
}

// ---- What the page shows ----

const $ = (id) => document.getElementById(id);
let worker = null;
let runNumber = 0;
let downloads = [];  // the object URLs of the files offered now
let lastFiles = [];

function setText() {
  document.documentElement.lang = LANG;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = T[element.dataset.text];
  }
}

function setStatus(text, problem) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('problem', Boolean(problem));
}

function sizeText(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
}

// Forgets everything of the file before.
function reset() {
  for (const url of downloads) URL.revokeObjectURL(url);
  downloads = [];
  lastFiles = [];
  for (const id of ['console', 'files', 'pictures', 'listing', 'command']) $(id).textContent = '';
  $('result').hidden = true;
  $('save-all').hidden = true;
}

// The console lines of a run in the order the program wrote them, each
// decoded from its Shift_JIS bytes.
function consoleLines(events) {
  const decoder = new TextDecoder('shift_jis');
  const lines = [];
  const pending = { 1: [], 2: [] };
  for (const event of events) {
    for (const byte of event.bytes) {
      if (byte === 0x0a) {
        lines.push({ stream: event.stream, text: decoder.decode(Uint8Array.from(pending[event.stream])) });
        pending[event.stream] = [];
      } else {
        pending[event.stream].push(byte);
      }
    }
  }
  for (const stream of [1, 2]) {
    if (pending[stream].length > 0) lines.push({ stream, text: decoder.decode(Uint8Array.from(pending[stream])) });
  }
  return lines;
}

function showConsole(lines) {
  const box = $('console');
  for (const line of lines) {
    const div = document.createElement('div');
    div.className = 'line';
    if (line.stream === 2) div.classList.add(line.text.startsWith('warning:') ? 'warning' : 'error');
    const badge = document.createElement('span');
    badge.className = 'badge';
    if (line.stream === 2) badge.textContent = div.classList.contains('warning') ? T.warning : T.error;
    const text = document.createElement('span');
    text.className = 'text';
    text.textContent = line.text;
    div.append(badge, text);
    box.append(div);
  }
}

function showFiles(files) {
  const list = $('files');
  for (const file of files) {
    const url = URL.createObjectURL(new Blob([file.bytes], { type: 'application/octet-stream' }));
    downloads.push(url);
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name;
    link.textContent = file.name;
    item.append(link, ` (${file.bytes.length} bytes)`);
    list.append(item);
  }
  lastFiles = files;
  $('save-all').hidden = files.length === 0 || typeof window.showDirectoryPicker !== 'function';
}

async function saveAll() {
  try {
    const folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    for (const file of lastFiles) {
      const handle = await folder.getFileHandle(file.name, { create: true });
      const writable = await handle.createWritable();
      await writable.write(file.bytes);
      await writable.close();
    }
    setStatus(T.saved(lastFiles.length));
  } catch (e) {
    if (e && e.name === 'AbortError') return;
    setStatus(T.saveFailed(e && e.message ? e.message : e), true);
  }
}

// d88ls's listing, as images with their tracks' sector numbers.
function parseListing(lines) {
  const images = [];
  for (const line of lines) {
    const image = /^image (\d+) "(.*)" media /.exec(line.text);
    if (image) {
      images.push({ index: Number(image[1]), name: image[2], tracks: new Map() });
      continue;
    }
    const track = /^ {2}track (\d+): \d+ sectors:(.*)$/.exec(line.text);
    if (track && images.length > 0) {
      const rs = new Set(track[2].trim().split(/\s+/).filter(Boolean).map((id) => Number(id.split('/')[2])));
      images[images.length - 1].tracks.set(Number(track[1]), rs);
    }
  }
  return images;
}

// What d88cut did with each image: its disk, and for each file cut the
// bytes it could read (all, unless a warning says fewer).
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

function showPictures(images, runs, plan) {
  const box = $('pictures');
  images.forEach((image, i) => {
    const run = runs[i];
    // Which file each sector goes to, and whether it could be read.
    const wanted = new Map();
    if (run) {
      for (const entry of plan[run.disk]) {
        const readable = Math.floor((run.read.get(entry.name) || 0) / 256);
        entry.sectors.forEach(([track, r], k) => {
          wanted.set(`${track}/${r}`, { name: entry.name, read: k < readable });
        });
      }
    }
    let lastTrack = -1;
    let lastR = 16;
    for (const [track, rs] of image.tracks) {
      lastTrack = Math.max(lastTrack, track);
      for (const r of rs) if (r <= 64) lastR = Math.max(lastR, r);
    }
    for (const key of wanted.keys()) lastTrack = Math.max(lastTrack, Number(key.split('/')[0]));
    lastTrack = Math.min(lastTrack, MAX_TRACKS - 1);

    const section = document.createElement('div');
    section.className = 'picture';
    section.dataset.image = String(image.index);
    const title = document.createElement('h3');
    title.textContent = T.image(image.index, image.name) + (run ? ` — Disk ${run.disk}` : '');
    const grid = document.createElement('div');
    grid.className = 'grid';
    grid.style.gridTemplateColumns = `auto repeat(${lastR}, 0.7rem)`;
    for (let track = 0; track <= lastTrack; ++track) {
      const label = document.createElement('span');
      label.className = 'track-label';
      label.textContent = track % 10 === 0 ? String(track) : '';
      grid.append(label);
      const rs = image.tracks.get(track);
      for (let r = 1; r <= lastR; ++r) {
        const cell = document.createElement('span');
        cell.className = 'cell';
        cell.dataset.track = String(track);
        cell.dataset.r = String(r);
        const want = wanted.get(`${track}/${r}`);
        let tip = `${T.track} ${track}, ${T.sector} ${r}`;
        if (want) {
          cell.classList.add('plan');
          if (!want.read) cell.classList.add('unread');
          cell.dataset.file = want.name;
          tip += `: ${want.name}`;
        } else if (rs && rs.has(r)) {
          cell.classList.add('present');
        } else if (!rs) {
          cell.classList.add('absent');
        }
        cell.title = tip;
        grid.append(cell);
      }
    }
    section.append(title, grid);
    box.append(section);
  });
}

function show(name, forced, message) {
  const { ls, cut } = message;
  $('result').hidden = false;
  $('command').textContent = `d88cut ${name}${forced ? ' 1' : ''}`;
  const cutLines = consoleLines(cut.events);
  const lsLines = consoleLines(ls.events);
  showConsole(cutLines);
  showFiles(cut.files);
  $('listing').textContent = lsLines.map((l) => l.text).join('\n');
  showPictures(parseListing(lsLines), parseRun(cutLines, cut.plan), cut.plan);
  if (lsLines.length === 0 && cutLines.length === 0) {
    setStatus(T.noImage, true);
  } else {
    setStatus(T.done(cut.files.length));
  }
  document.body.dataset.state = 'done';
}

// Starts afresh with `file`: a run still going for an earlier file ends.
async function handle(file) {
  const number = ++runNumber;
  if (worker) worker.terminate();
  worker = null;
  reset();
  document.body.dataset.state = 'working';
  if (file.size === 0) {
    setStatus(T.empty, true);
    document.body.dataset.state = 'done';
    return;
  }
  if (file.size > MAX_SIZE) {
    setStatus(T.tooLarge, true);
    document.body.dataset.state = 'done';
    return;
  }
  const forced = $('disk1').checked;
  setStatus(T.working(file.name, sizeText(file.size)));
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (number !== runNumber) return;
  worker = makeWorker();
  const finish = (text) => {
    setStatus(T.failed(text), true);
    document.body.dataset.state = 'done';
  };
  worker.onerror = (event) => {
    if (number === runNumber) finish(event.message || 'error');
  };
  worker.onmessage = (event) => {
    if (number !== runNumber) return;
    worker.terminate();
    worker = null;
    if (event.data.failure) {
      finish(event.data.failure);
    } else {
      show(file.name, forced, event.data);
    }
  };
  worker.postMessage({ name: file.name, bytes, args: forced ? ['1'] : [] }, [bytes.buffer]);
}

function start() {
  setText();
  $('file').addEventListener('change', (event) => {
    const file = event.target.files[0];
    // Emptied, so that choosing the same file again runs it again.
    event.target.value = '';
    if (file) handle(file);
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
    const file = event.dataTransfer.files[0];
    if (file) handle(file);
  });
  $('save-all').addEventListener('click', saveAll);
  document.body.dataset.state = 'ready';
}

start();
