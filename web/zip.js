// The D88 files inside a ZIP, read in the browser: the end record (ZIP64's
// too), the central directory, each entry's local header, and stored or
// deflated data, inflated by the browser's own DecompressionStream. Sizes and
// CRC-32 are checked. Also tells an archive's kind by its first bytes and a
// D88 file by its first image header. A plain script, for a page or a
// worker; it defines globalThis.D88Zip. The page's ZIP worker is made
// from defineD88Zip's own text, so that the page holds it once.
'use strict';

function defineD88Zip() {
  const D88_HEADER = 0x2b0;  // an image's header; the track table ends it
  const D88_DISK_SIZE = 28;  // LE32, header included
  const D88_TRACKS = 32;     // 164 LE32 offsets from the image's start, 0 = absent
  const D88_MAX_SIZE = 0x7fffffff;  // the reader takes a disk size as signed 32-bit

  const EOCD = 0x06054b50;
  const EOCD_SIZE = 22;
  const MAX_COMMENT = 0xffff;
  const LOCATOR = 0x07064b50;
  const LOCATOR_SIZE = 20;
  const EOCD64 = 0x06064b50;
  const EOCD64_SIZE = 56;
  const CENTRAL = 0x02014b50;
  const CENTRAL_SIZE = 46;
  const LOCAL = 0x04034b50;
  const LOCAL_SIZE = 30;
  const ZIP64_EXTRA = 0x0001;
  const FLAG_ENCRYPTED = 0x0001;
  const FLAG_UTF8 = 0x0800;
  const STORED = 0;
  const DEFLATED = 8;

  const SMALL_READ = 0x10000;    // reads up to this size come from a window
  const SOURCE_WINDOW = 0x100000;
  const PEEK_READ = 0x1000;      // compressed bytes read while looking at a header
  const INFLATE_READ = 0x100000; // and while inflating a whole entry,
  const PIECE = 0x8000;          // fed in pieces that deflate grows at most
                                 // about 1,032 times

  const failure = (code) => Object.assign(new Error('ZIP: ' + code), { code });

  const le16 = (b, i) => b[i] | (b[i + 1] << 8);
  const le32 = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 0x1000000;
  // A 64-bit field as a number; -1 past 2^53, where numbers stop being exact.
  const le64 = (b, i) => {
    const high = le32(b, i + 4);
    return high >= 0x200000 ? -1 : high * 0x100000000 + le32(b, i);
  };

  const startsWith = (bytes, at, signature) =>
    bytes.length >= at + signature.length && signature.every((v, i) => bytes[at + i] === v);
  const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));

  // Signatures: ZIP's local header, empty-archive end record and split-archive
  // mark; bzip2's "BZh1".."BZh9" with the magic of its first block (or of an
  // empty stream's end); LZH's method ID ("-lh5-", "-lzs-", ...) after its
  // header's size and checksum bytes.
  function archiveKind(bytes) {
    if (!bytes) return null;
    const b = bytes;
    if (b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b &&
        ((b[2] === 3 && b[3] === 4) || (b[2] === 5 && b[3] === 6) || (b[2] === 7 && b[3] === 8))) {
      return 'zip';
    }
    if (startsWith(b, 0, [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c])) return '7z';
    if (startsWith(b, 0, ascii('Rar!\x1a\x07'))) return 'rar';
    if (startsWith(b, 0, [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00])) return 'xz';
    if (startsWith(b, 0, [0x1f, 0x8b, 0x08])) return 'gzip';
    if (startsWith(b, 0, ascii('MSCF\0\0\0\0'))) return 'cab';
    if (startsWith(b, 0, ascii('BZh')) && b.length >= 10 && b[3] >= 0x31 && b[3] <= 0x39 &&
        (startsWith(b, 4, [0x31, 0x41, 0x59, 0x26, 0x53, 0x59]) ||
         startsWith(b, 4, [0x17, 0x72, 0x45, 0x38, 0x50, 0x90]))) {
      return 'bzip2';
    }
    if (b.length >= 7 && b[2] === 0x2d && b[3] === 0x6c && (b[4] === 0x68 || b[4] === 0x7a) &&
        /[0-9a-z]/.test(String.fromCharCode(b[5])) && b[6] === 0x2d) {
      return 'lzh';
    }
    return null;
  }

  // The reader takes any file of at least one header as a D88 file, but cuts
  // from an image only what a track table entry leads to: an entry that is
  // positive and not past the disk size, at a place the file holds. So a
  // file is taken as a D88 file when its first image header could lead
  // somewhere, and is like one that a program wrote:
  // - the file holds a whole header, and its disk size is at least a
  //   header's and within the reader's signed 32-bit range (a smaller or
  //   "negative" one leaves every track absent);
  // - every track table entry is 0 (absent) or between the header's end and
  //   the disk size (a track at the disk size is empty);
  // - the disk size is not past the file's end, or, in a file cut short, the
  //   lowest track starts inside it.
  // Text, and nearly any other file, fails the table: 164 entries each 0 or
  // below a disk size under 2 GiB.
  function looksLikeD88(bytes, size) {
    if (!bytes || bytes.length < D88_HEADER || !(size >= D88_HEADER)) return false;
    const diskSize = le32(bytes, D88_DISK_SIZE);
    if (diskSize < D88_HEADER || diskSize > D88_MAX_SIZE) return false;
    let lowest = Infinity;
    for (let at = D88_TRACKS; at < D88_HEADER; at += 4) {
      const entry = le32(bytes, at);
      if (entry === 0) continue;
      if (entry < D88_HEADER || entry > diskSize) return false;
      if (entry < lowest) lowest = entry;
    }
    return diskSize <= size || lowest < size;
  }

  const CRC_TABLE = (() => {
    const table = new Int32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c;
    }
    return table;
  })();

  // CRC-32 carried on over `bytes`; start with 0.
  function crc32(crc, bytes) {
    let c = ~crc;
    for (let i = 0; i < bytes.length; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return ~c >>> 0;
  }

  // Names: UTF-8 when the entry says so. Otherwise ASCII, or UTF-8 if the
  // bytes are valid UTF-8 (some tools leave the flag unset), else Shift_JIS
  // if valid (what Japanese Windows writes without the flag; the browser's
  // decoder is Windows' code page 932), else code page 437 (the format's own).
  const CP437_HIGH =
    'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
  const decoder = (label, fatal) => {
    try {
      return new TextDecoder(label, { fatal });
    } catch (e) {
      return null;  // a browser without this encoding
    }
  };
  const UTF8 = decoder('utf-8', false);

  function decodeName(bytes, flags) {
    if (flags & FLAG_UTF8) return UTF8.decode(bytes);
    if (bytes.every((b) => b < 0x80)) return UTF8.decode(bytes);
    // A decoder of each, new for every name: WebKit's keeps bytes from a
    // failed decode for the next one.
    for (const label of ['utf-8', 'shift_jis']) {
      const strict = decoder(label, true);
      try {
        if (strict) return strict.decode(bytes);
      } catch (e) {
        // not in this encoding: try the next
      }
    }
    let name = '';
    for (const b of bytes) name += b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80];
    return name;
  }

  let deflateRaw = null;
  const canInflate = () => {
    if (deflateRaw === null) {
      try {
        deflateRaw = typeof DecompressionStream === 'function' && !!new DecompressionStream('deflate-raw');
      } catch (e) {
        deflateRaw = false;
      }
    }
    return deflateRaw;
  };

  // The ZIP's bytes, from a Blob or from memory. A Blob's small reads (the
  // directory, local headers, the start of each entry) are served from a
  // window of a megabyte: a read of a Blob costs some 2 ms, however small.
  // A failed read of the Blob (the file changed or went away) is kept, so
  // that it is passed on as itself and not taken for damage.
  function openSource(source) {
    if (typeof Blob !== 'undefined' && source instanceof Blob) {
      let window = new Uint8Array(0);
      let windowStart = 0;
      const src = {
        size: source.size,
        failed: null,
        read: async (at, length) => {
          const small = length <= SMALL_READ;
          if (small && at >= windowStart && at + length <= windowStart + window.length) {
            return window.subarray(at - windowStart, at - windowStart + length);
          }
          let bytes;
          try {
            bytes = new Uint8Array(await source.slice(at, at + (small ? SOURCE_WINDOW : length)).arrayBuffer());
          } catch (e) {
            src.failed = src.failed || e;
            throw e;
          }
          if (!small) return bytes;
          window = bytes;
          windowStart = at;
          return window.subarray(0, length);
        },
      };
      return src;
    }
    // Reads that another thread answers (the page, for its ZIP worker).
    if (source && typeof source.read === 'function') {
      const src = {
        size: source.size,
        failed: null,
        read: (at, length) => source.read(at, length).catch((e) => {
          src.failed = src.failed || e;
          throw e;
        }),
      };
      return src;
    }
    let bytes = null;
    if (source instanceof ArrayBuffer) bytes = new Uint8Array(source);
    else if (ArrayBuffer.isView(source)) bytes = new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
    if (!bytes) throw new TypeError('D88Zip.readEntries takes a Blob, an ArrayBuffer or a Uint8Array');
    return { size: bytes.length, failed: null, read: async (at, length) => bytes.subarray(at, at + length) };
  }

  // An entry's data never shares the ZIP's buffer or a window of it.
  const own = (bytes) => (bytes.byteOffset === 0 && bytes.buffer.byteLength === bytes.length ? bytes : bytes.slice());

  // `length` bytes from `at` as a stream of pieces of at most `piece` bytes,
  // read `read` bytes at a time (a read of a Blob costs some 2 ms, however
  // small) and only when asked for.
  function sourceStream(src, at, length, read, piece) {
    let position = at;
    const end = at + length;
    let bytes = new Uint8Array(0);
    let used = 0;
    return new ReadableStream({
      async pull(controller) {
        if (used === bytes.length) {
          if (position >= end) {
            controller.close();
            return;
          }
          bytes = await src.read(position, Math.min(read, end - position));
          if (bytes.length === 0) throw failure('damaged');
          position += bytes.length;
          used = 0;
        }
        const next = Math.min(bytes.length, used + piece);
        controller.enqueue(bytes.subarray(used, next));
        used = next;
      },
    }, { highWaterMark: 0 });
  }

  // Inflates the deflated bytes at [at, at + length) until they end or more
  // than `limit` bytes came out. Returns the pieces, their total and CRC-32,
  // and whether the stream ended (true), went past the limit (false) or
  // failed (null).
  async function inflate(src, at, length, limit, read) {
    const reader = sourceStream(src, at, length, read, PIECE)
      .pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    const out = { pieces: [], total: 0, crc: 0, ended: true };
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        out.pieces.push(value);
        out.total += value.length;
        out.crc = crc32(out.crc, value);
        if (out.total > limit) {
          out.ended = false;
          reader.cancel().catch(() => {});
          break;
        }
      }
    } catch (e) {
      if (src.failed) throw src.failed;
      out.ended = null;
    }
    return out;
  }

  function join(pieces, total) {
    let whole;
    try {
      whole = new Uint8Array(total);
    } catch (e) {
      return null;  // more than the browser will give
    }
    let at = 0;
    for (const piece of pieces) {
      whole.set(piece, at);
      at += piece.length;
    }
    return whole;
  }

  // The end record, and ZIP64's where one is there: the central directory's
  // place, size and number of records.
  async function findDirectory(src) {
    const tailStart = Math.max(0, src.size - (EOCD_SIZE + MAX_COMMENT));
    const tail = await src.read(tailStart, src.size - tailStart);
    let e = -1;
    for (let i = tail.length - EOCD_SIZE; i >= 0; --i) {
      if (le32(tail, i) === EOCD && i + EOCD_SIZE + le16(tail, i + 20) <= tail.length) {
        e = i;
        break;
      }
    }
    if (e < 0) throw failure('not-zip');
    const dir = { count: le16(tail, e + 10), size: le32(tail, e + 12), offset: le32(tail, e + 16) };
    const saturated = dir.count === 0xffff || dir.size === 0xffffffff || dir.offset === 0xffffffff;
    const end = tailStart + e;
    if (end >= LOCATOR_SIZE) {
      const locator = await src.read(end - LOCATOR_SIZE, LOCATOR_SIZE);
      if (le32(locator, 0) === LOCATOR) {
        const at = le64(locator, 8);
        const record = at >= 0 && at + EOCD64_SIZE <= end ? await src.read(at, EOCD64_SIZE) : null;
        if (record && le32(record, 0) === EOCD64) {
          return { count: le64(record, 32), size: le64(record, 40), offset: le64(record, 48), end: at };
        }
        if (saturated) throw failure('damaged');
      }
    }
    return { ...dir, end };
  }

  // The central directory's records, at most `max` of them, and the names
  // of the records past that, as many again at most.
  async function readDirectory(src, dir, max) {
    if (dir.count < 0 || dir.size < 0 || dir.offset < 0 || dir.offset + dir.size > dir.end) {
      throw failure('damaged');
    }
    const end = dir.offset + dir.size;
    const bytesAt = async (at, length) => {
      const bytes = at + length <= end ? await src.read(at, length) : null;
      if (!bytes || bytes.length < length) throw failure('damaged');
      return bytes;
    };
    const records = [];
    const more = [];
    let position = dir.offset;
    for (let k = 0; k < dir.count; ++k) {
      const head = await bytesAt(position, CENTRAL_SIZE);
      if (le32(head, 0) !== CENTRAL) throw failure('damaged');
      const nameLength = le16(head, 28);
      const extraLength = le16(head, 30);
      const length = CENTRAL_SIZE + nameLength + extraLength + le16(head, 32);
      const record = await bytesAt(position, length);
      position += length;
      const flags = le16(record, 8);
      const name = decodeName(record.subarray(CENTRAL_SIZE, CENTRAL_SIZE + nameLength), flags);
      if (k >= max) {
        more.push(name);
        if (more.length === max) break;
        continue;
      }
      const entry = {
        name,
        flags,
        method: le16(record, 10),
        crc: le32(record, 16),
        compressed: le32(record, 20),
        size: le32(record, 24),
        local: le32(record, 42),
        bad: false,
      };
      readZip64(entry, le16(record, 34),
                record.subarray(CENTRAL_SIZE + nameLength, CENTRAL_SIZE + nameLength + extraLength));
      records.push(entry);
    }
    return { records, more };
  }

  // ZIP64's extra field holds, in this order, each of the sizes, the local
  // header's offset and the disk number that the record leaves at its
  // all-ones mark.
  function readZip64(entry, disk, extra) {
    const wanted = [entry.size === 0xffffffff, entry.compressed === 0xffffffff, entry.local === 0xffffffff];
    if (!wanted.includes(true) && disk !== 0xffff) return;
    for (let i = 0; i + 4 <= extra.length;) {
      const id = le16(extra, i);
      const length = le16(extra, i + 2);
      if (i + 4 + length > extra.length) break;
      if (id === ZIP64_EXTRA) {
        let at = i + 4;
        const next = () => {
          if (at + 8 > i + 4 + length) return -1;
          at += 8;
          return le64(extra, at - 8);
        };
        if (wanted[0]) entry.size = next();
        if (wanted[1]) entry.compressed = next();
        if (wanted[2]) entry.local = next();
        entry.bad = entry.size < 0 || entry.compressed < 0 || entry.local < 0;
        return;
      }
      i += 4 + length;
    }
    entry.bad = wanted.includes(true);
  }

  // An entry is held as blocks of BLOCK bytes, a block of zeros as null:
  // a run of zeros (a bomb's whole content, or a disk's unused tracks)
  // costs nothing. The reader in the worker reads through the blocks.
  const BLOCK = 0x10000;

  // The ceilings of one ZIP, each stated to the user past it: the records
  // read, the bytes unpacked (time) and the bytes held that are not zeros
  // (memory), per entry and for the whole ZIP.
  const LIMITS = {
    maxEntries: 4096,
    maxEntryBytes: 8 * 2 ** 30,
    maxTotalBytes: 16 * 2 ** 30,
    maxEntryHeld: 256 * 2 ** 20,
    maxTotalHeld: 256 * 2 ** 20,
  };

  // CRC-32 carried over BLOCK zero bytes, as four tables of the linear map
  // it is on the register (one per byte of it): a block of zeros is then
  // four look-ups, not 65,536.
  let zeroTables = null;
  function crcOverZeros(crc) {
    if (zeroTables === null) {
      const basis = new Uint32Array(32);
      for (let bit = 0; bit < 32; ++bit) {
        let c = (1 << bit) >>> 0;
        for (let i = 0; i < BLOCK; ++i) c = CRC_TABLE[c & 0xff] ^ (c >>> 8);
        basis[bit] = c >>> 0;
      }
      zeroTables = [0, 1, 2, 3].map((k) => {
        const table = new Uint32Array(256);
        for (let v = 1; v < 256; ++v) {
          let image = 0;
          for (let b = 0; b < 8; ++b) if (v & (1 << b)) image ^= basis[8 * k + b];
          table[v] = image >>> 0;
        }
        return table;
      });
    }
    const c = ~crc >>> 0;
    const t = zeroTables;
    return ~(t[0][c & 0xff] ^ t[1][(c >>> 8) & 0xff] ^ t[2][(c >>> 16) & 0xff] ^ t[3][c >>> 24]) >>> 0;
  }

  const allZero = (block) => {
    const words = new Uint32Array(block.buffer, block.byteOffset, block.length >> 2);
    for (let i = 0; i < words.length; ++i) if (words[i] !== 0) return false;
    for (let i = words.length << 2; i < block.length; ++i) if (block[i] !== 0) return false;
    return true;
  };

  // Gathers an entry's bytes as they come into held blocks, with their
  // CRC-32; past `maxHeld` bytes that are not zeros it stops holding them
  // (`over` is then set) and only counts.
  function holder(size, maxHeld) {
    const blocks = [];
    let block = new Uint8Array(Math.min(BLOCK, size));
    let used = 0;
    const h = { total: 0, crc: 0, held: 0, over: false, blocks };
    const finish = () => {
      if (used === BLOCK && allZero(block)) {
        h.crc = crcOverZeros(h.crc);
        blocks.push(null);
      } else if (allZero(block.subarray(0, used))) {
        h.crc = crc32(h.crc, block.subarray(0, used));
        blocks.push(null);
      } else {
        const kept = used === block.length ? block : block.slice(0, used);
        h.crc = crc32(h.crc, kept);
        h.held += kept.length;
        if (h.held > maxHeld) h.over = true;
        blocks.push(h.over ? null : kept);
        block = new Uint8Array(BLOCK);
      }
      used = 0;
    };
    h.add = (bytes) => {
      for (let at = 0; at < bytes.length;) {
        if (used === block.length) {
          if (block.length < BLOCK) block = new Uint8Array(BLOCK);
          else finish();
        }
        const count = Math.min(bytes.length - at, block.length - used);
        block.set(bytes.subarray(at, at + count), used);
        used += count;
        at += count;
        h.total += count;
        if (used === BLOCK) finish();
      }
    };
    h.end = () => {
      if (used > 0) finish();
    };
    return h;
  }

  // Inflates the deflated bytes at [at, at + length) into `h` until they
  // end or more than `limit` bytes came out. Returns true when the stream
  // ended, false when it went past the limit, null when it failed.
  async function inflateInto(h, src, at, length, limit) {
    const reader = sourceStream(src, at, length, INFLATE_READ, PIECE)
      .pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    let settled = 0;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        h.add(value);
        // A turn of the event loop every 64 MiB out: Firefox collects the
        // stream's spent pieces only between tasks (a 2 GiB bomb otherwise
        // peaks some 570 MB over the page).
        if (h.total - settled >= 0x4000000) {
          settled = h.total;
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
        if (h.total > limit || h.over) {
          reader.cancel().catch(() => {});
          return false;
        }
      }
    } catch (e) {
      if (src.failed) throw src.failed;
      return null;
    }
    h.end();
    return true;
  }

  // One entry: null when it is skipped, { held } for a D88 file (its size
  // and blocks), or { reason }.
  async function readEntry(src, entry, budget) {
    if (entry.name.endsWith('/')) return null;  // a folder
    if (entry.bad) return { reason: 'damaged' };
    // Smaller than one image header: the reader would see no image in it.
    if (entry.size < D88_HEADER) return null;
    if (entry.flags & FLAG_ENCRYPTED) return { reason: 'encrypted' };
    if (entry.method !== STORED && !(entry.method === DEFLATED && canInflate())) {
      return { reason: 'method:' + entry.method };
    }
    if (entry.method === STORED && entry.compressed !== entry.size) return { reason: 'damaged' };
    if (entry.local + LOCAL_SIZE > src.size) return { reason: 'damaged' };
    const local = await src.read(entry.local, LOCAL_SIZE);
    if (le32(local, 0) !== LOCAL) return { reason: 'damaged' };
    const start = entry.local + LOCAL_SIZE + le16(local, 26) + le16(local, 28);
    if (start + entry.compressed > src.size) return { reason: 'damaged' };

    // Its first header decides; only a D88 file is read whole.
    let head;
    if (entry.method === STORED) {
      head = await src.read(start, D88_HEADER);
    } else {
      const peek = await inflate(src, start, entry.compressed, D88_HEADER - 1, PEEK_READ);
      if (peek.total < D88_HEADER) return { reason: 'damaged' };
      head = join(peek.pieces, peek.total);
    }
    if (!looksLikeD88(head, entry.size)) return null;
    if (entry.size > budget.entry) return { reason: 'too-big' };
    if (entry.size > budget.left) return { reason: 'over-total' };

    const h = holder(entry.size, Math.min(budget.entryHeld, budget.heldLeft));
    if (entry.method === STORED) {
      for (let at = 0; at < entry.size && !h.over;) {
        const bytes = await src.read(start + at, Math.min(INFLATE_READ, entry.size - at));
        if (bytes.length === 0) return { reason: 'damaged' };
        h.add(bytes);
        at += bytes.length;
      }
      h.end();
    } else {
      const ended = await inflateInto(h, src, start, entry.compressed, entry.size);
      if (ended === null || (ended === false && !h.over)) return { reason: 'damaged' };
    }
    if (h.over) return { reason: h.held > budget.entryHeld ? 'held-too-big' : 'over-held' };
    if (h.total !== entry.size || h.crc !== entry.crc) return { reason: 'damaged' };
    budget.left -= h.total;
    budget.heldLeft -= h.held;
    return { held: { size: h.total, block: BLOCK, blocks: h.blocks, real: h.held } };
  }

  // The D88 files of a ZIP, each { name, held }, in the directory's order;
  // the entries left out, each { name, reason }; and the records past
  // maxEntries: their count, and the names of as many again at most.
  async function readEntries(source, options) {
    const src = openSource(source);
    const opts = Object.assign({}, LIMITS, options || {});
    const budget = {
      entry: opts.maxEntryBytes,
      left: opts.maxTotalBytes,
      entryHeld: opts.maxEntryHeld,
      heldLeft: opts.maxTotalHeld,
    };
    const dir = await findDirectory(src);
    const { records, more } = await readDirectory(src, dir, opts.maxEntries);
    const entries = [];
    const problems = [];
    for (const entry of records) {
      const got = await readEntry(src, entry, budget);
      if (!got) continue;
      if (got.held) entries.push({ name: entry.name, held: got.held });
      else problems.push({ name: entry.name, reason: got.reason });
    }
    const tooMany = more.length > 0 ? { count: dir.count - opts.maxEntries, names: more } : null;
    return { entries, problems, tooMany };
  }

  // A held entry's bytes in one array (for a small entry, or a test).
  function joinHeld(held) {
    const whole = new Uint8Array(held.size);
    held.blocks.forEach((block, i) => {
      if (block) whole.set(block, i * BLOCK);
    });
    return whole;
  }

  globalThis.D88Zip = { archiveKind, looksLikeD88, readEntries, joinHeld, BLOCK, LIMITS, HEADER: D88_HEADER };
}
defineD88Zip();
