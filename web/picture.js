// The pictures: one canvas per image, its text above, drawn when it comes
// near the screen. A plain script; it defines globalThis.D88Picture.
'use strict';

(() => {
const { T } = D88Texts;
const { make } = D88Dom;
const { isolate } = D88Logic;

const CELL = 6;
const STEP = 7;
const LEFT = 24;  // the track numbers
const TOP = 12;   // the sector numbers
const RIGHT = 6;  // room for the last sector number
const COLOURS = {
  absent: '#d4d4d4',
  missing: '#ffffff',
  edge: '#b0b0b0',
  present: '#b3d9b3',
  lost: '#000000',
  ink: '#333333',
};
// The kinds of cell a file wants but did not get: a bar of the file's
// colour over the cell's own (what the listing says of it), or black
// where the run stopped at a sector that is not there or not readable.
const MARKED = new Map([['lost', 'lost'], ['lost-track', 'absent'], ['stopped', 'present']]);
// Told apart from each other and from the cells' own colours in normal
// vision and in simulated protanopia, deuteranopia and tritanopia
// (tests/web_colours.py).
const FILE_COLOURS = ['#2b5fd9', '#e69f00', '#7b3fa8', '#8c510a', '#5d4037'];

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

// A colour half way to white, for the sectors of a file replaced later.
const FADED = new Map();
function faded(colour) {
  if (!FADED.has(colour)) {
    const n = parseInt(colour.slice(1), 16);
    const mix = (v) => Math.round(v + (255 - v) * 0.5);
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

  // One cell at x, y: its kind's colour over the whole cell; a cell a
  // file wanted but did not get, or got and a later image replaced, has
  // the file's colour in its top two rows.
  cell(x, y, kind, colour) {
    if (kind === 'missing') {
      this.rect(COLOURS.edge, x, y, CELL, CELL);
      this.rect(COLOURS.missing, x + 1, y + 1, CELL - 2, CELL - 2, 1);
      return;
    }
    const marked = MARKED.get(kind);
    const fill = kind === 'file' ? colour : kind === 'replaced' ? faded(colour) : COLOURS[marked || kind];
    this.rect(fill, x, y, CELL, CELL);
    if (marked || kind === 'replaced') this.rect(colour, x, y, CELL, 2, 1);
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

// The legend of the kinds of cell and the files that `used` holds, in a
// fixed order: only what the pictures show.
function legend(colours, used) {
  const box = make('p', 'legend');
  const entry = (canvas, text) => {
    const item = make('span', 'legend-item');
    item.append(canvas, ' ', make('span', '', text));
    box.append(item, ' ');
  };
  const kinds = [['present', T.legendPresent], ['missing', T.legendMissing], ['absent', T.legendAbsent]];
  for (const [kind, text] of kinds) if (used.has(kind)) entry(swatch(kind), text);
  for (const [name, colour] of colours) {
    if (!used.has(`file:${name}`)) continue;
    const canvas = swatch('file', colour);
    canvas.dataset.file = name;
    entry(canvas, T.legendFile(name));
  }
  const marks = [['lost', T.legendLost], ['stopped', T.legendStopped], ['lost-track', T.legendLostTrack],
    ['replaced', T.legendReplaced]];
  for (const [kind, text] of marks) if (used.has(kind)) entry(swatch(kind, COLOURS.ink), text);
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
  return parts.join(T.semicolon);
}

// Whether the listing lists sector r of track `track`, and the track.
function listed(image, track, r) {
  const at = track * image.row;
  const rows = image.rows;
  const hasTrack = at < rows.length && rows[at] !== 0;
  return { hasTrack, hasSector: hasTrack && (rows[at + 1 + (r >> 3)] & (1 << (r & 7))) !== 0 };
}

// One image's facts: which sector goes to which file, and what became of
// it: cut ('file'), cut and replaced by a later image's ('replaced'), or
// not cut: where the run stopped, or a later sector not there ('lost'),
// its track absent ('lost-track'), or present but left out because the
// run stopped before it ('stopped').
function imageFacts(run, plan, replaced, image) {
  const wanted = new Map();
  const files = [];
  if (!run) return { wanted, files };
  for (const entry of plan[run.disk]) {
    const readable = Math.floor((run.read.get(entry.name) || 0) / 256);
    const file = { name: entry.name, read: [], lost: [], 'lost-track': [], stopped: [] };
    files.push(file);
    entry.sectors.forEach(([track, r], k) => {
      let kind = replaced.has(entry.name) ? 'replaced' : 'file';
      if (k >= readable) {
        const { hasTrack, hasSector } = listed(image, track, r);
        kind = !hasTrack ? 'lost-track' : k === readable || !hasSector ? 'lost' : 'stopped';
        file[kind].push([track, r]);
      } else {
        file.read.push([track, r]);
      }
      wanted.set(track * 256 + r, { name: entry.name, kind });
    });
  }
  return { wanted, files };
}

// The numbers around a picture, those between columns x from and to.
function frame(context, firstR, lastR, lastTrack, from, to) {
  context.font = '9px sans-serif';
  context.fillStyle = COLOURS.ink;
  context.textBaseline = 'top';
  context.textAlign = 'center';
  for (let r = firstR; r <= lastR; ++r) {
    const x = LEFT + (r - firstR) * STEP + CELL / 2;
    if (x < from - 20 || x > to + 20) continue;
    if (r === firstR || r === lastR || r % 8 === 0) context.fillText(String(r), x, 1);
  }
  if (from > LEFT) return;
  context.textAlign = 'right';
  for (let track = 0; track <= lastTrack; track += 10) context.fillText(String(track), LEFT - 3, TOP + track * STEP - 1);
}

// What draws each picture, kept for as long as it is shown. A picture is
// drawn when it comes near the screen, or when the run ends on screen, and
// its pixels are let go once it is far from the screen: 64 pictures of a
// file that claims 256 sectors in every track would take 500 MB drawn.
const painters = new Map();
let nearWatch = null;
let farWatch = null;
// How near a picture is drawn, and how far it is let go.
const NEAR = '600px 0px';
const FAR = '1200px 0px';

// Draws the picture whose place is `place`: a canvas as wide as the
// scroller shows (a picture may be 1,800 px wide in a box of 200), over
// the columns in view, drawn again as the scroller moves.
function paint(place) {
  const draw = painters.get(place);
  if (!draw) return;
  const full = Number(place.dataset.width);
  const scroller = place.parentElement;
  const width = Math.min(full, scroller.clientWidth || full);
  const left = Math.max(0, Math.min(scroller.scrollLeft, full - width));
  let canvas = place.firstElementChild;
  if (canvas && place.dataset.drawn && Number(canvas.dataset.left) === left && canvas.width === width) return;
  if (!canvas) {
    canvas = document.createElement('canvas');
    canvas.height = Number(place.dataset.height);
    place.append(canvas);
  }
  if (canvas.width !== width) canvas.width = width;
  // A picture wider than its box says so above it.
  const cue = scroller.previousElementSibling;
  if (cue && cue.classList.contains('wide-cue')) cue.style.visibility = width < full ? 'visible' : 'hidden';
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.save();
  context.translate(-left, 0);
  draw(context, left, left + width);
  context.restore();
  canvas.style.left = `${left}px`;
  canvas.dataset.left = String(left);
  place.dataset.drawn = 'true';
}

// Lets a picture's pixels go; its place keeps its size.
function unpaint(place) {
  if (!place.dataset.drawn) return;
  delete place.dataset.drawn;
  const canvas = place.firstElementChild;
  canvas.remove();
  canvas.width = 0;
  canvas.height = 0;
}

// A picture drawn is drawn again, once a frame, as its scroller moves.
function followScroll(scroller, place) {
  let asked = false;
  scroller.addEventListener('scroll', () => {
    if (asked || !place.dataset.drawn) return;
    asked = true;
    requestAnimationFrame(() => {
      asked = false;
      if (place.dataset.drawn) paint(place);
    });
  }, { passive: true });
}

function watchPictures() {
  if (nearWatch) nearWatch.disconnect();
  if (farWatch) farWatch.disconnect();
  painters.clear();
  nearWatch = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) paint(entry.target);
  }, { rootMargin: NEAR });
  farWatch = new IntersectionObserver((entries) => {
    for (const entry of entries) if (!entry.isIntersecting) unpaint(entry.target);
  }, { rootMargin: FAR });
}

// Draws now every picture that is on the screen. One in a closed line
// (an image whose files were all replaced) is not: measuring it would lay
// out its hidden part, again for each (0.3 ms each, 64 of them twice).
// The others are all measured first, so that no drawing comes between.
function paintVisible() {
  const height = window.innerHeight || document.documentElement.clientHeight;
  const seen = Array.from(painters.keys()).filter((place) => {
    if (place.closest('details:not([open])')) return false;
    const box = place.getBoundingClientRect();
    return box.bottom >= 0 && box.top <= height;
  });
  for (const place of seen) paint(place);
}

// The tracks and sector numbers a picture of the image shows: those d88ls
// lists and those its files want. `bounds` from an earlier image widen to
// take them, so that every picture of a D88 file has one grid.
function pictureBounds(image, facts, bounds) {
  let lastTrack = Math.max(image.lastTrack, bounds ? bounds.lastTrack : -1);
  let firstR = Math.min(image.firstR, bounds ? bounds.firstR : 255);
  let lastR = Math.max(image.lastR, bounds ? bounds.lastR : 0);
  for (const key of facts.wanted.keys()) {
    lastTrack = Math.max(lastTrack, key >> 8);
    firstR = Math.min(firstR, key & 0xff);
    lastR = Math.max(lastR, key & 0xff);
  }
  return { lastTrack: Math.min(lastTrack, image.tracks - 1), firstR, lastR };
}

// A picture of the image's tracks on the grid `bounds`, its size and facts
// set now, its cells drawn when it is first seen.
function picture(image, facts, bounds, colours, title, used) {
  const { lastTrack, firstR, lastR } = bounds;
  const columns = lastR - firstR + 1;
  // The kinds of cell it holds, for the legend.
  for (let track = 0; track <= lastTrack; ++track) {
    for (let r = firstR; r <= lastR; ++r) {
      const want = facts.wanted.get(track * 256 + r);
      if (want) {
        // The file's colour is in each of its cells, cut or not.
        used.add(want.kind);
        used.add(`file:${want.name}`);
        continue;
      }
      const { hasTrack, hasSector } = listed(image, track, r);
      used.add(!hasTrack ? 'absent' : hasSector ? 'present' : 'missing');
    }
  }
  // The picture's place, of its size, holds its canvas while it is drawn.
  const place = make('div', 'picture-canvas');
  const width = LEFT + columns * STEP + RIGHT;
  const height = TOP + (lastTrack + 1) * STEP;
  place.style.width = `${width}px`;
  place.style.height = `${height}px`;
  Object.assign(place.dataset, {
    width: String(width), height: String(height),
    image: String(image.index), x0: String(LEFT), y0: String(TOP), step: String(STEP),
    firstR: String(firstR), lastR: String(lastR), lastTrack: String(lastTrack),
  });
  place.setAttribute('role', 'img');
  place.setAttribute('aria-label', T.pictureOf(title));
  painters.set(place, (context, from, to) => {
    frame(context, firstR, lastR, lastTrack, from, to);
    const painter = new Painter(context);
    // Only the columns between from and to.
    const first = Math.max(firstR, firstR + Math.floor((from - LEFT) / STEP));
    const last = Math.min(lastR, firstR + Math.ceil((to - LEFT) / STEP));
    const rows = image.rows;
    for (let track = 0; track <= lastTrack; ++track) {
      const y = TOP + track * STEP;
      const at = track * image.row;
      const listed = at < rows.length && rows[at] !== 0;
      for (let r = first; r <= last; ++r) {
        const want = facts.wanted.get(track * 256 + r);
        let kind = !listed ? 'absent' : rows[at + 1 + (r >> 3)] & (1 << (r & 7)) ? 'present' : 'missing';
        if (want) kind = want.kind;
        painter.cell(LEFT + (r - firstR) * STEP, y, kind, want && colours.get(want.name));
      }
    }
    painter.finish();
  });
  nearWatch.observe(place);
  farWatch.observe(place);
  return place;
}

// An image's picture with its title and text. One whose files were all
// replaced later is one line that opens to show it.
function pictureBox(image, run, facts, bounds, colours, replacedBy, used, collapsed) {
  const section = make(collapsed ? 'details' : 'div', collapsed ? 'picture collapsed' : 'picture');
  section.dataset.image = String(image.index);
  let title = T.image(image.index, image.name && isolate(image.name));
  if (run) title += ` — ${T.disk(run.disk)}`;
  if (collapsed) {
    const summary = make('summary', '');
    summary.append(make('h4', '', title), make('span', 'collapsed-note', T.allReplaced));
    section.append(summary);
  } else {
    section.append(make('h4', '', title));
  }
  const text = make('ul', 'picture-text');
  for (const file of facts.files) {
    const item = make('li', '');
    const parts = [];
    if (file.read.length > 0) parts.push(placesText(file.read));
    if (file.lost.length > 0) parts.push(T.lostAt(placesText(file.lost)));
    if (file['lost-track'].length > 0) parts.push(T.trackAbsent(placesText(file['lost-track'])));
    if (file.stopped.length > 0) parts.push(T.leftOut(placesText(file.stopped)));
    item.textContent = T.fileFrom(file.name, parts.join(T.semicolon));
    text.append(item);
  }
  if (facts.files.length === 0) text.append(make('li', '', T.nothingCut));
  for (const [by, names] of replacedBy) {
    text.append(make('li', 'replaced', T.imageReplaced(names, by)));
  }
  const scroller = make('div', 'picture-scroll');
  // Named, and reached by Tab, so that a wide one scrolls by keyboard too.
  scroller.tabIndex = 0;
  scroller.setAttribute('role', 'group');
  scroller.setAttribute('aria-label', T.pictureOf(title));
  const place = picture(image, facts, bounds, colours, title, used);
  scroller.append(place);
  // Room for the cue of a picture that may be wider than its box (the
  // narrowest box is 13rem): shown once drawn, if it is.
  if (Number(place.dataset.width) > 200) {
    const cue = make('p', 'wide-cue', T.wideCue);
    cue.style.visibility = 'hidden';
    section.append(cue);
  }
  followScroll(scroller, place);
  section.insertBefore(text, section.querySelector('.wide-cue'));
  section.append(scroller);
  return section;
}

globalThis.D88Picture = {
  fileColours, imageFacts, legend, paintVisible, pictureBounds, pictureBox, watchPictures,
};
})();
