// The page's ZIP worker: zip.js's D88Zip, run here so that unpacking never
// holds the page's thread. The page makes it from zip.js's text and this
// file's. It reads the ZIP through the page, which answers each read with
// the bytes of its File: WebKit refuses every read of a File in a worker
// of a page opened from disk.
//
// Messages, page -> worker:
//   { unzip: id, size, options }         read the ZIP of `size` bytes
//   { answer: n, bytes } | { answer: n, error: { name, message } }
// worker -> page:
//   { read: n, at, length }              the page answers with `answer: n`
//   { id, result: { entries, problems, tooMany } }, each entry's held
//                                        blocks moved with it
//   { id, error: { code, name, message } }
'use strict';

(() => {
let nextRead = 0;
const reads = new Map();

const pageSource = (size) => ({
  size,
  read: (at, length) => new Promise((resolve, reject) => {
    const n = ++nextRead;
    reads.set(n, { resolve, reject });
    self.postMessage({ read: n, at, length });
  }),
});

self.onmessage = async (event) => {
  const message = event.data;
  if (message.answer !== undefined) {
    const waiting = reads.get(message.answer);
    reads.delete(message.answer);
    if (!waiting) return;
    if (message.error) waiting.reject(Object.assign(new Error(message.error.message), { name: message.error.name }));
    else waiting.resolve(new Uint8Array(message.bytes));
    return;
  }
  const id = message.unzip;
  try {
    const result = await D88Zip.readEntries(pageSource(message.size), message.options);
    const moved = [];
    for (const entry of result.entries) for (const block of entry.held.blocks) if (block) moved.push(block.buffer);
    self.postMessage({ id, result }, moved);
  } catch (e) {
    self.postMessage({ id, error: { code: e && e.code, name: e && e.name, message: String(e && e.message ? e.message : e) } });
  }
};
})();
