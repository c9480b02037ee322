// What the page shows, worked out from the programs' results with no DOM:
// the folder at the end, which input and image gave each file, the files
// not cut and why, and how names are shown and quoted. A plain script for
// the page, which Node can load as well (tests/web_logic_test.js); it
// defines globalThis.D88Logic.
'use strict';

(() => {
  // Control characters (C0, DEL, C1), which show as nothing or as empty
  // boxes.
  const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
  const hex = (c) => `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`;

  // A name as shown: each control character as a visible \xHH.
  const visible = (name) => name.replace(CONTROLS, hex);
  // A name the user gave (or a disk's own) inside a text: isolated, so
  // that its direction marks reorder nothing around it, as <bdi> does.
  const isolate = (name) => `\u2068${name}\u2069`;

  // `name` as one word of a POSIX shell: as it is where nothing in it is
  // special, else in single quotes, or, where it holds a control character,
  // in $'...' with that character as \xHH (bash, zsh, ksh and a shell of
  // POSIX.1-2024 take it); a leading '-' gets './'.
  function shellWord(name) {
    const word = name.startsWith('-') ? `./${name}` : name;
    if (/^[A-Za-z0-9_.,/:=+@%-]+$/.test(word)) return word;
    if (/[\u0000-\u001f\u007f-\u009f]/.test(word)) {
      return `$'${word.replace(/[\\']/g, (c) => `\\${c}`).replace(CONTROLS, hex)}'`;
    }
    return `'${word.replace(/'/g, "'\\''")}'`;
  }

  // One input's run as the page uses it: { failure } where either program
  // failed or was stopped, else what both programs gave.
  function runOf(result) {
    const failure = result.cut.failure !== undefined ? result.cut : result.ls.failure !== undefined ? result.ls : null;
    if (failure || result.cut.cancelled || result.ls.cancelled) return { failure: failure || { failure: 'cancelled' } };
    const { lines: cutLines, plan, written, runs: cutRuns } = result.cut.result;
    const { lineCount: lsLineCount, listing, images, pastLimit } = result.ls.result;
    return { cutLines, lsLineCount, listing, plan, images, pastLimit, cutRuns, written };
  }

  // The folder after every run, as d88cut run on each input in turn in one
  // folder leaves it: `files` by name, each { name, bytes, from (input),
  // read (bytes its last run read; the rest is zeros), image (d88ls's facts
  // of the image it came from, or null) }; `lastCut`, name -> [input,
  // image] of the run that last cut it; and `notCut`, the files of both
  // plans not in the folder where any image of a D88 file was taken as a
  // disk at all, each { name, disk, seen } (seen: an image was taken as
  // that disk, and nothing of the file could be read). `isD88(i)` says
  // whether input i is a D88 file at all.
  function folderOf(runs, isD88) {
    const folder = new Map();
    runs.forEach((run, i) => {
      if (run.failure) return;
      for (const file of run.written) folder.set(file.name, { name: file.name, bytes: file.bytes, from: i });
    });
    const lastCut = new Map();
    runs.forEach((run, i) => {
      if (run.failure) return;
      run.cutRuns.forEach((image, k) => {
        for (const name of image.read.keys()) lastCut.set(name, [i, k]);
      });
    });
    const files = Array.from(folder.values()).sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const file of files) {
      const [input, image] = lastCut.get(file.name) || [file.from, -1];
      const cutRun = image >= 0 ? runs[input].cutRuns[image] : null;
      file.read = cutRun ? cutRun.read.get(file.name) : file.bytes.length;
      file.image = image >= 0 ? runs[input].images[image] || null : null;
    }
    const notCut = [];
    const ranRuns = runs.filter((run, i) => !run.failure && isD88(i));
    const disks = new Set(ranRuns.flatMap((run) => run.cutRuns.map((image) => image.disk)));
    if (disks.size > 0) {
      const plan = ranRuns[0].plan;
      for (const disk of [1, 2]) {
        for (const entry of plan[disk]) {
          if (!folder.has(entry.name) && !notCut.some((n) => n.name === entry.name)) {
            notCut.push({ name: entry.name, disk, seen: disks.has(disk) });
          }
        }
      }
    }
    return { folder, files, lastCut, notCut };
  }

  // A console line's kind: standard output, else a warning or an error.
  const lineKind = (line) => (line.stream !== 2 ? 'out' : line.text.startsWith('warning:') ? 'warning' : 'error');

  // The warnings and errors among the console lines of every run.
  function lineCounts(runs) {
    const counts = { warnings: 0, errors: 0 };
    for (const run of runs) {
      if (run.failure) continue;
      for (const line of run.cutLines) {
        const kind = lineKind(line);
        if (kind === 'warning') ++counts.warnings;
        if (kind === 'error') ++counts.errors;
      }
    }
    return counts;
  }

  // What later runs replaced of input i's files, from folderOf's `folder`
  // and `lastCut`: `byInput`, [input, names] for each later input that
  // replaced some; and for each image k of its run, `images[k]`, the names
  // a later image replaced (`replaced`, a Set) and, by the image that
  // did, [input, image, names] (`by`); `all`, whether that is every file
  // the image cut.
  function replacedOf(runs, folder, lastCut, i) {
    const run = runs[i];
    const byInput = new Map();
    for (const file of run.written) {
      const owner = folder.get(file.name).from;
      if (owner === i) continue;
      if (!byInput.has(owner)) byInput.set(owner, []);
      byInput.get(owner).push(file.name);
    }
    const images = run.images.map((_, k) => {
      const cutRun = run.cutRuns[k];
      const replaced = new Set();
      const by = new Map();
      if (cutRun) {
        for (const name of cutRun.read.keys()) {
          const [input, image] = lastCut.get(name);
          if (input === i && image === k) continue;
          replaced.add(name);
          const key = `${input} ${image}`;
          if (!by.has(key)) by.set(key, [input, image, []]);
          by.get(key)[2].push(name);
        }
      }
      return { replaced, by: Array.from(by.values()), all: replaced.size > 0 && replaced.size === cutRun.read.size };
    });
    return { byInput: Array.from(byInput), images };
  }

  globalThis.D88Logic = { visible, isolate, shellWord, runOf, folderOf, lineKind, lineCounts, replacedOf };
})();
