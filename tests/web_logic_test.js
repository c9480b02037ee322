// The page's logic (web/logic.js) in Node, with no DOM: how names are shown
// and quoted for a shell, and the folder the runs leave, with which input
// and image gave each file and which files were not cut.
// Usage: node web_logic_test.js PATH/TO/logic.js
'use strict';

const assert = require('assert');
const { execFileSync } = require('child_process');
require(require('path').resolve(process.argv[2]));
const { visible, shellWord, runOf, folderOf, lineCounts, replacedOf } = globalThis.D88Logic;

let failed = 0;
const check = (name, test) => {
  try {
    test();
    console.log(`ok ${name}`);
  } catch (e) {
    ++failed;
    console.log(`FAILED ${name}: ${e.message}`);
  }
};

check('names shown with visible control characters', () => {
  for (const [name, shown] of [
    ['disk.d88', 'disk.d88'],
    ['a\u0000b', 'a\\x00b'],
    ['tab\there', 'tab\\x09here'],
    ['del\u007f', 'del\\x7f'],
    ['c1\u0085', 'c1\\x85'],
    ['ディスク.d88', 'ディスク.d88'],
  ]) assert.strictEqual(visible(name), shown, name);
});

// Each word, given to a real sh (bash for $'...'), must come back as the name.
check('shell words give the name back', () => {
  const cases = [
    ['disk.d88', 'disk.d88'],
    ['-x.d88', './-x.d88'],
    ['two words.d88', "'two words.d88'"],
    ["it's.d88", "'it'\\''s.d88'"],
    ['a\u0001b\'c\\.d88', "$'a\\x01b\\'c\\\\.d88'"],
    ['new\nline.d88', "$'new\\x0aline.d88'"],
    ['$HOME *.d88', "'$HOME *.d88'"],
  ];
  for (const [name, word] of cases) {
    assert.strictEqual(shellWord(name), word, name);
    const shell = word.startsWith('$') ? 'bash' : 'sh';
    const back = execFileSync(shell, ['-c', `printf %s ${word}`]).toString();
    assert.strictEqual(back, name.startsWith('-') ? `./${name}` : name, name);
  }
});

// A run's results as the workers give them: d88cut's written files and
// the bytes read of each file for each image, d88ls's images.
const plan = {
  1: [{ name: 'DRIVER' }, { name: 'MUS00' }],
  2: [{ name: 'MUS01' }, { name: 'MUS02' }, { name: 'MUS03' }],
};
const bytes = (n) => new Uint8Array(n);
const result = (images) => ({
  cut: {
    result: {
      lines: [],
      plan,
      // Each file once, as the folder holds it after the run: the last
      // image's.
      written: Array.from(new Map(images.flatMap((image) => Object.entries(image.read).map(
        ([name, n]) => [name, { name, bytes: bytes(image.size[name] || n) }]))).values()),
      runs: images.map((image) => ({ disk: image.disk, read: new Map(Object.entries(image.read)) })),
    },
  },
  ls: { result: { lineCount: 1, listing: null, images: images.map((image, k) => ({ index: k, name: image.name })), pastLimit: false } },
});

check('the folder after a set, and what a later file replaced', () => {
  const runs = [
    result([{ disk: 1, name: 'SYS', read: { DRIVER: 3072, MUS00: 4864 }, size: { MUS00: 5632 } },
            { disk: 2, name: 'OLD', read: { MUS01: 5376 }, size: {} }]),
    result([{ disk: 2, name: 'NEW', read: { MUS01: 5376, MUS02: 5376 }, size: {} }]),
  ].map(runOf);
  const { files, lastCut, notCut } = folderOf(runs, () => true);
  assert.deepStrictEqual(files.map((f) => [f.name, f.from, f.read, f.bytes.length, f.image.name]), [
    ['DRIVER', 0, 3072, 3072, 'SYS'],
    ['MUS00', 0, 4864, 5632, 'SYS'],
    ['MUS01', 1, 5376, 5376, 'NEW'],
    ['MUS02', 1, 5376, 5376, 'NEW'],
  ]);
  assert.deepStrictEqual(lastCut.get('MUS01'), [1, 0]);
  assert.deepStrictEqual(notCut, [{ name: 'MUS03', disk: 2, seen: true }]);
});

check('what later images and inputs replaced, and which pictures fold', () => {
  // Input 0: Disk 1, then two Disk 2 images, the second replacing MUS02
  // of the first; input 1 replaces MUS01 (of both, the second last).
  const runs = [
    result([{ disk: 1, name: 'SYS', read: { DRIVER: 3072, MUS00: 5632 }, size: {} },
            { disk: 2, name: 'A', read: { MUS01: 5376, MUS02: 5376 }, size: {} },
            { disk: 2, name: 'B', read: { MUS01: 5376, MUS02: 5376, MUS03: 5376 }, size: {} }]),
    result([{ disk: 2, name: 'C', read: { MUS01: 5376 }, size: {} }]),
  ].map(runOf);
  const { folder, lastCut } = folderOf(runs, () => true);
  const replaced = replacedOf(runs, folder, lastCut, 0);
  assert.deepStrictEqual(replaced.byInput, [[1, ['MUS01']]]);
  assert.deepStrictEqual(replaced.images.map((image) => [Array.from(image.replaced), image.by, image.all]), [
    [[], [], false],
    [['MUS01', 'MUS02'], [[1, 0, ['MUS01']], [0, 2, ['MUS02']]], true],
    [['MUS01'], [[1, 0, ['MUS01']]], false],
  ]);
  assert.deepStrictEqual(replacedOf(runs, folder, lastCut, 1).images.map((image) => image.all), [false]);
});

check('warnings and errors counted over the runs that ran', () => {
  const lines = [
    { stream: 1, text: 'Disk 1' },
    { stream: 2, text: 'warning: MUS00: only 4864 of 5632 bytes could be read; the rest is zeros' },
    { stream: 2, text: 'warning: MUS02: none of its sectors could be read; not written' },
    { stream: 2, text: 'd88cut: cannot write MUS01' },
  ];
  const ran = runOf(result([]));
  ran.cutLines = lines;
  const failedRun = runOf({ cut: { failure: 'stopped' }, ls: { failure: 'stopped' } });
  assert.deepStrictEqual(lineCounts([ran, failedRun, ran]), { warnings: 4, errors: 2 });
});

check('files not cut: no such disk, or not a D88 file at all', () => {
  const second = result([{ disk: 2, name: 'D2', read: { MUS01: 5376, MUS02: 5376, MUS03: 5376 }, size: {} }]);
  const text = result([{ disk: 2, name: 'This is not a di', read: {}, size: {} }]);
  const failedRun = { cut: { failure: 'unreadable', unreadable: true }, ls: { failure: 'unreadable' } };
  const runs = [second, text, failedRun].map(runOf);
  assert.strictEqual(runs[2].failure.failure, 'unreadable');
  const { notCut } = folderOf(runs, (i) => i !== 1);
  assert.deepStrictEqual(notCut, [{ name: 'DRIVER', disk: 1, seen: false }, { name: 'MUS00', disk: 1, seen: false }]);
  assert.deepStrictEqual(folderOf([runs[1]], () => false).notCut, []);
});

if (failed > 0) {
  console.log(`${failed} failed`);
  process.exit(1);
}
