/*
 * page.js - the timeline of a kivtrace --html page.  The data is the JSON
 * of the element #kiv-data and the compressed columns in the comment of
 * #kiv-columns (see page_data.cpp), or on the page of a diff, the rows of
 * #kiv-diff and two traces (#kiv-before, #kiv-after, diff_page.cpp); every
 * piece of trace text reaches the page through textContent or the canvas,
 * never as markup.
 *
 * Contents, in file order (each part under its ==== banner, each usable on
 * its own for a page of two traces one over the other):
 *   a trace        the columns, decoded once into typed arrays: each lane's
 *                  lines and calls in time order with their levels of
 *                  detail; the messages made only when asked for
 *   a pattern      the search: kivtrace's expressions, in linear time
 *   formatting     times, durations, lanes and lines as text
 *   a view         the time shown, shared by the timelines drawn together
 *   a timeline     one canvas over one trace: drawing, what is under the
 *                  pointer, the pointer and the keys
 *   the tables     --stats, --calls and --sql of the whole trace or a range
 *   the page       ties them together (each part under its ---- banner):
 *                  hover and the context panel, the search, a range, the
 *                  tables, legend and filters, the address, keys, start
 *   the page of a diff  the rows of --diff above both traces' timelines at
 *                  one scale, a row's link leading to its place in both
 */
'use strict';
(function () {
  const COLOURS = ['#2e8b57', '#3465a4', '#8e44ad', '#0f8fa8', '#c8102e', '#c77c02', '#a0761d',
                   '#7a7f8a'];

  /* ==== a trace: its columns ==== */

  /* The bytes of the page's columns, from base64 through the browser's own
     inflater; size: how many there are. */
  async function inflate(text, size) {
    let packed;
    if (Uint8Array.fromBase64) {
      packed = Uint8Array.fromBase64(text);
    } else {
      const binary = atob(text);
      packed = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) packed[i] = binary.charCodeAt(i);
    }
    const inflater = new DecompressionStream('deflate-raw');
    const writer = inflater.writable.getWriter();
    writer.write(packed);
    writer.close();
    /* Read piece by piece into one buffer: far quicker than letting a
       Response gather them. */
    const out = new Uint8Array(size);
    const pieces = inflater.readable.getReader();
    for (let at = 0; ;) {
      const piece = await pieces.read();
      if (piece.done) break;
      out.set(piece.value, at);
      at += piece.value.length;
    }
    return out;
  }

  /* Reads numbers of variable length (seven bits a byte, lowest first). */
  function reader(bytes) {
    let at = 0;
    return {
      next: function () {
        let b = bytes[at++], v = b & 127;
        for (let scale = 128; b >= 128; scale *= 128) {
          b = bytes[at++];
          v += (b & 127) * scale;
        }
        return v;
      },
      skip: function () { while (bytes[at++] >= 128); },
      get at() { return at; },
      set at(v) { at = v; },
      get done() { return at >= bytes.length; },
    };
  }

  const DECODER = new TextDecoder('windows-1252');
  /* Each byte of Windows-1252 and the character it stands for, both ways. */
  const BYTE_OF = new Map();
  (function () {
    const all = new Uint8Array(256);
    for (let b = 0; b < 256; b++) all[b] = b;
    const text = DECODER.decode(all);
    for (let b = 0; b < 256; b++) BYTE_OF.set(text.charCodeAt(b), b);
  })();

  /* Text as the trace's bytes: -1 for a character it cannot hold. */
  function bytesOf(text) {
    const out = [];
    for (let i = 0; i < text.length; i++) {
      const b = BYTE_OF.get(text.charCodeAt(i));
      out.push(b === undefined ? -1 : b);
    }
    return out;
  }

  /* A place in a list sorted by key(j): the first j with key(j) >= value. */
  function lowerBound(lo, hi, value, key) {
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (key(mid) < value) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  /* Lines of a lane and their tags, over bins of time: for lanes of many
     lines, the tags seen in each bin, and in each bin of each coarser
     level (twice as wide), so that a view of any zoom reads a few bins per
     pixel column instead of every line. */
  const LOD_LINES = 65536, LOD_MAX_BINS = 1 << 18;

  function buildLevels(finest) {
    const levels = [finest];
    for (let bins = finest; bins.length > 1;) {
      const up = new Uint8Array(bins.length >> 1);
      for (let i = 0; i < up.length; i++) up[i] = bins[2 * i] | bins[2 * i + 1];
      levels.push(up);
      bins = up;
    }
    return levels.reverse(); /* level k has 2^k bins */
  }

  /* A trace of a page: its JSON, and the first of its streams of columns,
     each in a comment of its own, which the browser reads quickest.  The
     others, the text of the messages and the sizes of the lines, are read
     by trace.readText() and trace.readSizes(), once each. */
  async function loadTrace(dataId, columnsId) {
    const data = JSON.parse(document.getElementById(dataId).textContent);
    const comments = Array.from(document.getElementById(columnsId).childNodes);
    const read = async function (n) {
      let total = 0;
      data.streams[n].forEach(function (section) { total += section[1]; });
      const bytes = await inflate(comments[n].data, total);
      comments[n].data = ''; /* read: the document need not keep it */
      const s = {};
      let at = 0;
      data.streams[n].forEach(function (section) {
        s[section[0]] = bytes.subarray(at, at + section[1]);
        at += section[1];
      });
      return s;
    };
    const trace = makeTrace(data, await read(0));
    let text = null, sizes = null;
    trace.readText = function () {
      return text || (text = read(1).then(function (s) { addText(trace, s); }));
    };
    trace.readSizes = function () {
      return sizes || (sizes = read(2).then(function (s) { addSizes(trace, s); }));
    };
    return trace;
  }

  /* Reads count numbers of a section into an array; with zigzag, signed
     deltas summed from first. */
  function readAll(bytes, count, into, zigzag, first) {
    let at = 0, sum = first || 0;
    for (let i = 0; i < count; i++) {
      let b = bytes[at++], v = b;
      if (b >= 128) {
        v = b & 127;
        for (let scale = 128; b >= 128; scale *= 128) {
          b = bytes[at++];
          v += (b & 127) * scale;
        }
      }
      if (zigzag) into[i] = sum += (v & 1) ? -(v + 1) / 2 : v / 2;
      else into[i] = v;
    }
    return into;
  }

  /* A trace, from the page's JSON and the sections of its first stream. */
  function makeTrace(data, s) {
    const N = data.lines;
    const LANES = data.lanes.length;
    const CATS = data.categories;
    const t = {data: data, N: N, LANES: LANES, CATS: CATS, timed: data.timed,
               ERROR: CATS.indexOf('ERROR'), ENTRY: CATS.indexOf('ENTRY'),
               EXIT: CATS.indexOf('EXIT'), SQL: CATS.indexOf('SQL')};
    const ERROR = t.ERROR, SQL = t.SQL;

    /* Times: milliseconds from the earliest line (t.zero from the base), or
       the line's number without time stamps. */
    t.zero = data.timed ? data.span[0] : 0;
    const spanMs = data.timed ? data.span[1] - data.span[0] : N;
    const time = spanMs < 4294967296 ? new Uint32Array(N) : new Float64Array(N);
    if (data.timed) readAll(s.t, N, time, true, -t.zero);
    else for (let i = 0; i < N; i++) time[i] = i;
    t.time = time;
    t.t0 = 0;
    t.t1 = Math.max(N > 0 ? spanMs - (data.timed ? 0 : 1) : 0, 1);

    const kind = readAll(s.k, N, LANES * 8 <= 65536 ? new Uint16Array(N) : new Uint32Array(N));
    t.kind = kind;
    t.lane = function (i) { return kind[i] >> 3; };
    t.cat = function (i) { return kind[i] & 7; };

    /* Until the text is read, a message is an ellipsis. */
    t.message = t.callName = function () { return '\u2026'; };

    /* The file of a line, with several. */
    const files = data.files.length > 1 ? readAll(s.f, N, new Uint16Array(N)) : null;
    t.file = function (i) { return files ? files[i] : 0; };

    const cutLines = [];
    for (let r = reader(s.cut), line = 0; !r.done;) cutLines.push(line += r.next());
    const cut = Uint32Array.from(cutLines);
    t.cutLines = cut;
    t.cut = function (i) {
      if (!cut.length) return false;
      const j = lowerBound(0, cut.length, i, function (k) { return cut[k]; });
      return j < cut.length && cut[j] === i;
    };

    /* Each lane's lines in time order (the file's order on ties), its
       errors, the SQL lines with their statements, and for the lanes of
       many lines their levels of detail: all in one pass over the lines. */
    const counts = new Float64Array(LANES * 8);
    for (let i = 0; i < N; i++) counts[kind[i]]++;
    const laneStart = new Uint32Array(LANES + 1);
    const lodAt = new Float64Array(LANES), lodBins = new Uint32Array(LANES);
    const lodScale = new Float64Array(LANES);
    let lodTotal = 0;
    t.errors = [];
    for (let l = 0; l < LANES; l++) {
      let n = 0;
      for (let c = 0; c < 8; c++) n += counts[l * 8 + c];
      laneStart[l + 1] = laneStart[l] + n;
      t.errors.push(new Uint32Array(ERROR >= 0 ? counts[l * 8 + ERROR] : 0));
      if (n >= LOD_LINES) {
        let bins = 1;
        while (bins < n / 4 && bins < LOD_MAX_BINS) bins *= 2;
        lodAt[l] = lodTotal;
        lodBins[l] = bins;
        lodScale[l] = bins / (t.t1 - t.t0);
        lodTotal += bins;
      }
    }
    t.catCounts = new Float64Array(8);
    for (let k = 0; k < counts.length; k++) t.catCounts[k & 7] += counts[k];
    const laneOrder = new Uint32Array(N);
    const sqlCount = SQL >= 0 ? t.catCounts[SQL] : 0;
    t.sqlLine = new Uint32Array(sqlCount);
    t.sqlStatement = readAll(s.q, sqlCount, new Uint32Array(sqlCount));
    const finest = new Uint8Array(lodTotal);
    const unsorted = new Uint8Array(LANES);
    (function () {
      const fill = laneStart.slice(0, LANES), errorFill = new Uint32Array(LANES);
      const last = new Float64Array(LANES).fill(-Infinity);
      const sqlLine = t.sqlLine, errors = t.errors;
      let sqls = 0;
      for (let i = 0; i < N; i++) {
        const k = kind[i], l = k >> 3, c = k & 7, v = time[i];
        laneOrder[fill[l]++] = i;
        if (v < last[l]) unsorted[l] = 1;
        last[l] = v;
        const bins = lodBins[l];
        if (bins) {
          const b = (v * lodScale[l]) | 0; /* times start at 0 */
          finest[lodAt[l] + (b < bins ? b : bins - 1)] |= 1 << c;
        }
        if (c === ERROR) errors[l][errorFill[l]++] = i;
        else if (c === SQL) sqlLine[sqls++] = i;
      }
    })();
    for (let l = 0; l < LANES; l++) {
      if (!unsorted[l]) continue;
      /* A clock set back: by time, keeping the file's order on ties. */
      const byTime = function (a, b) { return time[a] - time[b] || a - b; };
      laneOrder.subarray(laneStart[l], laneStart[l + 1]).sort(byTime);
      t.errors[l].sort(byTime);
    }
    t.levels = new Array(LANES);
    for (let l = 0; l < LANES; l++)
      if (lodBins[l]) t.levels[l] = buildLevels(finest.subarray(lodAt[l], lodAt[l] + lodBins[l]));
    t.laneStart = laneStart;
    t.laneOrder = laneOrder;
    t.counts = counts; /* lines per lane and tag */
    /* The first place in a lane's lines at or after time v. */
    t.laneBound = function (l, v) {
      let lo = laneStart[l], hi = laneStart[l + 1];
      while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (time[laneOrder[mid]] < v) lo = mid + 1; else hi = mid;
      }
      return lo;
    };
    /* Where a line stands in its lane's lines. */
    t.placeInLane = function (i) {
      const l = kind[i] >> 3;
      let j = t.laneBound(l, time[i]);
      while (j < laneStart[l + 1] && laneOrder[j] !== i) j++;
      return j;
    };

    makeCalls(t, data, s);
    return t;
  }

  /* The text of the messages: each line's template, its pieces and the
     numbers between them, read into a message only when one is wanted. */
  function addText(t, s) {
    const N = t.N, T = t.data.templates;
    const TEMPLATES = s.templates.slice(), PARAMS = s.p.slice();
    /* Templates: where each begins in its section, and its gaps. */
    const tplAt = new Uint32Array(T + 1);
    const gaps = new Uint16Array(T);
    let at = 0;
    const number = function () {
      let b = TEMPLATES[at++], v = b & 127;
      for (let scale = 128; b >= 128; scale *= 128) {
        b = TEMPLATES[at++];
        v += (b & 127) * scale;
      }
      return v;
    };
    for (let i = 0; i < T; i++) {
      tplAt[i] = at;
      const pieces = number();
      gaps[i] = pieces - 1;
      for (let p = 0; p < pieces; p++) {
        const size = number();
        at += size;
      }
    }
    tplAt[T] = at;
    t.templateBytes = TEMPLATES;
    t.tplAt = tplAt;
    t.gaps = gaps;
    const pieceCache = new Array(T);
    /* The pieces of a template as text, made once. */
    t.pieces = function (k) {
      let p = pieceCache[k];
      if (p) return p;
      p = [];
      const r = reader(TEMPLATES);
      r.at = tplAt[k];
      for (let n = r.next(); n > 0; n--) {
        const size = r.next();
        p.push(DECODER.decode(TEMPLATES.subarray(r.at, r.at + size)));
        r.at = r.at + size;
      }
      pieceCache[k] = p;
      return p;
    };
    const tpl = readAll(s.m, N, T <= 65536 ? new Uint16Array(N) : new Uint32Array(N));
    t.tpl = tpl;
    /* The numbers: where those of every 64th line begin. */
    const pBlock = new Uint32Array((N >> 6) + 1);
    at = 0;
    for (let i = 0; i < N; i++) {
      if ((i & 63) === 0) pBlock[i >> 6] = at;
      for (let g = gaps[tpl[i]]; g > 0; g--) while (PARAMS[at++] >= 128);
    }
    t.params = PARAMS;
    /* Where the numbers of line i begin. */
    t.paramAt = function (i) {
      let at = pBlock[i >> 6];
      for (let j = i & ~63; j < i; j++) for (let g = gaps[tpl[j]]; g > 0; g--) while (PARAMS[at++] >= 128);
      return at;
    };
    t.message = function (i) {
      const pieces = t.pieces(tpl[i]);
      if (pieces.length === 1) return pieces[0];
      const r = reader(PARAMS);
      r.at = t.paramAt(i);
      let text = pieces[0];
      for (let j = 1; j < pieces.length; j++) text += String(r.next()) + pieces[j];
      return text;
    };
    t.callName = function (c) { return t.message(t.calls.start[c]); };
    /* What the messages end in: a line break but for the lines listed. */
    const endLines = [], endings = [];
    for (let r = reader(s.x), line = 0; !r.done;) {
      endLines.push(line += r.next());
      endings.push(r.next());
    }
    t.endLines = Uint32Array.from(endLines);
    t.endings = Uint8Array.from(endings);
  }

  /* The sizes of the lines, two bytes each with the few larger ones aside,
     for the tables of a range. */
  function addSizes(t, s) {
    const sizes = new Uint16Array(t.N), large = new Map();
    const r = reader(s.b);
    for (let k = 0; k < t.N; k++) {
      const v = r.next();
      if (v < 65535) sizes[k] = v; else { sizes[k] = 65535; large.set(k, v); }
    }
    t.size = function (i) { return sizes[i] < 65535 ? sizes[i] : large.get(i); };
  }

  /* Calls: columns too, nested in their lane by the order of its lines. */
  const SPAN_ROWS_MAX = 6;
  function makeCalls(t, data, s) {
    const C = data.calls, time = t.time, kind = t.kind, N = t.N, LANES = t.LANES, T1 = t.t1;
    const start = readAll(s.cs, C, new Uint32Array(C));
    for (let c = 1; c < C; c++) start[c] += start[c - 1];
    const end = readAll(s.ce, C, new Uint32Array(C));
    const group = readAll(s.cg, C, data.groups.length <= 65536 ? new Uint16Array(C) : new Uint32Array(C));
    const how = readAll(s.ch, C, new Uint8Array(C));
    const depth = new Uint8Array(C);
    /* A call is inside each call opened before it on its lane and not
       closed before it opened: a stack per lane, in the order of the lines. */
    const stacks = [], heights = new Uint32Array(LANES);
    for (let l = 0; l < LANES; l++) stacks.push([]);
    let maxDepth = 0;
    for (let c = 0; c < C; c++) {
      end[c] = (how[c] & 3) === 2 ? N - 1 : start[c] + end[c];
      const l = kind[start[c]] >> 3, stack = stacks[l];
      let h = heights[l];
      while (h > 0) {
        const top = stack[h - 1];
        if ((how[top] & 3) === 2 || end[top] >= start[c]) break;
        h--;
      }
      depth[c] = h < 255 ? h : 255;
      if (h > maxDepth) maxDepth = h;
      stack[h] = c;
      heights[l] = h + 1;
    }
    const ROWS = Math.min(maxDepth + 1, SPAN_ROWS_MAX), R = LANES * ROWS;
    const t0 = function (c) { return time[start[c]]; };
    const t1 = function (c) { return (how[c] & 3) === 2 ? T1 : time[end[c]]; };
    const rowOf = function (c) {
      const d = depth[c];
      return (kind[start[c]] >> 3) * ROWS + (d < ROWS ? d : ROWS - 1);
    };
    /* By lane and row, in the order of their starts; with the latest end so
       far in each row, for the first call a view meets; and each row's
       levels of detail, as the lines': bit 0 a closed call in the bin, bit
       1 one that never saw its own EXIT.  All in the calls' order. */
    const rowStart = new Uint32Array(R + 1);
    for (let c = 0; c < C; c++) rowStart[rowOf(c) + 1]++;
    for (let k = 0; k < R; k++) rowStart[k + 1] += rowStart[k];
    const lodAt = new Float64Array(R), lodBins = new Uint32Array(R);
    let lodTotal = 0;
    for (let k = 0; k < R; k++) {
      const n = rowStart[k + 1] - rowStart[k];
      if (n < LOD_LINES / 4) continue;
      let bins = 1;
      while (bins < n && bins < LOD_MAX_BINS) bins *= 2;
      lodAt[k] = lodTotal;
      lodBins[k] = bins;
      lodTotal += bins;
    }
    const finest = new Uint8Array(lodTotal);
    /* The deepest row's calls nest: there each bin is marked once, by the
       first call over it, next[b] leading past the bins already marked. */
    const next = new Int32Array(lodTotal + 1);
    for (let b = 0; b <= lodTotal; b++) next[b] = b;
    const find = function (b) {
      let r = b;
      while (next[r] !== r) r = next[r];
      while (next[b] !== r) { const up = next[b]; next[b] = r; b = up; }
      return r;
    };
    const order = new Uint32Array(C);
    const reach = time instanceof Float64Array ? new Float64Array(C) : new Uint32Array(C);
    const fill = rowStart.slice(0, R);
    const most = new Float64Array(R), lastStart = new Float64Array(R).fill(-Infinity);
    const unsorted = new Uint8Array(R);
    const spanT = t.t1 - t.t0;
    for (let c = 0; c < C; c++) {
      const k = rowOf(c), a = time[start[c]], open = (how[c] & 3) === 2, b = open ? T1 : time[end[c]];
      const j = fill[k]++;
      order[j] = c;
      if (a < lastStart[k]) unsorted[k] = 1;
      lastStart[k] = a;
      if (b > most[k]) most[k] = b;
      reach[j] = most[k];
      const bins = lodBins[k];
      if (!bins) continue;
      const bit = (how[c] & 3) === 0 ? 1 : 2, base = lodAt[k];
      let last = ((b - t.t0) / spanT * bins) | 0;
      if (last >= bins) last = bins - 1;
      let x = ((a - t.t0) / spanT * bins) | 0;
      if (x > last) x = last;
      if (k % ROWS !== ROWS - 1) {
        for (; x <= last; x++) finest[base + x] |= bit;
      } else {
        for (x = find(base + x) - base; x <= last; x = find(base + x + 1) - base) {
          finest[base + x] |= bit;
          next[base + x] = base + x + 1;
        }
      }
    }
    for (let k = 0; k < R; k++) {
      if (!unsorted[k]) continue;
      const lo = rowStart[k], hi = rowStart[k + 1];
      order.subarray(lo, hi).sort(function (x, y) { return t0(x) - t0(y) || x - y; });
      let m = 0;
      for (let j = lo; j < hi; j++) reach[j] = m = Math.max(m, t1(order[j]));
    }
    const levels = new Array(R);
    for (let k = 0; k < R; k++)
      if (lodBins[k]) levels[k] = buildLevels(finest.subarray(lodAt[k], lodAt[k] + lodBins[k]));
    t.calls = {count: C, start: start, end: end, group: group, how: how, depth: depth,
               rows: ROWS, rowStart: rowStart, order: order, reach: reach, levels: levels,
               t0: t0, t1: t1};
    t.callIndex = function (entryLine) {
      const c = lowerBound(0, C, entryLine, function (k) { return start[k]; });
      return c < C && start[c] === entryLine ? c : -1;
    };
  }

  /* ==== a pattern: the search, in linear time whatever is typed ====

     The expressions of kivtrace --grep (regex/pattern.h): . [] [^] ^ $ * + ?
     {m,n} | ( ) (?: ), \d \w \s and their negations, \t \n \r \f \v \xHH,
     other punctuation escaped for itself; ^ and $ at line breaks too.  Read
     into the steps of a machine, which runs as a DFA made as the text needs
     it, over the trace's own bytes: never backtracking, so no expression can
     take more than a pass over the text, however it was built. */

  const MAX_LENGTH = 4096, MAX_REPEAT = 1000, MAX_STEPS = 100000, MAX_DEPTH = 200;
  const OP_BYTE = 0, OP_SPLIT = 1, OP_JUMP = 2, OP_LINE_START = 3, OP_LINE_END = 4, OP_MATCH = 5;

  function PatternError(message) { this.message = message; }

  function parsePattern(text, ignoreCase) {
    if (text.length > MAX_LENGTH) throw new PatternError('longer than ' + MAX_LENGTH + ' characters');
    const bytes = bytesOf(text);
    let p = 0, depth = 0;
    const sets = [];
    const set = function () { return new Uint8Array(256); };
    const fold = function (s) {
      for (let b = 65; b <= 90; b++) if (s[b] || s[b + 32]) s[b] = s[b + 32] = 1;
      return s;
    };
    const node = function (type, a, b) { return {type: type, a: a, b: b}; };
    const setNode = function (s) { sets.push(ignoreCase ? fold(s) : s); return node('set', sets.length - 1); };
    const at = function () { return p < bytes.length ? bytes[p] : -2; };
    const ch = function (c) { return c.charCodeAt(0); };
    const hex = function (b) {
      if (b >= 48 && b <= 57) return b - 48;
      b |= 32;
      return b >= 97 && b <= 102 ? b - 87 : -1;
    };
    const classEscape = function (c) {
      const s = set();
      const lower = c | 32;
      if (lower === ch('d')) for (let b = 48; b <= 57; b++) s[b] = 1;
      else if (lower === ch('w')) {
        for (let b = 48; b <= 57; b++) s[b] = 1;
        for (let b = 65; b <= 90; b++) s[b] = s[b + 32] = 1;
        s[95] = 1;
      } else if (lower === ch('s')) ' \t\n\r\f\v'.split('').forEach(function (x) { s[ch(x)] = 1; });
      else return null;
      if (c >= 65 && c <= 90) for (let b = 0; b < 256; b++) s[b] ^= 1;
      return s;
    };
    const byteEscape = function (c) {
      const simple = {t: 9, n: 10, r: 13, f: 12, v: 11};
      const name = c >= 0 ? String.fromCharCode(c) : '';
      if (name in simple) return simple[name];
      if (name === 'x') {
        const high = p < bytes.length ? hex(bytes[p]) : -1, low = p + 1 < bytes.length ? hex(bytes[p + 1]) : -1;
        if (high < 0 || low < 0) throw new PatternError('\\x needs two hexadecimal digits');
        p += 2;
        return high * 16 + low;
      }
      if (/[0-9A-Za-z]/.test(name)) throw new PatternError('unknown escape \\' + name);
      return c;
    };
    const parseClass = function () {
      const s = set();
      const negated = at() === ch('^');
      if (negated) p++;
      for (let first = true; ; first = false) {
        if (p >= bytes.length) throw new PatternError('missing ]');
        let c = bytes[p++];
        if (c === ch(']') && !first) break;
        let low = c;
        if (c === ch('\\')) {
          if (p >= bytes.length) throw new PatternError('missing ]');
          c = bytes[p++];
          const escaped = classEscape(c);
          if (escaped) {
            for (let b = 0; b < 256; b++) s[b] |= escaped[b];
            continue;
          }
          low = byteEscape(c);
        }
        let high = low;
        if (p + 1 < bytes.length && bytes[p] === ch('-') && bytes[p + 1] !== ch(']')) {
          p++;
          c = bytes[p++];
          high = c;
          if (c === ch('\\')) {
            if (p >= bytes.length) throw new PatternError('missing ]');
            high = byteEscape(bytes[p++]);
          }
          if (high < low) throw new PatternError('range out of order in []');
        }
        for (let b = Math.max(low, 0); b <= high; b++) s[b] = 1; /* a character the trace cannot hold adds nothing */
      }
      if (negated) for (let b = 0; b < 256; b++) s[b] ^= 1;
      return setNode(s);
    };
    let alternation;
    const atom = function () {
      const c = bytes[p++];
      const s = set();
      if (c === ch('(')) {
        if (++depth > MAX_DEPTH) throw new PatternError('groups nested too deeply');
        if (at() === ch('?') && bytes[p + 1] === ch(':')) p += 2;
        const inner = alternation();
        if (at() !== ch(')')) throw new PatternError('missing )');
        p++;
        depth--;
        return inner;
      }
      if (c === ch('[')) return parseClass();
      if (c === ch('.')) {
        s.fill(1);
        s[10] = 0;
        return setNode(s);
      }
      if (c === ch('^')) return node('start');
      if (c === ch('$')) return node('end');
      if (c === ch('*') || c === ch('+') || c === ch('?'))
        throw new PatternError('nothing to repeat before ' + String.fromCharCode(c));
      if (c === ch('\\')) {
        if (p >= bytes.length) throw new PatternError('trailing \\');
        const e = bytes[p++];
        const escaped = classEscape(e);
        if (escaped) return setNode(escaped);
        s[byteEscape(e)] = 1;
        return setNode(s);
      }
      if (c >= 0) s[c] = 1;
      return setNode(s);
    };
    const readCount = function () {
      const from = p;
      let value = 0;
      while (at() >= 48 && at() <= 57 && value <= MAX_REPEAT) value = value * 10 + bytes[p++] - 48;
      return p > from ? value : -1;
    };
    const repeat = function () {
      let a = atom();
      while (p < bytes.length) {
        const c = bytes[p];
        let min, max;
        if (c === ch('*') || c === ch('+') || c === ch('?')) {
          p++;
          min = c === ch('+') ? 1 : 0;
          max = c === ch('?') ? 1 : Infinity;
        } else if (c === ch('{')) {
          const from = p;
          p++;
          min = readCount();
          max = min;
          let ok = min >= 0;
          if (ok && at() === ch(',')) {
            p++;
            max = readCount();
            if (max < 0) max = Infinity;
          }
          ok = ok && at() === ch('}');
          if (!ok) {
            p = from;
            break;
          }
          p++;
          if (min > MAX_REPEAT || (max !== Infinity && max > MAX_REPEAT))
            throw new PatternError('repeat count over ' + MAX_REPEAT);
          if (max < min) throw new PatternError('repeat count out of order');
        } else {
          break;
        }
        if (at() === ch('?')) p++; /* lazy or greedy: the same for whether it matches */
        a = {type: 'repeat', a: a, min: min, max: max};
      }
      return a;
    };
    const concat = function () {
      const items = [];
      while (p < bytes.length && bytes[p] !== ch('|') && bytes[p] !== ch(')')) items.push(repeat());
      return {type: 'concat', items: items};
    };
    alternation = function () {
      let n = concat();
      while (at() === ch('|')) {
        p++;
        n = {type: 'alternate', a: n, b: concat()};
      }
      return n;
    };
    const root = alternation();
    if (p < bytes.length) throw new PatternError('unmatched )');
    return {root: root, sets: sets};
  }

  /* The steps of the machine: kivtrace's, step for step. */
  function compileSteps(tree) {
    const steps = [];
    const emit = function (op, a, b) {
      if (steps.length > MAX_STEPS) throw new PatternError('too large');
      steps.push({op: op, a: a || 0, b: b || 0});
      return steps.length - 1;
    };
    const walk = function (n) {
      switch (n.type) {
      case 'set': emit(OP_BYTE, n.a); return;
      case 'start': emit(OP_LINE_START); return;
      case 'end': emit(OP_LINE_END); return;
      case 'concat': n.items.forEach(walk); return;
      case 'alternate': {
        const split = emit(OP_SPLIT, steps.length + 1);
        walk(n.a);
        const jump = emit(OP_JUMP);
        steps[split].b = steps.length;
        walk(n.b);
        steps[jump].a = steps.length;
        return;
      }
      case 'repeat': {
        for (let i = 0; i < n.min; i++) walk(n.a);
        if (n.max === Infinity) {
          const loop = emit(OP_SPLIT, steps.length + 1);
          walk(n.a);
          emit(OP_JUMP, loop);
          steps[loop].b = steps.length;
          return;
        }
        const splits = [];
        for (let i = n.min; i < n.max; i++) {
          splits.push(emit(OP_SPLIT, steps.length + 1));
          walk(n.a);
        }
        splits.forEach(function (s) { steps[s].b = steps.length; });
        return;
      }
      }
    };
    walk(tree.root);
    emit(OP_MATCH);
    return steps;
  }

  /* The longest run of single bytes every match takes one after another. */
  function literalOf(tree) {
    let best = [];
    const only = function (s) {
      let found = -1;
      for (let b = 0; b < 256; b++) if (s[b]) { if (found >= 0) return -1; found = b; }
      return found;
    };
    const runs = function (n, run) {
      const endRun = function () {
        if (run.length > best.length) best = run.slice();
        run.length = 0;
      };
      switch (n.type) {
      case 'set': {
        const b = only(tree.sets[n.a]);
        if (b < 0) endRun(); else run.push(b);
        return;
      }
      case 'concat': n.items.forEach(function (item) { runs(item, run); }); return;
      case 'repeat':
        endRun();
        if (n.min >= 1) {
          const inner = [];
          runs(n.a, inner);
          if (inner.length > best.length) best = inner;
        }
        return;
      default: endRun();
      }
    };
    const run = [];
    runs(tree.root, run);
    return run.length > best.length ? run : best;
  }

  const DFA_UNKNOWN = -1, DFA_MATCH = -2, DFA_STATES = 4096;

  /* compilePattern(text, regex, ignoreCase): a pattern, or {error}. */
  function compilePattern(text, regex, ignoreCase) {
    let tree, steps;
    try {
      if (!regex) text = text.replace(/[\\.\[\]^$*+?{}()|]/g, '\\$&');
      tree = parsePattern(text, ignoreCase);
      steps = compileSteps(tree);
    } catch (e) {
      if (e instanceof PatternError) return {error: e.message};
      throw e;
    }
    const sets = tree.sets;
    /* Byte classes: bytes that no set tells apart share one; the line
       break is one of its own, for ^ and $. */
    const classes = new Uint8Array(256);
    for (let b = 0; b < 256; b++) classes[b] = b === 10 ? 1 : 0;
    let classCount = 2;
    sets.forEach(function (s) {
      const renamed = new Map();
      for (let b = 0; b < 256; b++) {
        const k = classes[b] * 2 + s[b];
        if (!renamed.has(k)) renamed.set(k, renamed.size);
        classes[b] = renamed.get(k);
      }
      classCount = renamed.size;
    });
    const classByte = new Uint8Array(classCount);
    for (let b = 255; b >= 0; b--) classByte[classes[b]] = b;

    /* The steps reached from those on the stack without taking a byte, each
       once: seen(at) tells whether a step was reached already, and marks
       it; reach(at) is told of each step that takes a byte, in the order
       the machine prefers them.  True when the match is reached. */
    const follow = function (stack, seen, afterBreak, beforeBreak, reach) {
      let match = false;
      while (stack.length) {
        const at = stack.pop();
        if (seen(at)) continue;
        const st = steps[at];
        switch (st.op) {
        case OP_BYTE: reach(at); break;
        case OP_SPLIT: stack.push(st.b, st.a); break;
        case OP_JUMP: stack.push(st.a); break;
        case OP_LINE_START: if (afterBreak) stack.push(at + 1); break;
        case OP_LINE_END: if (beforeBreak) stack.push(at + 1); break;
        case OP_MATCH: match = true; break;
        }
      }
      return match;
    };
    const mark = new Uint32Array(steps.length);
    let generation = 0;
    const marked = function (at) {
      if (mark[at] === generation) return true;
      mark[at] = generation;
      return false;
    };
    /* A DFA state's steps: those of its kernel, and a match may start anywhere. */
    const close = function (kernel, afterBreak, beforeBreak, reach) {
      generation++;
      const stack = kernel.slice().reverse();
      stack.push(0);
      return follow(stack, marked, afterBreak, beforeBreak, reach);
    };

    /* The DFA: a state is its kernel and whether the byte before was a
       line break; moves[row + class] the row of the next state. */
    let moves, kernels, afterBreaks, endMatch, rows, start;
    const reset = function () {
      moves = new Int32Array(64 * classCount).fill(DFA_UNKNOWN);
      kernels = [];
      afterBreaks = [];
      endMatch = [];
      rows = new Map();
      start = stateRow([], true);
    };
    const stateRow = function (kernel, afterBreak) {
      const key = (afterBreak ? 'a' : 'b') + kernel.join(',');
      let row = rows.get(key);
      if (row !== undefined) return row;
      row = kernels.length * classCount;
      if (row + classCount > moves.length) {
        const grown = new Int32Array(moves.length * 2).fill(DFA_UNKNOWN);
        grown.set(moves);
        moves = grown;
      }
      kernels.push(kernel);
      afterBreaks.push(afterBreak);
      endMatch.push(0);
      rows.set(key, row);
      return row;
    };
    const makeMove = function (row, c) {
      const byte = classByte[c], isBreak = byte === 10, state = row / classCount;
      const reached = [];
      if (close(kernels[state], afterBreaks[state], isBreak, function (at) { reached.push(at); })) {
        moves[row + c] = DFA_MATCH;
        return DFA_MATCH;
      }
      const next = [];
      reached.forEach(function (at) { if (sets[steps[at].a][byte]) next.push(at + 1); });
      next.sort(function (a, b) { return a - b; });
      if (kernels.length >= DFA_STATES) {
        /* A full table is made anew, from this state on. */
        const kernel = kernels[state], after = afterBreaks[state];
        reset();
        row = stateRow(kernel, after);
      }
      const to = stateRow(next, isBreak);
      moves[row + c] = to;
      return to;
    };
    const matchesAtEnd = function (row) {
      const state = row / classCount;
      if (!endMatch[state])
        endMatch[state] = close(kernels[state], afterBreaks[state], true, function () {}) ? 2 : 1;
      return endMatch[state] === 2;
    };
    reset();

    /* The pieces of a run of bytes, fed to the machine from a state: the
       next state, or DFA_MATCH. */
    const run = function (row, bytes, from, to) {
      for (let i = from; i < to; i++) {
        const c = classes[bytes[i]];
        let next = moves[row + c];
        if (next < 0) {
          if (next === DFA_MATCH) return DFA_MATCH;
          next = makeMove(row, c);
          if (next === DFA_MATCH) return DFA_MATCH;
        }
        row = next;
      }
      return row;
    };
    const DIGITS = new Uint8Array(16);
    const runNumber = function (row, v) {
      let n = 0;
      for (; v >= 2147483648; n++) { /* beyond 31 bits in floating point, */
        DIGITS[15 - n] = 48 + v % 10;
        v = Math.floor(v / 10);
      }
      do { /* then in integers */
        const q = (v / 10) | 0;
        DIGITS[15 - n++] = 48 + v - q * 10;
        v = q;
      } while (v > 0);
      return run(row, DIGITS, 16 - n, 16);
    };

    /* Bytes every match holds that no number can hold: runs of the literal
       without digits, each of which must stand inside one piece.  A run
       with a line break in it is not looked for: the break that ends a line
       is in no piece. */
    const foldByte = function (b) { return ignoreCase && b >= 65 && b <= 90 ? b + 32 : b; };
    const needed = [];
    let piece = [], broken = false;
    literalOf(tree).concat([48]).forEach(function (b) {
      if (b >= 48 && b <= 57) {
        if (piece.length && !broken) needed.push(piece);
        piece = [];
        broken = false;
      } else {
        broken = broken || b === 10 || b === 13;
        piece.push(foldByte(b));
      }
    });
    const holds = function (bytes, from, to, run) {
      outer: for (let i = from; i + run.length <= to; i++) {
        for (let j = 0; j < run.length; j++) if (foldByte(bytes[i + j]) !== run[j]) continue outer;
        return true;
      }
      return false;
    };

    /* Whether each of those runs stands inside one piece of the template
       whose entry begins at r. */
    const spans = [];
    const mayHold = function (bytes, r) {
      spans.length = 0;
      let q = r, b = bytes[q++], count = b & 127;
      for (let scale = 128; b >= 128; scale *= 128) { b = bytes[q++]; count += (b & 127) * scale; }
      for (let n = 0; n < count; n++) {
        b = bytes[q++];
        let size = b & 127;
        for (let scale = 128; b >= 128; scale *= 128) { b = bytes[q++]; size += (b & 127) * scale; }
        spans.push(q, q + size);
        q += size;
      }
      for (const bytesOfRun of needed) {
        let found = false;
        for (let j = 0; j < spans.length && !found; j += 2) found = holds(bytes, spans[j], spans[j + 1], bytesOfRun);
        if (!found) return false;
      }
      return true;
    };

    const pattern = {text: text};
    /* Whether line i of a trace matches; at: where its numbers begin (the
       trace's paramAt(i)), for a search that walks the lines in order. */
    const ENDINGS = [new Uint8Array(0), new Uint8Array([10]), new Uint8Array([13, 10])];
    pattern.testLine = function (trace, i, at, ending) {
      const k = trace.tpl[i];
      const cache = pattern.cacheOf(trace);
      if (cache.may[k] === 1) return false;
      const bytes = trace.templateBytes, params = trace.params;
      const r = trace.tplAt[k];
      let row = start, p = r;
      if (cache.may[k] === 0 && trace.gaps[k] > 0 && needed.length) {
        /* Once per template of numbers: can it hold what every match holds?
           (One without numbers is matched once, which is as quick.) */
        cache.may[k] = mayHold(bytes, r) ? 2 : 1;
        if (cache.may[k] === 1) return false;
      }
      if (cache.whole[k] && ending === 1) return cache.whole[k] === 2;
      /* The pieces and the numbers between them, as the line's bytes. */
      let b = bytes[p++], count = b & 127;
      for (let s = 128; b >= 128; s *= 128) { b = bytes[p++]; count += (b & 127) * s; }
      for (let n = 0; n < count; n++) {
        b = bytes[p++];
        let size = b & 127;
        for (let s = 128; b >= 128; s *= 128) { b = bytes[p++]; size += (b & 127) * s; }
        row = run(row, bytes, p, p + size);
        if (row === DFA_MATCH) break;
        p += size;
        if (n + 1 < count) {
          b = params[at++];
          let v = b & 127;
          for (let s = 128; b >= 128; s *= 128) { b = params[at++]; v += (b & 127) * s; }
          row = runNumber(row, v);
          if (row === DFA_MATCH) break;
        }
      }
      /* kivtrace matches the message with the line break it ends in. */
      if (row !== DFA_MATCH) row = run(row, ENDINGS[ending], 0, ENDINGS[ending].length);
      const found = row === DFA_MATCH || matchesAtEnd(row);
      if (count === 1 && ending === 1) cache.whole[k] = found ? 2 : 1;
      return found;
    };
    /* What is known of each template of a trace. */
    pattern.cacheOf = function (trace) {
      if (!trace.patternCache || trace.patternCache.pattern !== pattern)
        trace.patternCache = {pattern: pattern, may: new Uint8Array(trace.data.templates),
                              whole: new Uint8Array(trace.data.templates)};
      return trace.patternCache;
    };

    /* The leftmost of the longest matches in a text at or after from, as
       [start, end] of its characters, or null: for showing where a line
       matched. */
    pattern.find = function (textValue, from) {
      const codes = bytesOf(textValue);
      const size = codes.length;
      /* The steps reached from one without taking a byte, into a list
         whose seen steps (of states that began earlier) are not taken
         again: each keeps where its match began.  True at the match. */
      const closure = function (list, starts, seen, first, began, pos) {
        const after = pos === 0 || codes[pos - 1] === 10, before = pos === size || codes[pos] === 10;
        return follow([first], function (at) {
          if (seen.has(at)) return true;
          seen.add(at);
          return false;
        }, after, before, function (at) {
          list.push(at);
          starts.push(began);
        });
      };
      /* The lists keep the order of their starts, so the first to reach a
         step began earliest (as kivtrace's pattern_find). */
      let list = [], starts = [], seen = new Set(), found = null;
      for (let pos = from; ; pos++) {
        if (!found && closure(list, starts, seen, 0, pos, pos)) found = [pos, pos];
        if (pos === size || (found && list.length === 0)) return found;
        const byte = codes[pos];
        const next = [], nextStarts = [], nextSeen = new Set();
        for (let j = 0; j < list.length; j++) {
          const at = list[j], began = starts[j];
          if (found && began > found[0]) break;
          if (byte >= 0 && sets[steps[at].a][byte] &&
              closure(next, nextStarts, nextSeen, at + 1, began, pos + 1) &&
              (!found || began < found[0] || pos + 1 > found[1]))
            found = [began, pos + 1];
        }
        list = next;
        starts = nextStarts;
        seen = nextSeen;
      }
    };
    return pattern;
  }

  /* ==== formatting ==== */

  function pad(n, w) { return String(n).padStart(w, '0'); }
  function plural(n, one, many) { return n.toLocaleString('en-US') + ' ' + (n === 1 ? one : many); }
  function duration(ms) {
    if (ms < 1000) return (Number.isInteger(ms) ? ms : ms.toFixed(1)) + ' ms';
    if (ms < 60000) return (ms / 1000).toFixed(3) + ' s';
    const tenths = Math.round(ms / 100); /* rounded first: never "9 min 60.0 s" */
    if (tenths < 36000) return Math.floor(tenths / 600) + ' min ' + ((tenths % 600) / 10).toFixed(1) + ' s';
    const minutes = Math.round(ms / 60000);
    return Math.floor(minutes / 60) + ' h ' + (minutes % 60) + ' min';
  }
  /* Control characters shown as their pictures, so that a NUL or an escape
     is seen and copied as a mark and not lost. */
  function visible(text) {
    return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, function (c) {
      const code = c.charCodeAt(0);
      return String.fromCharCode(code === 0x7f ? 0x2421 : 0x2400 + code);
    });
  }

  /* The clock of a trace: its times as text. */
  function clockOf(trace) {
    const base = trace.data.base;
    const baseUtc = base ? Date.UTC(+base.slice(0, 4), +base.slice(5, 7) - 1, +base.slice(8, 10),
                                    +base.slice(11, 13), +base.slice(14, 16), +base.slice(17, 19),
                                    +base.slice(20, 23)) + trace.zero : 0;
    const clock = function (t, withDate) {
      const d = new Date(baseUtc + Math.round(t));
      const text = pad(d.getUTCHours(), 2) + ':' + pad(d.getUTCMinutes(), 2) + ':' +
                   pad(d.getUTCSeconds(), 2) + '.' + pad(d.getUTCMilliseconds(), 3);
      return withDate ? d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1, 2) + '-' +
                        pad(d.getUTCDate(), 2) + ' ' + text : text;
    };
    return {
      clock: clock,
      /* A place on the time axis: a time, or without time stamps a line. */
      when: function (t) {
        return trace.timed ? clock(t, true) : 'line ' + (Math.min(Math.max(Math.round(t), 0), trace.N - 1) + 1);
      },
      tid: function (l) { return trace.data.lanes[l].toString(16); },
      /* Each operand is a process of its own: with several, a lane's thread
         is named with its operand too, in full, and in the gutter by its
         last part. */
      laneName: function (l) {
        const operands = trace.data.operands;
        return operands.length > 1 ? trace.data.lanes[l].toString(16) + ' (' +
                                     operands[trace.data.lane_operands[l]] + ')'
                                   : trace.data.lanes[l].toString(16);
      },
      laneLabel: function (l) {
        const operands = trace.data.operands, tid = trace.data.lanes[l].toString(16);
        if (operands.length < 2) return 'TID ' + tid;
        const parts = operands[trace.data.lane_operands[l]].split(/[\\/]/).filter(Boolean);
        return (parts.length ? parts[parts.length - 1] : '').slice(0, 8) + ' ' + tid;
      },
      lineText: function (i) {
        const head = (trace.timed ? clock(trace.time[i], true) + ' ' : '') + 'TID:' +
                     trace.data.lanes[trace.lane(i)].toString(16) + ' (' + trace.CATS[trace.cat(i)] + ') ';
        return head + visible(trace.cut(i) ? '[cut after the prefix: no message]' : trace.message(i));
      },
    };
  }

  /* ==== a view: the time a timeline shows, shared by those drawn together ==== */

  function makeView(t0, t1, timed) {
    const view = {t0: t0, t1: t1, v0: t0, v1: t1, listeners: [],
                  minSpan: timed ? 2 : 4};
    view.set = function (a, b) {
      const full = view.t1 - view.t0;
      const span = Math.min(Math.max(b - a, Math.min(view.minSpan, full)), full);
      a = Math.max(view.t0, Math.min(a, view.t1 - span));
      if (a === view.v0 && a + span === view.v1) return;
      view.v0 = a;
      view.v1 = a + span;
      view.listeners.forEach(function (f) { f(); });
    };
    view.whole = function () { return view.v0 === view.t0 && view.v1 === view.t1; };
    return view;
  }

  /* ==== a timeline: one canvas over one trace ==== */

  const GUTTER = 88, AXIS = 24, TICK_H = 12, SPAN_ROW = 6, PAD = 9, MARK = 16;
  /* A canvas cannot be very tall: with many threads the lanes are thinner,
     ticks only, so that all of them fit. */
  const MAX_LANES_HEIGHT = 16000;

  function makeTimeline(box, trace, view, hooks) {
    const canvas = box.querySelector('canvas');
    const scroller = box.querySelector('.lanes-scroll');
    const spacer = box.querySelector('.lanes-spacer');
    const ctx = canvas.getContext('2d');
    const fmt = clockOf(trace);
    const calls = trace.calls;
    const ROWS = calls.rows;
    const LANE_H = 6 + TICK_H + 6 + (calls.count ? ROWS * SPAN_ROW + 4 : 0);
    const time = trace.time, kind = trace.kind, laneOrder = trace.laneOrder;
    const tl = {trace: trace, view: view, canvas: canvas,
                shownCat: new Uint8Array(8).fill(1), shownLane: new Uint8Array(trace.LANES).fill(1),
                matches: null, current: -1, selection: null, laneHeight: LANE_H};
    let rows = [], laneH = LANE_H, compact = false, width = 0, height = 0;

    tl.layout = function () {
      rows = [];
      for (let l = 0; l < trace.LANES; l++) if (tl.shownLane[l]) rows.push(l);
      compact = rows.length * LANE_H > MAX_LANES_HEIGHT;
      laneH = compact ? Math.max(3, Math.floor(MAX_LANES_HEIGHT / rows.length)) : LANE_H;
      const total = Math.max(rows.length, 1) * laneH + 4;
      /* Lanes beyond the window's height scroll: only those in view are drawn. */
      const room = Math.max(laneH * 3, Math.floor(window.innerHeight * (hooks.share || 0.7)) - AXIS);
      const shown = Math.min(total, room);
      const ratio = window.devicePixelRatio || 1;
      height = AXIS + shown;
      canvas.style.height = height + 'px';
      spacer.style.height = (total - shown) + 'px';
      scroller.style.maxHeight = (height + scroller.offsetHeight - scroller.clientHeight) + 'px';
      width = scroller.clientWidth;
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    };
    tl.rows = function () { return rows; };

    const plotLeft = GUTTER + PAD;
    const plotWidth = function () { return Math.max(width - GUTTER - 2 * PAD, 10); };
    const xOf = function (t) { return plotLeft + (t - view.v0) / (view.v1 - view.v0) * plotWidth(); };
    const tOf = function (x) { return view.v0 + (x - plotLeft) / plotWidth() * (view.v1 - view.v0); };
    tl.xOf = xOf;
    tl.tOf = tOf;
    const laneTop = function (row) { return AXIS + row * laneH - scroller.scrollTop; };
    const tickTop = function (top) { return compact ? top : top + 6; };
    const tickHeight = function () { return compact ? Math.max(laneH - 1, 1) : TICK_H; };
    const spanBase = function (top) { return top + 6 + TICK_H + 6; };

    function drawAxis() {
      const span = view.v1 - view.v0;
      const steps = trace.timed
        ? [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000,
           120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 21600000, 86400000]
        : [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000,
           200000, 500000, 1000000, 2000000, 5000000, 10000000, 20000000, 50000000];
      let step = steps[steps.length - 1];
      for (const s of steps) if (span / s <= plotWidth() / 110) { step = s; break; }
      ctx.fillStyle = '#5b6475';
      ctx.strokeStyle = '#e3e7ee';
      ctx.font = '11px system-ui, sans-serif';
      ctx.textBaseline = 'middle';
      let lastEnd = -Infinity;
      for (let t = Math.ceil(view.v0 / step) * step; t <= view.v1; t += step) {
        const x = Math.round(xOf(t)) + 0.5;
        ctx.beginPath();
        ctx.moveTo(x, AXIS - 4);
        ctx.lineTo(x, height);
        ctx.stroke();
        const label = trace.timed ? (step < 1000 ? fmt.clock(t, false) : fmt.clock(t, false).slice(0, 8))
                                  : 'line ' + (t + 1);
        /* A label that would run past the edge ends at it, unless it would
           then cover the one before. */
        const w = ctx.measureText(label).width;
        const at = Math.min(x + 3, width - 2 - w);
        if (at < lastEnd + 6) continue;
        ctx.fillText(label, at, AXIS / 2);
        lastEnd = at + w;
      }
    }

    function drawLaneLabels(first, last) {
      ctx.font = '12px ui-monospace, monospace';
      ctx.textBaseline = 'middle';
      for (let row = first; row < last; row++) {
        const top = laneTop(row);
        if (row % 2) {
          ctx.fillStyle = '#f6f8fb';
          ctx.fillRect(0, top, width, laneH);
        }
        ctx.fillStyle = '#1d2330';
        if (laneH >= 12) ctx.fillText(fmt.laneLabel(rows[row]), 6, top + laneH / 2);
      }
      ctx.strokeStyle = '#d5dae3';
      ctx.beginPath();
      ctx.moveTo(GUTTER - 0.5, AXIS);
      ctx.lineTo(GUTTER - 0.5, height);
      ctx.stroke();
    }

    /* The tags seen in each pixel column: from the lines when they are
       few, else from the finest level of detail whose bins are no wider
       than a pixel. */
    const columns = {mask: new Uint8Array(0)};
    function tagColumns(l, from, to, w) {
      if (columns.mask.length < w) columns.mask = new Uint8Array(w);
      const mask = columns.mask;
      mask.fill(0, 0, w);
      const levels = trace.levels[l];
      const pixel = (view.v1 - view.v0) / plotWidth();
      const span = trace.t1 - trace.t0;
      if (levels && to - from > 4 * w) {
        let k = 0;
        while (k + 1 < levels.length && span / (1 << k) > pixel) k++;
        if (span / (1 << k) <= pixel) {
          const bins = levels[k], n = bins.length;
          const scale = n / span;
          for (let x = 0; x < w; x++) {
            const a = tOf(plotLeft + x), b = tOf(plotLeft + x + 1);
            if (b < trace.t0 || a > trace.t1) continue;
            let b0 = Math.max(0, Math.floor((a - trace.t0) * scale));
            const b1 = Math.min(n - 1, Math.ceil((b - trace.t0) * scale) - 1);
            let m = 0;
            for (; b0 <= b1; b0++) m |= bins[b0];
            mask[x] = m;
          }
          return;
        }
      }
      const scale = plotWidth() / (view.v1 - view.v0);
      for (let j = from; j < to; j++) {
        const i = laneOrder[j];
        const x = Math.floor((time[i] - view.v0) * scale);
        if (x >= 0 && x < w) mask[x] |= 1 << (kind[i] & 7);
      }
    }

    function drawTicks(l, top) {
      const from = trace.laneBound(l, view.v0), to = trace.laneBound(l, view.v1 + 1e-9);
      const w = Math.ceil(plotWidth()) + 1;
      const y = tickTop(top), h = tickHeight();
      if (to - from <= w / 2) {
        for (let j = from; j < to; j++) {
          const i = laneOrder[j], c = kind[i] & 7;
          if (!tl.shownCat[c] || c === trace.ERROR) continue;
          ctx.fillStyle = COLOURS[c];
          ctx.fillRect(Math.floor(xOf(time[i])), y, 2, h);
        }
        return;
      }
      tagColumns(l, from, to, w);
      let shown = 0;
      for (let c = 0; c < 8; c++) if (tl.shownCat[c] && c !== trace.ERROR) shown |= 1 << c;
      /* Each run of columns with the same tags: the tags one above another. */
      const mask = columns.mask;
      for (let x = 0; x < w;) {
        const m = mask[x] & shown;
        let end = x + 1;
        while (end < w && (mask[end] & shown) === m) end++;
        if (m) {
          let n = 0;
          for (let c = 0; c < 8; c++) if (m & (1 << c)) n++;
          let k = 0;
          for (let c = 0; c < 8; c++) {
            if (!(m & (1 << c))) continue;
            const y0 = y + Math.round(k * h / n), y1 = y + Math.round((k + 1) * h / n);
            ctx.fillStyle = COLOURS[c];
            ctx.fillRect(plotLeft + x, y0, end - x, y1 - y0);
            k++;
          }
        }
        x = end;
      }
    }

    function drawCalls(l, top) {
      if (compact || !calls.count || !(tl.shownCat[trace.ENTRY] || tl.shownCat[trace.EXIT])) return;
      const base = spanBase(top);
      const w = Math.ceil(plotWidth()) + 1;
      const order = calls.order, reach = calls.reach;
      for (let r = 0; r < ROWS; r++) {
        const k = l * ROWS + r, lo = calls.rowStart[k], hi = calls.rowStart[k + 1];
        if (lo === hi) continue;
        const y = base + r * SPAN_ROW;
        const from = lowerBound(lo, hi, view.v0, function (j) { return reach[j]; });
        const to = lowerBound(from, hi, view.v1 + 1e-9, function (j) { return calls.t0(order[j]); });
        const levels = calls.levels[k];
        const pixel = (view.v1 - view.v0) / plotWidth(), span = trace.t1 - trace.t0;
        let level = -1;
        if (levels && to - from > 2 * w) {
          level = 0;
          while (level + 1 < levels.length && span / (1 << level) > pixel) level++;
          if (span / (1 << level) > pixel) level = -1;
        }
        if (level >= 0) {
          /* Closed calls solid, the others pale, a pixel column at a time. */
          const bins = levels[level], n = bins.length, scale = n / span;
          for (let x = 0; x < w;) {
            const a = tOf(plotLeft + x), b = tOf(plotLeft + x + 1);
            let m = 0;
            if (b >= trace.t0 && a <= trace.t1) {
              const b1 = Math.min(n - 1, Math.ceil((b - trace.t0) * scale) - 1);
              for (let b0 = Math.max(0, Math.floor((a - trace.t0) * scale)); b0 <= b1; b0++) m |= bins[b0];
            }
            const colour = m & 1 ? (r % 2 ? '#6d8fc7' : '#3465a4') : m & 2 ? '#b9c3d3' : null;
            if (colour) {
              ctx.fillStyle = colour;
              ctx.fillRect(plotLeft + x, y, 1, SPAN_ROW - 1);
            }
            x++;
          }
          continue;
        }
        let lastX = -Infinity, style = '';
        for (let j = from; j < to; j++) {
          const c = order[j];
          const a = calls.t0(c), b = calls.t1(c);
          if (b < view.v0) continue;
          const x0 = Math.max(xOf(a), GUTTER), x1 = Math.min(xOf(b), width);
          if (x1 < lastX + 1 && x1 - x0 < 1) continue; /* one per pixel for tiny calls */
          lastX = x1;
          const pale = (calls.how[c] & 3) !== 0;
          const colour = pale ? '#b9c3d3' : (r % 2 ? '#6d8fc7' : '#3465a4');
          if (colour !== style) ctx.fillStyle = style = colour;
          ctx.fillRect(x0, y, Math.max(x1 - x0, 1), SPAN_ROW - 1);
          if (pale) {
            ctx.fillStyle = style = '#3465a4';
            ctx.fillRect(x0, y, 2, SPAN_ROW - 1);
          }
        }
      }
    }

    /* A mark drawn once and then copied, far cheaper than a path each. */
    const sprites = {};
    function sprite(name, draw) {
      const ratio = window.devicePixelRatio || 1;
      if (sprites[name] && sprites[name].ratio === ratio) return sprites[name].canvas;
      const c = document.createElement('canvas');
      c.width = c.height = Math.ceil(MARK * ratio);
      const g = c.getContext('2d');
      g.scale(ratio, ratio);
      draw(g);
      sprites[name] = {ratio: ratio, canvas: c};
      return c;
    }
    /* An error: a triangle with a bar, outlined. */
    function errorMark(g) {
      g.beginPath();
      g.moveTo(1, 1);
      g.lineTo(15, 1);
      g.lineTo(8, 15);
      g.closePath();
      g.fillStyle = COLOURS[trace.ERROR];
      g.fill();
      g.strokeStyle = '#000';
      g.lineWidth = 1;
      g.stroke();
      g.fillStyle = '#fff';
      g.fillRect(7, 3, 2, 6);
    }
    /* A line the search found: an amber diamond, outlined. */
    function matchMark(g) {
      g.beginPath();
      g.moveTo(8, 1);
      g.lineTo(14, 7);
      g.lineTo(8, 13);
      g.lineTo(2, 7);
      g.closePath();
      g.fillStyle = '#ffb000';
      g.fill();
      g.strokeStyle = '#1d2330';
      g.lineWidth = 1.5;
      g.stroke();
    }

    /* Marks of a lane's listed lines, the same size at any zoom, one for
       those within half a mark of each other. */
    function drawMarks(list, image, y, size) {
      if (!list || !list.length) return;
      const key = function (j) { return time[list[j]]; };
      const halfT = (view.v1 - view.v0) / plotWidth() * size / 2;
      let j = lowerBound(0, list.length, view.v0 - halfT, key);
      const to = lowerBound(j, list.length, view.v1 + halfT + 1e-9, key);
      while (j < to) {
        const x = Math.round(xOf(time[list[j]]));
        ctx.drawImage(image, x - size / 2, y, size, size);
        /* the next one at least half a mark on */
        j = lowerBound(j + 1, to, tOf(x + size / 2), key);
      }
    }

    function drawSelection() {
      const s = tl.selection;
      if (!s) return;
      const x0 = Math.max(xOf(s[0]), GUTTER), x1 = Math.min(xOf(s[1]), width);
      if (x1 < GUTTER || x0 > width) return;
      ctx.fillStyle = 'rgba(26, 95, 208, 0.12)';
      ctx.fillRect(x0, AXIS, Math.max(x1 - x0, 1), height - AXIS);
      ctx.strokeStyle = 'rgba(26, 95, 208, 0.8)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(Math.round(x0) + 0.5, AXIS);
      ctx.lineTo(Math.round(x0) + 0.5, height);
      ctx.moveTo(Math.round(x1) - 0.5, AXIS);
      ctx.lineTo(Math.round(x1) - 0.5, height);
      ctx.stroke();
    }

    function drawCurrent() {
      const i = tl.current;
      if (i < 0) return;
      const row = rows.indexOf(trace.lane(i));
      if (row < 0) return;
      const top = laneTop(row), x = Math.round(xOf(time[i])) + 0.5;
      ctx.strokeStyle = '#1d2330';
      ctx.lineWidth = 1;
      ctx.setLineDash([3, 2]);
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, top + laneH);
      ctx.stroke();
      ctx.setLineDash([]);
    }

    tl.draw = function () {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      const first = Math.max(0, Math.floor(scroller.scrollTop / laneH));
      const last = Math.min(rows.length, Math.ceil((scroller.scrollTop + height - AXIS) / laneH));
      drawLaneLabels(first, last);
      ctx.save();
      ctx.beginPath();
      ctx.rect(GUTTER, AXIS, width - GUTTER, height - AXIS);
      ctx.clip();
      const errorImage = sprite('error', errorMark), matchImage = sprite('match', matchMark);
      for (let row = first; row < last; row++) {
        const l = rows[row], top = laneTop(row);
        drawCalls(l, top);
        drawTicks(l, top);
        if (tl.matches && tl.shownLane[l])
          drawMarks(tl.matches[l], matchImage, compact ? top : tickTop(top) + TICK_H - 6, compact ? Math.min(MARK, laneH) : 12);
        if (trace.ERROR >= 0 && tl.shownCat[trace.ERROR])
          drawMarks(trace.errors[l], errorImage, top + 1, compact ? Math.min(MARK, laneH) : MARK);
      }
      drawCurrent();
      drawSelection();
      ctx.restore();
      ctx.save();
      ctx.beginPath();
      ctx.rect(GUTTER, 0, width - GUTTER, AXIS);
      ctx.clip();
      drawAxis();
      ctx.restore();
    };

    let pending = false;
    tl.redraw = function () {
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(function () { pending = false; tl.draw(); });
    };
    view.listeners.push(tl.redraw);
    scroller.addEventListener('scroll', tl.redraw);

    /* ---- what is under the pointer ---- */

    const rowAt = function (y) {
      const row = Math.floor((y - AXIS + scroller.scrollTop) / laneH);
      return y >= AXIS && row >= 0 && row < rows.length ? row : -1;
    };

    /* The shown line nearest to x in a lane, within a few pixels; an error
       counts as nearer by the half width of its mark. */
    function lineNear(l, x) {
      const j0 = trace.laneBound(l, tOf(x));
      let best = -1, bestScore = 5;
      const look = function (j, step) {
        for (let n = 0; j >= trace.laneStart[l] && j < trace.laneStart[l + 1] && n < 256; j += step, n++) {
          const i = laneOrder[j];
          const dx = Math.abs(xOf(time[i]) - x);
          if (dx > 7) break;
          if (!tl.shownCat[kind[i] & 7]) continue;
          const score = dx - ((kind[i] & 7) === trace.ERROR ? 7 : 0);
          if (score < bestScore) {
            best = i;
            bestScore = score;
          }
        }
      };
      look(j0, 1);
      look(j0 - 1, -1);
      /* An error's mark is wide: the nearest error within it wins. */
      const errors = trace.errors[l];
      if (tl.shownCat[trace.ERROR] && errors.length) {
        const key = function (j) { return time[errors[j]]; };
        const j = lowerBound(0, errors.length, tOf(x - MARK / 2), key);
        if (j < errors.length && Math.abs(xOf(time[errors[j]]) - x) <= MARK / 2 &&
            Math.abs(xOf(time[errors[j]]) - x) - 7 < bestScore) best = errors[j];
      }
      return best;
    }

    function callAt(l, x, y, top) {
      const base = spanBase(top);
      if (compact || y < base || !calls.count) return -1;
      const r = Math.min(Math.floor((y - base) / SPAN_ROW), ROWS - 1);
      const k = l * ROWS + r, lo = calls.rowStart[k], hi = calls.rowStart[k + 1];
      const t = tOf(x), slack = (view.v1 - view.v0) / plotWidth();
      let found = -1;
      let j = lowerBound(lo, hi, t - slack, function (m) { return calls.reach[m]; });
      for (let n = 0; j < hi && n < 4096; j++, n++) {
        const c = calls.order[j];
        if (calls.t0(c) - slack > t) break;
        if (calls.t1(c) + slack >= t) found = c;
      }
      return found;
    }

    /* What the pointer is over: {line, call, x, y}, or null. */
    tl.hit = function (event) {
      const box2 = canvas.getBoundingClientRect();
      const x = event.clientX - box2.left - canvas.clientLeft;
      const y = event.clientY - box2.top - canvas.clientTop;
      const row = rowAt(y);
      if (row < 0 || x < GUTTER) return null;
      const l = rows[row], top = laneTop(row);
      const call = callAt(l, x, y, top);
      if (call >= 0) return {call: call, line: calls.start[call], x: x, y: y};
      const line = lineNear(l, x);
      return line >= 0 ? {line: line, x: x, y: y} : null;
    };
    /* Where a line is drawn, in CSS pixels of the canvas; its lane is
       scrolled into view first. */
    tl.point = function (i) {
      const row = rows.indexOf(trace.lane(i));
      if (row < 0) return null;
      tl.scrollTo(row);
      return {x: xOf(time[i]), y: tickTop(laneTop(row)) + tickHeight() / 2};
    };
    tl.callPoint = function (c) {
      const row = rows.indexOf(trace.lane(calls.start[c]));
      if (row < 0) return null;
      tl.scrollTo(row);
      const x0 = Math.max(xOf(calls.t0(c)), GUTTER), x1 = Math.min(xOf(calls.t1(c)), width - PAD);
      return {x: (x0 + x1) / 2, y: spanBase(laneTop(row)) + Math.min(calls.depth[c], ROWS - 1) * SPAN_ROW + SPAN_ROW / 2};
    };
    tl.scrollTo = function (row) {
      const top = row * laneH, shown = height - AXIS;
      if (top < scroller.scrollTop || top + laneH > scroller.scrollTop + shown) {
        scroller.scrollTop = Math.max(0, top - shown / 2);
        tl.draw();
      }
    };

    /* ---- the pointer and the keys ---- */

    let drag = null;
    canvas.addEventListener('mousedown', function (e) {
      const box2 = canvas.getBoundingClientRect();
      const x = e.clientX - box2.left - canvas.clientLeft, y = e.clientY - box2.top - canvas.clientTop;
      /* On the axis, with Shift or with the middle button a drag pans;
         over the lanes it selects a range. */
      const pan = y < AXIS || e.shiftKey || e.button === 1;
      drag = {x: e.clientX, at: tOf(x), v0: view.v0, v1: view.v1, moved: false, pan: pan};
      e.preventDefault();
      canvas.focus({focusVisible: false}); /* for the keys; the ring is for the keyboard's focus */
    });
    window.addEventListener('mousemove', function (e) {
      if (drag) {
        const dx = e.clientX - drag.x;
        if (Math.abs(dx) > 3) drag.moved = true;
        if (drag.moved) {
          hooks.hover(null);
          if (drag.pan) {
            canvas.classList.add('dragging');
            const dt = dx / plotWidth() * (drag.v1 - drag.v0);
            view.set(drag.v0 - dt, drag.v1 - dt);
          } else {
            const box2 = canvas.getBoundingClientRect();
            const t = Math.max(view.t0, Math.min(view.t1, tOf(e.clientX - box2.left - canvas.clientLeft)));
            hooks.select(Math.min(drag.at, t), Math.max(drag.at, t), false);
          }
          return;
        }
      }
      if (e.target === canvas) hooks.hover(tl.hit(e));
    });
    window.addEventListener('mouseup', function (e) {
      if (!drag) return;
      const d = drag;
      drag = null;
      canvas.classList.remove('dragging');
      if (d.moved) {
        if (d.pan) hooks.moved();
        else {
          const box2 = canvas.getBoundingClientRect();
          const t = Math.max(view.t0, Math.min(view.t1, tOf(e.clientX - box2.left - canvas.clientLeft)));
          hooks.select(Math.min(d.at, t), Math.max(d.at, t), true);
        }
      } else if (e.target === canvas) {
        const found = tl.hit(e);
        if (found) hooks.click(found);
      }
    });
    canvas.addEventListener('mouseleave', function () { if (!drag) hooks.hover(null); });
    canvas.addEventListener('wheel', function (e) {
      const box2 = canvas.getBoundingClientRect();
      const x = e.clientX - box2.left - canvas.clientLeft;
      /* Over the threads' names the wheel scrolls the lanes. */
      if (x < GUTTER && !e.shiftKey) return;
      e.preventDefault();
      if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) tl.pan((e.deltaX || e.deltaY) / plotWidth());
      else tl.zoom(Math.pow(1.0015, e.deltaY), x);
      hooks.moved();
    }, {passive: false});

    tl.zoom = function (factor, atX) {
      const t = tOf(atX === undefined ? plotLeft + plotWidth() / 2 : atX);
      view.set(t - (t - view.v0) * factor, t + (view.v1 - t) * factor);
    };
    tl.pan = function (fraction) {
      const d = (view.v1 - view.v0) * fraction;
      view.set(view.v0 + d, view.v1 + d);
    };
    tl.layout();
    return tl;
  }

  /* The keys that move a timeline's view: the arrows, + and - pan and zoom,
     Home and 0 reset it. */
  function movingKeys(tl, reset) {
    return {
      ArrowLeft: function () { tl.pan(-0.2); }, ArrowRight: function () { tl.pan(0.2); },
      ArrowUp: function () { tl.zoom(0.5); }, ArrowDown: function () { tl.zoom(2); },
      '+': function () { tl.zoom(0.5); }, '=': function () { tl.zoom(0.5); },
      '-': function () { tl.zoom(2); }, Home: reset, '0': reset,
    };
  }

  /* ==== the tables of a range (or of the whole trace) ====

     What --stats, --calls and --sql say, made from the columns: lines and
     bytes per tag and per thread; the calls per group (their fingerprint,
     as kivtrace grouped them) with the durations' nearest-rank percentiles
     and the slowest calls; the statements by how often they ran. */

  /* The smallest duration that at least percent of them do not exceed (by
     nearest rank).  Moves the durations about: those below it end up before
     it, so that a lower percentile asked next looks at fewer. */
  function percentile(d, percent) {
    if (!d.length) return 0;
    const k = Math.max(1, Math.ceil(d.length * percent / 100)) - 1;
    /* Quickselect: the k-th smallest at k. */
    let lo = 0, hi = d.length - 1;
    while (lo < hi) {
      const pivot = d[(lo + hi) >>> 1];
      let i = lo, j = hi;
      while (i <= j) {
        while (d[i] < pivot) i++;
        while (d[j] > pivot) j--;
        if (i <= j) {
          const x = d[i];
          d[i++] = d[j];
          d[j--] = x;
        }
      }
      if (k <= j) hi = j;
      else if (k >= i) lo = i;
      else break;
    }
    return d[k];
  }

  function rangeFigures(trace, range) {
    const time = trace.time, kind = trace.kind, order = trace.laneOrder, N = trace.N;
    const a = range ? range[0] : -Infinity, b = range ? range[1] : Infinity;
    const f = {lines: 0, bytes: 0, cut: 0, categories: [], threads: []};
    /* Lines and bytes per lane and tag, and each tag's first line. */
    const lines = new Float64Array(trace.LANES * 8), bytes = new Float64Array(trace.LANES * 8);
    const first = new Float64Array(8).fill(Infinity);
    if (!range) {
      lines.set(trace.counts);
      for (let k = 0; k < trace.data.bytes.length; k++) bytes[k] = trace.data.bytes[k];
      let left = 0;
      for (let c = 0; c < 8; c++) if (trace.catCounts[c]) left++;
      for (let i = 0; i < N && left > 0; i++) {
        const c = kind[i] & 7;
        if (first[c] === Infinity) { first[c] = i; left--; }
      }
    }
    for (let l = 0; l < trace.LANES; l++) {
      const j0 = range ? trace.laneBound(l, a) : trace.laneStart[l];
      const j1 = range ? trace.laneBound(l, b + 1e-9) : trace.laneStart[l + 1];
      if (j0 === j1) continue;
      for (let j = j0; range && j < j1; j++) {
        const i = order[j], k = kind[i];
        lines[k]++;
        bytes[k] += trace.size(i);
        if (i < first[k & 7]) first[k & 7] = i;
      }
      let laneBytes = 0;
      for (let c = 0; c < 8; c++) laneBytes += bytes[l * 8 + c];
      f.threads.push({lane: l, lines: j1 - j0, bytes: laneBytes, first: time[order[j0]], last: time[order[j1 - 1]]});
      f.lines += j1 - j0;
      f.bytes += laneBytes;
    }
    for (let c = 0; c < 8; c++) {
      let n = 0, size = 0;
      for (let l = 0; l < trace.LANES; l++) { n += lines[l * 8 + c]; size += bytes[l * 8 + c]; }
      if (n) f.categories.push({cat: c, lines: n, bytes: size, first: first[c]});
    }
    trace.cutLines.forEach(function (i) { if (time[i] >= a && time[i] <= b) f.cut++; });

    /* Calls whose ENTRY line is in the range, per group: the durations of
       each group one after another, to sort. */
    const calls = trace.calls, G = trace.data.groups.length, C = calls.count;
    const start = calls.start, end = calls.end, how = calls.how, group = calls.group;
    const count = new Float64Array(G), open = new Float64Array(G), cut = new Float64Array(G);
    const total = new Float64Array(G), timedIn = new Float64Array(G);
    const firstCall = new Float64Array(G).fill(-1), slowest = new Float64Array(G).fill(-1);
    const slowestMs = new Float64Array(G).fill(-1);
    const top = trace.data.top[0], slow = [], slowMs = [];
    let callCount = 0, timedCalls = 0;
    for (let c = 0; c < C; c++) {
      const v = time[start[c]];
      if (v < a || v > b) continue;
      callCount++;
      const g = group[c], h = how[c];
      count[g]++;
      if (firstCall[g] < 0) firstCall[g] = c;
      if ((h & 3) !== 0) open[g]++;
      if (h & 4) cut[g]++;
      if (!trace.timed || (h & 3) !== 0) continue;
      const ms = Math.max(0, time[end[c]] - v);
      timedIn[g]++;
      total[g] += ms;
      timedCalls++;
      if (ms > slowestMs[g]) { slowestMs[g] = ms; slowest[g] = c; }
      /* The slowest calls, slowest first; of equals the earlier. */
      if (top > 0 && (slow.length < top || ms > slowMs[slow.length - 1])) {
        let at = slow.length;
        while (at > 0 && slowMs[at - 1] < ms) at--;
        slow.splice(at, 0, c);
        slowMs.splice(at, 0, ms);
        if (slow.length > top) { slow.pop(); slowMs.pop(); }
      }
    }
    const from = new Float64Array(G + 1);
    for (let g = 0; g < G; g++) from[g + 1] = from[g] + timedIn[g];
    const durations = new Float64Array(from[G]), put = from.slice(0, G);
    for (let c = 0; c < C && durations.length; c++) {
      const v = time[start[c]];
      if (v < a || v > b || (how[c] & 3) !== 0) continue;
      durations[put[group[c]]++] = Math.max(0, time[end[c]] - v);
    }
    f.callCount = callCount;
    f.timedCalls = timedCalls;
    f.groups = [];
    for (let g = 0; g < G; g++) {
      if (!count[g]) continue;
      const d = durations.subarray(from[g], from[g + 1]);
      const n = d.length;
      f.groups.push({group: g, count: count[g], open: open[g], cut: cut[g], total: total[g], timed: n,
                     mean: n ? total[g] / n : 0, p99: percentile(d, 99), p95: percentile(d, 95),
                     median: percentile(d, 50), max: slowestMs[g] < 0 ? 0 : slowestMs[g],
                     first: firstCall[g], slowest: slowest[g]});
    }
    f.groups.sort(function (x, y) { return y.total - x.total || y.count - x.count || x.group - y.group; });
    f.slowest = slow;

    /* Statements of the SQL lines in the range. */
    const S = trace.data.statements.length;
    const sCount = new Float64Array(S), sFirst = new Float64Array(S).fill(Infinity);
    const sLast = new Float64Array(S).fill(-Infinity), sLine = new Float64Array(S).fill(Infinity);
    /* The threads of each: a bit each when there are few. */
    const masks = trace.LANES <= 32 ? new Uint32Array(S) : null, sets = masks ? null : new Map();
    for (let n = 0; n < trace.sqlLine.length; n++) {
      const i = trace.sqlLine[n], v = time[i];
      if (v < a || v > b) continue;
      const k = trace.sqlStatement[n], l = kind[i] >> 3;
      sCount[k]++;
      if (v < sFirst[k]) sFirst[k] = v;
      if (v > sLast[k]) sLast[k] = v;
      if (i < sLine[k]) sLine[k] = i;
      if (masks) masks[k] |= 1 << l;
      else {
        let set = sets.get(k);
        if (!set) sets.set(k, set = new Set());
        set.add(l);
      }
    }
    f.statements = [];
    for (let k = 0; k < S; k++) {
      if (!sCount[k]) continue;
      let threads = 0;
      if (masks) for (let m = masks[k]; m; m &= m - 1) threads++;
      else threads = sets.get(k).size;
      f.statements.push({statement: k, count: sCount[k], threads: threads, first: sFirst[k], last: sLast[k], line: sLine[k]});
    }
    f.statements.sort(function (x, y) { return y.count - x.count || x.statement - y.statement; });
    return f;
  }

  /* ==== the page ==== */

  const $ = function (id) { return document.getElementById(id); };
  const AROUND = 20;
  /* Lines searched between two looks at the page, so that typing stays quick. */
  const SEARCH_SLICE_MS = 25;

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  async function start() {
    const trace = await loadTrace('kiv-data', 'kiv-columns');
    const data = trace.data, N = trace.N, time = trace.time;
    const fmt = clockOf(trace);
    const calls = trace.calls;
    const view = makeView(trace.t0, trace.t1, trace.timed);
    const tooltip = $('tooltip');
    const state = {line: -1, call: -1, selection: null, errorLine: -1};
    let applying = false;

    /* ---- the timeline ---- */

    const tl = makeTimeline($('timeline-box'), trace, view, {
      hover: showTooltip,
      click: function (found) {
        openContext(found.line, found.call === undefined ? -1 : found.call);
        commit(true);
      },
      select: function (a, b, done) {
        setSelection(b - a > 0 ? [a, b] : null, done);
        if (done) commit(true);
      },
      moved: function () { commitSoon(); },
    });
    view.listeners.push(showRange);

    function showRange() {
      $('range').textContent = N === 0 ? 'no lines' : fmt.when(view.v0) + ' \u2013 ' + fmt.when(view.v1) +
        (trace.timed ? ' (' + duration(Math.round(view.v1 - view.v0)) + ')' : '');
    }

    /* Centres the view on a time, at a span that shows the lines near it. */
    function goTo(a, b) {
      const span = Math.max(b - a, (trace.t1 - trace.t0) / 2000, trace.timed ? 20 : 40);
      const mid = (a + b) / 2;
      view.set(mid - span * 0.6, mid + span * 0.6);
    }

    /* ---- hover and the context panel ---- */

    function callText(c) {
      const how = calls.how[c] & 3;
      const lines = [(how === 2 ? 'call left open at the end: '
                      : how === 1 ? 'call ended unclosed, by the EXIT of a call around it: '
                      : 'call: ') + visible(trace.callName(c))];
      if (trace.timed && how === 0) lines.push('took ' + duration(calls.t1(c) - calls.t0(c)));
      if (how === 0) lines.push('EXIT: ' + visible(trace.message(calls.end[c])));
      lines.push(fmt.lineText(calls.start[c]));
      if (how !== 2) lines.push(fmt.lineText(calls.end[c]));
      return lines.join('\n');
    }

    function showTooltip(found) {
      if (!found) {
        tooltip.hidden = true;
        return;
      }
      tooltip.textContent = found.call !== undefined ? callText(found.call) : fmt.lineText(found.line);
      tooltip.hidden = false;
      const boxW = $('timeline-box').clientWidth;
      tooltip.style.left = Math.max(0, Math.min(found.x + 12, boxW - tooltip.offsetWidth)) + 'px';
      tooltip.style.top = (found.y + 16) + 'px';
    }

    const panel = $('panel'), context = $('context');

    /* The text of a line in the panel, what the search found in it marked. */
    function textOf(i) {
      const span = element('span', 'text');
      const text = visible(trace.cut(i) ? '[cut after the prefix: no message]' : trace.message(i));
      const found = search.pattern && search.hits && search.hits[i >> 3] & (1 << (i & 7)) && !trace.cut(i)
        ? search.pattern.find(text, 0) : null;
      if (!found || found[1] === found[0]) {
        span.textContent = text;
        return span;
      }
      span.append(text.slice(0, found[0]), element('mark', '', text.slice(found[0], found[1])),
                  text.slice(found[1]));
      return span;
    }

    function openContext(line, call) {
      state.line = line;
      state.call = call;
      tl.current = line;
      const l = trace.lane(line);
      const at = trace.placeInLane(line);
      $('panel-title').textContent = 'Thread ' + fmt.laneName(l) + ': lines around ' + fmt.when(time[line]);
      const link = $('panel-link');
      link.textContent = 'line ' + (line + 1).toLocaleString('en-US');
      link.href = '#line=' + (line + 1);
      const head = $('panel-call');
      head.textContent = '';
      head.hidden = call < 0;
      if (call >= 0) {
        const how = calls.how[call] & 3;
        head.append(element('div', 'call-name', 'call ' + visible(trace.callName(call))));
        if (how === 0) {
          if (trace.timed) head.append(element('div', '', 'took ' + duration(calls.t1(call) - calls.t0(call))));
          head.append(element('div', 'call-exit', 'EXIT: ' + visible(trace.message(calls.end[call]))));
        } else {
          head.append(element('div', 'call-exit', how === 2
            ? 'left open: no EXIT by the end of the trace'
            : 'ended unclosed: the EXIT of a call around it came first'));
        }
      }
      context.textContent = '';
      let current = null;
      const lo = trace.laneStart[l], hi = trace.laneStart[l + 1];
      for (let j = Math.max(lo, at - AROUND); j < Math.min(hi, at + AROUND + 1); j++) {
        const i = trace.laneOrder[j], c = trace.cat(i);
        const row = element('div', 'line cat-' + trace.CATS[c] + (i === line ? ' current' : ''));
        row.dataset.line = String(i);
        row.append(element('span', 'when', trace.timed ? fmt.clock(time[i], false) + ' ' : '#' + (i + 1) + ' '),
                   element('span', 'tag', '(' + trace.CATS[c] + ') '), textOf(i));
        if (data.files.length > 1) row.title = data.files[trace.file(i)];
        context.appendChild(row);
        if (i === line) current = row;
      }
      panel.hidden = false;
      tl.layout();
      tl.draw();
      showCount(); /* the line's place among those found */
      if (current) current.scrollIntoView({block: 'nearest'});
      context.scrollTop = current ? current.offsetTop - context.clientHeight / 2 : 0;
    }

    function closeContext() {
      panel.hidden = true;
      state.line = state.call = tl.current = -1;
      tl.layout();
      tl.draw();
    }
    $('panel-close').addEventListener('click', function () {
      closeContext();
      commit(true);
      tl.canvas.focus();
    });
    context.addEventListener('click', function (e) {
      const row = e.target.closest('.line');
      if (!row || window.getSelection().toString()) return; /* selecting text to copy */
      const i = +row.dataset.line;
      goTo(time[i], time[i]);
      openContext(i, -1);
      commit(true);
    });

    /* The line after (step 1) or before (-1) the place the reader is at,
       in time order, among the lines of the lists shown: each lane's own,
       in time order. */
    function stepThrough(lists, step, shownCat) {
      const here = state.line >= 0 ? state.line : -1;
      const at = here >= 0 ? time[here] : step > 0 ? -Infinity : Infinity;
      let best = -1;
      const better = function (i) {
        if (best < 0) return true;
        return step > 0 ? time[i] < time[best] || (time[i] === time[best] && i < best)
                        : time[i] > time[best] || (time[i] === time[best] && i > best);
      };
      const after = function (i) {
        return step > 0 ? time[i] > at || (time[i] === at && i > here)
                        : time[i] < at || (time[i] === at && here >= 0 && i < here);
      };
      for (let pass = 0; pass < 2 && best < 0; pass++) {
        for (let l = 0; l < trace.LANES; l++) {
          const list = lists[l];
          if (!tl.shownLane[l] || !list || !list.length) continue;
          const key = function (j) { return time[list[j]]; };
          let j = step > 0 ? lowerBound(0, list.length, pass ? -Infinity : at, key)
                           : lowerBound(0, list.length, pass ? Infinity : at + 1e-9, key) - 1;
          for (; j >= 0 && j < list.length; j += step) {
            const i = list[j];
            if (shownCat && !tl.shownCat[trace.cat(i)]) continue;
            if (pass === 0 && !after(i)) continue;
            if (better(i)) best = i;
            break;
          }
        }
      }
      return best; /* at the end it goes round to the start */
    }

    function stepError(step) {
      const i = stepThrough(trace.errors, step, false);
      if (i < 0) return;
      goTo(time[i], time[i]);
      openContext(i, -1);
      commit(true);
    }

    /* ---- search ---- */

    const search = {pattern: null, hits: null, lists: null, count: 0, job: 0, done: true, after: null,
                    text: null};
    const countText = $('search-count');

    function matchLists(hits) {
      const lists = [];
      let total = 0;
      for (let l = 0; l < trace.LANES; l++) {
        let n = 0;
        const lo = trace.laneStart[l], hi = trace.laneStart[l + 1];
        for (let j = lo; j < hi; j++) { const i = trace.laneOrder[j]; if (hits[i >> 3] & (1 << (i & 7))) n++; }
        const list = new Uint32Array(n);
        n = 0;
        for (let j = lo; j < hi; j++) { const i = trace.laneOrder[j]; if (hits[i >> 3] & (1 << (i & 7))) list[n++] = i; }
        lists.push(list);
        total += n;
      }
      return {lists: lists, total: total};
    }

    function showCount() {
      countText.classList.remove('error');
      if (!search.pattern) {
        countText.textContent = '';
        return;
      }
      if (!search.done) return;
      let text = plural(search.count, 'matching line', 'matching lines');
      if (state.line >= 0 && search.hits[state.line >> 3] & (1 << (state.line & 7))) {
        /* Its place among them, in time order. */
        let rank = 0;
        for (let l = 0; l < trace.LANES; l++) {
          const list = search.lists[l];
          const key = function (j) { return time[list[j]]; };
          const j = lowerBound(0, list.length, time[state.line], key);
          rank += j;
          for (let k = j; k < list.length && time[list[k]] === time[state.line] && list[k] < state.line; k++) rank++;
        }
        text = (rank + 1).toLocaleString('en-US') + ' of ' + text;
      }
      countText.textContent = text;
    }

    function runSearch() {
      const text = $('search').value;
      if (!trace.tpl && text !== '') {
        trace.readText().then(runSearch); /* at its first search of a page being read */
        return;
      }
      const job = ++search.job;
      search.pattern = search.hits = search.lists = null;
      search.done = true;
      search.text = text;
      tl.matches = null;
      if (text === '') {
        showCount();
        tl.redraw();
        return;
      }
      const pattern = compilePattern(text, $('search-regex').checked, $('search-case').checked);
      if (pattern.error) {
        countText.textContent = 'not an expression: ' + pattern.error;
        countText.classList.add('error');
        tl.redraw();
        return;
      }
      search.pattern = pattern;
      search.done = false;
      const hits = new Uint8Array((N >> 3) + 1);
      let i = 0, at = 0, e = 0;
      const endLines = trace.endLines;
      const slice = function () {
        if (job !== search.job) return;
        const until = performance.now() + SEARCH_SLICE_MS;
        while (i < N) {
          let ending = 1;
          if (e < endLines.length && endLines[e] === i) ending = trace.endings[e++];
          if (pattern.testLine(trace, i, at, ending)) hits[i >> 3] |= 1 << (i & 7);
          for (let g = trace.gaps[trace.tpl[i]]; g > 0; g--) while (trace.params[at++] >= 128);
          i++;
          if ((i & 1023) === 0 && performance.now() > until) break;
        }
        if (i < N) {
          countText.textContent = 'searching\u2026 ' + Math.floor(100 * i / N) + '%';
          setTimeout(slice, 0);
          return;
        }
        const made = matchLists(hits);
        search.hits = hits;
        search.lists = made.lists;
        search.count = made.total;
        search.done = true;
        tl.matches = made.lists;
        tl.redraw();
        showCount();
        if (state.line >= 0) openContext(state.line, state.call); /* its text marked */
        const after = search.after;
        search.after = null;
        if (after) after();
      };
      slice();
    }

    let searchTimer = 0;
    function searchSoon() {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () { runSearch(); commit(false); }, 150);
    }
    function stepMatch(step) {
      if (!search.pattern) return;
      const go = function () {
        const i = stepThrough(search.lists, step, true);
        if (i < 0) return;
        goTo(time[i], time[i]);
        openContext(i, -1);
        showCount();
        commit(true);
      };
      if (searchTimer) {
        clearTimeout(searchTimer);
        searchTimer = 0;
        runSearch();
      }
      if (search.done) go(); else search.after = go;
    }
    $('search').addEventListener('input', searchSoon);
    $('search-regex').addEventListener('change', function () { runSearch(); commit(true); });
    $('search-case').addEventListener('change', function () { runSearch(); commit(true); });
    $('search').addEventListener('keydown', function (e) {
      if (e.key === 'Enter') {
        e.preventDefault();
        stepMatch(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        $('search').blur();
        tl.canvas.focus();
      }
    });
    $('search-next').addEventListener('click', function () { stepMatch(1); });
    $('search-prev').addEventListener('click', function () { stepMatch(-1); });

    /* ---- a range ---- */

    const selectionBox = $('selection');
    function setSelection(range, done) {
      state.selection = range;
      tl.selection = range;
      tl.redraw();
      selectionBox.hidden = !range;
      if (range) {
        /* Counted as it grows: from the lanes' lines, their errors and calls. */
        let lines = 0, errors = 0;
        for (let l = 0; l < trace.LANES; l++) {
          lines += trace.laneBound(l, range[1] + 1e-9) - trace.laneBound(l, range[0]);
          const list = trace.errors[l], key = function (j) { return time[list[j]]; };
          errors += lowerBound(0, list.length, range[1] + 1e-9, key) - lowerBound(0, list.length, range[0], key);
        }
        let inside = 0;
        for (let r = 0; r < calls.rowStart.length - 1; r++) {
          const lo = calls.rowStart[r], hi = calls.rowStart[r + 1];
          const key = function (j) { return calls.t0(calls.order[j]); };
          inside += lowerBound(lo, hi, range[1] + 1e-9, key) - lowerBound(lo, hi, range[0], key);
        }
        $('selection-text').textContent = (trace.timed
          ? 'Selected ' + fmt.clock(range[0], true) + ' to ' + fmt.clock(range[1], true) +
            ' (' + duration(Math.round((range[1] - range[0]) * 1000) / 1000) + '): '
          : 'Selected lines ' + (Math.ceil(range[0]) + 1) + ' to ' + (Math.floor(range[1]) + 1) + ': ') +
          plural(lines, 'line', 'lines') + ', ' + plural(inside, 'call', 'calls') + ' begun, ' +
          plural(errors, 'error', 'errors');
      }
      if (done !== false) {
        if (range) trace.readSizes().then(buildTables);
        else buildTables();
      }
    }
    $('selection-clear').addEventListener('click', function () { setSelection(null, true); commit(true); });
    $('selection-zoom').addEventListener('click', function () {
      if (state.selection) view.set(state.selection[0], state.selection[1]);
      commit(true);
    });

    /* ---- the tables ---- */

    function cell(row, text, className, href) {
      const td = element('td', className);
      if (href) {
        const a = element('a', '', text);
        a.href = href;
        td.appendChild(a);
      } else {
        td.textContent = text;
      }
      row.appendChild(td);
    }

    /* A table: heads whose names end in '#' are numbers; rows of cells,
       each [text, link]. */
    function table(parent, title, note, heads, rows) {
      const section = element('section');
      section.appendChild(element('h2', '', title));
      if (note) section.appendChild(element('p', '', note));
      if (heads) {
        const t = element('table');
        const head = t.createTHead().insertRow();
        heads.forEach(function (name) {
          const number = name.endsWith('#');
          const th = element('th', number ? 'num' : '', number ? name.slice(0, -1) : name);
          th.scope = 'col';
          head.appendChild(th);
        });
        const TEXT = ['call', 'statement'], WHEN = ['first', 'last', 'start'];
        const kinds = heads.map(function (name) {
          return name.endsWith('#') ? 'num' : TEXT.includes(name) ? 'text' : WHEN.includes(name) ? 'when' : '';
        });
        if (kinds.includes('text')) section.className = 'wide';
        const body = t.createTBody();
        rows.forEach(function (cells) {
          const row = body.insertRow();
          cells.forEach(function (c, k) { cell(row, c[0], kinds[k], c[1]); });
        });
        section.appendChild(t);
      }
      parent.appendChild(section);
    }

    const num = function (n) { return [String(n)]; };
    const shown = function (key) { return visible(key === '' ? '(no message)' : key); };
    const when = function (t) { return trace.timed ? fmt.clock(t, true) : '-'; };

    function buildTables() {
      const range = state.selection;
      const f = rangeFigures(trace, range);
      const box = $('tables');
      box.textContent = '';
      const caption = element('p', 'tables-caption');
      if (range) {
        caption.append('The tables below are of the selected range, ' + fmt.when(range[0]) + ' to ' +
                       fmt.when(range[1]) + '. ');
        const back = element('button', '', 'Tables of the whole trace');
        back.type = 'button';
        back.addEventListener('click', function () { setSelection(null, true); commit(true); });
        caption.append(back);
      } else {
        caption.textContent = 'The tables below are of the whole trace.';
      }
      box.appendChild(caption);
      const stats = data.stats;
      table(box, 'Categories', plural(f.lines, 'line', 'lines') + ', ' + plural(f.bytes, 'byte', 'bytes') +
            (f.cut ? ', ' + f.cut.toLocaleString('en-US') + ' cut after the prefix' : '') +
            (!range && stats.unprefixed[0] ? '; and ' + plural(stats.unprefixed[1], 'byte', 'bytes') +
             ' of text outside the trace lines' : ''),
            ['category', 'lines#', 'bytes#'], f.categories.map(function (c) {
              return [[trace.CATS[c.cat], '#line=' + (c.first + 1)], num(c.lines), num(c.bytes)];
            }));
      table(box, 'Threads', null, ['thread', 'lines#', 'bytes#', 'first', 'last'],
            f.threads.slice().sort(function (x, y) { return data.lanes[x.lane] - data.lanes[y.lane]; })
              .map(function (t) {
                return [[fmt.laneName(t.lane), '#thread=' + t.lane], num(t.lines), num(t.bytes),
                        [when(t.first)], [when(t.last)]];
              }));
      const timed = f.timedCalls > 0;
      const callLink = function (c) { return '#call=' + (calls.start[c] + 1); };
      if (f.callCount === 0) {
        table(box, 'Calls', range ? 'no call begins in the range' : 'no ENTRY lines: no calls');
      } else {
        table(box, 'Calls', timed ? null : 'the calls have no durations: those need time stamps in the trace ' +
                                           '(the time-stamp option, 2, of TraceOption)',
              timed ? ['calls#', 'open#', 'cut#', 'total ms#', 'mean ms#', 'median#', 'p95#', 'p99#', 'max#', 'call']
                    : ['calls#', 'open#', 'cut#', 'call'],
              f.groups.map(function (g) {
                const name = [shown(data.groups[g.group]), callLink(g.slowest >= 0 ? g.slowest : g.first)];
                if (!timed) return [num(g.count), num(g.open), num(g.cut), name];
                const figure = function (v) { return [g.timed ? String(v) : '-']; };
                return [num(g.count), num(g.open), num(g.cut), figure(g.total),
                        [g.timed ? g.mean.toFixed(3) : '-'], figure(g.median), figure(g.p95),
                        figure(g.p99), figure(g.max), name];
              }));
        if (timed && f.slowest.length)
          table(box, 'Slowest calls', null, ['ms#', 'thread', 'start', 'call', 'file'],
                f.slowest.map(function (c) {
                  const i = calls.start[c];
                  return [num(time[calls.end[c]] - time[i]), [fmt.laneName(trace.lane(i))], [fmt.clock(time[i], true)],
                          [shown(trace.callName(c).replace(/\s+$/, '')), callLink(c)], [data.files[trace.file(i)] || '']];
                }));
      }
      const topStatements = data.top[1];
      const listed = f.statements.slice(0, topStatements);
      if (!f.statements.length) {
        table(box, 'Statements', range ? 'no SQL line in the range' : 'no SQL lines: no statements');
      } else {
        table(box, 'Statements', f.statements.length > listed.length
          ? 'the ' + listed.length + ' most frequent of ' + f.statements.length : null,
              ['count#', 'threads#', 'first', 'last', 'statement'],
              listed.map(function (s) {
                return [num(s.count), num(s.threads), [when(s.first)], [when(s.last)],
                        [shown(data.statements[s.statement]), '#line=' + (s.line + 1)]];
              }));
      }
    }

    /* A table's link: to its place, keeping the view's other settings. */
    $('tables').addEventListener('click', function (e) {
      const a = e.target.closest('a');
      if (!a || !a.hash) return;
      e.preventDefault();
      goToPlace(new URLSearchParams(a.hash.slice(1)));
      commit(true);
    });

    /* ---- legend and filters ---- */

    function checkbox(parent, label, swatch, checked, onChange) {
      const box = element('label');
      const input = element('input');
      input.type = 'checkbox';
      input.checked = checked;
      input.addEventListener('change', function () { onChange(input.checked); commit(true); });
      box.appendChild(input);
      if (swatch) box.appendChild(swatch);
      box.appendChild(document.createTextNode(label));
      parent.appendChild(box);
      return input;
    }

    const catBoxes = [], laneBoxes = [];
    function buildFilters() {
      const legend = $('legend');
      trace.CATS.forEach(function (name, c) {
        if (!trace.catCounts[c]) return;
        const swatch = element('span', 'swatch' + (c === trace.ERROR ? ' error' : ''));
        if (c !== trace.ERROR) swatch.style.background = COLOURS[c];
        catBoxes[c] = checkbox(legend, name + (c === trace.ERROR ? ' (triangle)' : '') + ' ' +
                               trace.catCounts[c].toLocaleString('en-US'), swatch, true,
                               function (on) { tl.shownCat[c] = on ? 1 : 0; tl.redraw(); });
      });
      const note = element('span', 'legend-note');
      if (calls.count) {
        const swatch = element('span', 'swatch');
        swatch.style.background = '#3465a4';
        note.append(swatch, ' calls, ENTRY to EXIT, nested (pale: never closed by their own EXIT)');
      }
      const found = element('span', 'swatch match');
      note.append(found, ' lines the search found');
      legend.appendChild(note);
      const threads = $('threads');
      data.lanes.forEach(function (tid, l) {
        laneBoxes[l] = checkbox(threads, fmt.laneName(l) + ' (' +
                                (trace.laneStart[l + 1] - trace.laneStart[l]).toLocaleString('en-US') + ')',
                                null, true, function (on) {
                                  tl.shownLane[l] = on ? 1 : 0;
                                  tl.layout();
                                  tl.redraw();
                                });
      });
    }

    /* ---- the address: #view=...&sel=...&q=...&line=N keeps all of it ---- */

    const decimals = function (v) { return String(Math.round(v * 1000) / 1000); };
    function hashOf() {
      const p = new URLSearchParams();
      p.set('view', decimals(view.v0) + '-' + decimals(view.v1));
      if (state.selection) p.set('sel', decimals(state.selection[0]) + '-' + decimals(state.selection[1]));
      if ($('search').value) p.set('q', $('search').value);
      if ($('search-regex').checked) p.set('re', '1');
      if ($('search-case').checked) p.set('i', '1');
      const hidden = trace.CATS.filter(function (name, c) { return trace.catCounts[c] && !tl.shownCat[c]; });
      if (hidden.length) p.set('hide', hidden.join('.'));
      const lanes = [];
      for (let l = 0; l < trace.LANES; l++) if (!tl.shownLane[l]) lanes.push(l);
      if (lanes.length) p.set('hidelane', lanes.join('.'));
      if (state.call >= 0) p.set('call', String(calls.start[state.call] + 1));
      else if (state.line >= 0) p.set('line', String(state.line + 1));
      return '#' + p.toString();
    }

    let commitTimer = 0;
    /* The address made to say what is shown: a new entry of the history
       (push) or the same one. */
    function commit(push) {
      clearTimeout(commitTimer);
      commitTimer = 0;
      if (applying) return;
      const hash = hashOf();
      if (hash === window.location.hash) return;
      if (push) history.pushState(null, '', hash);
      else history.replaceState(null, '', hash);
    }
    /* After a move with the wheel, the keys or a drag: once it rests. */
    function commitSoon() {
      clearTimeout(commitTimer);
      commitTimer = setTimeout(function () { commit(true); }, 400);
    }

    const range = function (text) {
      const m = /^(-?[0-9.]+)-(-?[0-9.]+)$/.exec(text || '');
      return m && isFinite(+m[1]) && isFinite(+m[2]) && +m[1] <= +m[2] ? [+m[1], +m[2]] : null;
    };

    /* A place: #line=N (a line, from 1), #call=N (the call whose ENTRY is
       line N), #thread=L (a lane's whole time). */
    function goToPlace(p) {
      const line = +p.get('line'), entry = +p.get('call'), lane = p.get('thread');
      if (p.has('call') && entry >= 1 && trace.callIndex(entry - 1) >= 0) {
        const c = trace.callIndex(entry - 1);
        if (!p.has('view')) goTo(calls.t0(c), calls.t1(c));
        openContext(calls.start[c], c);
        return true;
      }
      if (p.has('line') && line >= 1 && line <= N && Number.isInteger(line)) {
        if (!p.has('view')) goTo(time[line - 1], time[line - 1]);
        openContext(line - 1, -1);
        return true;
      }
      if (lane !== null && +lane < trace.LANES && trace.laneStart[+lane + 1] > trace.laneStart[+lane]) {
        const l = +lane;
        view.set(time[trace.laneOrder[trace.laneStart[l]]], time[trace.laneOrder[trace.laneStart[l + 1] - 1]]);
        $('timeline').scrollIntoView({block: 'nearest'});
        return true;
      }
      return false;
    }

    /* Shows what an address says. */
    function apply(hash) {
      const p = new URLSearchParams(hash.replace(/^#/, ''));
      applying = true;
      try {
        if (!p.has('view') && goToPlace(p)) {
          /* A place alone (a link of old): the rest stays as it is. */
          $('timeline').scrollIntoView({block: 'nearest'});
          return;
        }
        const hidden = (p.get('hide') || '').split('.');
        trace.CATS.forEach(function (name, c) {
          tl.shownCat[c] = hidden.includes(name) ? 0 : 1;
          if (catBoxes[c]) catBoxes[c].checked = !!tl.shownCat[c];
        });
        const lanes = (p.get('hidelane') || '').split('.');
        for (let l = 0; l < trace.LANES; l++) {
          tl.shownLane[l] = lanes.includes(String(l)) ? 0 : 1;
          laneBoxes[l].checked = !!tl.shownLane[l];
        }
        tl.layout();
        const q = p.get('q') || '', re = p.get('re') === '1', ic = p.get('i') === '1';
        if (q !== $('search').value || re !== $('search-regex').checked || ic !== $('search-case').checked) {
          $('search').value = q;
          $('search-regex').checked = re;
          $('search-case').checked = ic;
          runSearch();
        }
        const v = range(p.get('view')) || [view.t0, view.t1];
        view.set(v[0], v[1]);
        const s = range(p.get('sel'));
        if (String(s) !== String(state.selection)) setSelection(s, true);
        if (!goToPlace(p)) closeContext();
        tl.redraw();
      } finally {
        applying = false;
      }
    }
    window.addEventListener('popstate', function () { apply(window.location.hash); });
    window.addEventListener('hashchange', function () {
      apply(window.location.hash);
      commit(false); /* a place alone becomes the whole address */
    });

    /* ---- keys and buttons ---- */

    function reset() { view.set(view.t0, view.t1); commit(true); }
    tl.canvas.addEventListener('keydown', function (e) {
      const keys = Object.assign(movingKeys(tl, reset), {
        n: function () { stepError(1); }, p: function () { stepError(-1); },
        Escape: function () {
          if (state.selection) setSelection(null, true);
          else closeContext();
          commit(true);
        },
      });
      if (keys[e.key] && !e.ctrlKey && !e.metaKey && !e.altKey) {
        keys[e.key]();
        if (/^Arrow|^[+=-]$/.test(e.key)) commitSoon();
        e.preventDefault();
      }
    });
    document.addEventListener('keydown', function (e) {
      const typing = e.target instanceof HTMLInputElement && e.target.type !== 'checkbox';
      if (e.key === 'F3' || (e.key === 'g' && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        stepMatch(e.shiftKey ? -1 : 1);
      } else if (e.key === '/' && !typing) {
        e.preventDefault();
        $('search').focus();
        $('search').select();
      }
    });
    $('reset').addEventListener('click', reset);
    $('zoom-in').addEventListener('click', function () { tl.zoom(0.5); commit(true); });
    $('zoom-out').addEventListener('click', function () { tl.zoom(2); commit(true); });
    $('pan-left').addEventListener('click', function () { tl.pan(-0.2); commit(true); });
    $('pan-right').addEventListener('click', function () { tl.pan(0.2); commit(true); });
    const anyError = trace.ERROR >= 0 && trace.catCounts[trace.ERROR] > 0;
    $('prev-error').disabled = $('next-error').disabled = !anyError;
    $('prev-error').addEventListener('click', function () { stepError(-1); });
    $('next-error').addEventListener('click', function () { stepError(1); });
    window.addEventListener('resize', function () { tl.layout(); tl.redraw(); });

    /* ---- start ---- */

    const title = 'kivtrace: ' + (data.title || 'report');
    document.title = title;
    $('title').textContent = title;
    const laneCount = trace.LANES;
    $('summary').textContent = plural(N, 'line', 'lines') + ', ' + plural(laneCount, 'thread', 'threads') +
      (calls.count ? ', ' + plural(calls.count, 'call', 'calls') : '') +
      (trace.timed && N ? ', ' + fmt.when(0) + ' to ' + fmt.when(data.span[1] - data.span[0]) +
                          ' (' + duration(data.span[1] - data.span[0]) + ')' : '');
    if (data.filters.length) {
      $('filters').textContent = 'Made with ' + data.filters.join(' ') +
        ': only the lines these let through are on this page, and in its tables.';
      $('filters').hidden = false;
    }
    $('untimed').hidden = trace.timed || N === 0;
    $('loading').hidden = true;
    buildFilters();
    showRange();
    tl.draw();
    const drawn = performance.now();
    await trace.readText();
    buildTables();
    if (window.location.hash) {
      apply(window.location.hash);
      commit(false);
    }

    /* For tests and for the curious: where things are, read-only. */
    window.kivReport = Object.freeze({
      loadMs: drawn,
      readyMs: performance.now(),
      lanes: function () { return tl.rows().map(fmt.tid); },
      laneHeight: tl.laneHeight,
      calls: function () { return calls.count; },
      /* Draws the view at once; the milliseconds it took. */
      drawMs: function () { const t = performance.now(); tl.draw(); return performance.now() - t; },
      /* Zooms about a point of the canvas (its middle when not given). */
      zoomBy: function (factor, x) { tl.zoom(factor, x); },
      view: function () { return [view.v0, view.v1]; },
      whole: function () { return [view.t0, view.t1]; },
      selection: function () { return state.selection; },
      find: function (text) {
        for (let i = 0; i < N; i++) if (trace.message(i).indexOf(text) >= 0) return i;
        return -1;
      },
      text: fmt.lineText,
      /* The search whose results are shown, and how many lines it found
         (-1 while it runs, or for a text that is no expression). */
      searched: function () { return search.text; },
      matches: function () { return search.pattern && search.done ? search.count : -1; },
      current: function () { return state.line; },
      /* The point of a line's tick (or mark) in the canvas, in CSS pixels. */
      point: function (i) { return tl.point(i); },
      /* A point inside the span of the call that starts at line i. */
      callPoint: function (i) {
        const c = trace.callIndex(i);
        return c < 0 ? null : tl.callPoint(c);
      },
      /* The canvas point of a time, at a lane's row. */
      timeX: function (t) { return tl.xOf(t); },
    });
  }

  /* ==== the page of a diff ====

     Both traces one over the other, each drawn from its own first line at
     the one scale of a view they share, below the rows of kivtrace --diff.
     A row's link (#row=N) shows its group's place in both: the slowest of
     its calls (the first without durations), or the first line of its
     statement, error message or tag. */

  async function startDiff() {
    const diff = JSON.parse($('kiv-diff').textContent);
    const traces = [await loadTrace('kiv-before', 'kiv-before-columns'),
                    await loadTrace('kiv-after', 'kiv-after-columns')];
    const fmts = traces.map(clockOf);
    const timed = traces[0].timed && traces[1].timed;
    const view = makeView(0, Math.max(traces[0].t1, traces[1].t1), timed);
    const lineOf = [$('side-0-line'), $('side-1-line')];

    function callText(k, c) {
      const trace = traces[k], calls = trace.calls, how = calls.how[c] & 3;
      return ['call ' + visible(trace.callName(c)) +
              (how === 2 ? ', left open' : how === 1 ? ', ended unclosed' : ''),
              trace.timed && how === 0 ? 'took ' + duration(calls.t1(c) - calls.t0(c)) : '',
              fmts[k].lineText(calls.start[c])].filter(Boolean).join('\n');
    }

    function showTip(k, found) {
      const box = $('side-' + k), tip = box.querySelector('.diff-tooltip');
      if (!found) {
        tip.hidden = true;
        return;
      }
      tip.textContent = found.call !== undefined ? callText(k, found.call) : fmts[k].lineText(found.line);
      tip.hidden = false;
      tip.style.left = Math.max(0, Math.min(found.x + 12, box.clientWidth - tip.offsetWidth)) + 'px';
      tip.style.top = (found.y + 16) + 'px';
    }

    /* Marks a line on a side, its text below the timeline. */
    function showLine(k, line, call) {
      timelines[k].current = line;
      lineOf[k].textContent = line < 0 ? '' : call >= 0 ? callText(k, call) : fmts[k].lineText(line);
      timelines[k].redraw();
    }

    const timelines = traces.map(function (trace, k) {
      return makeTimeline($('side-' + k), trace, view, {
        share: 0.35,
        hover: function (found) { showTip(k, found); },
        click: function (found) { showLine(k, found.line, found.call === undefined ? -1 : found.call); },
        /* A dragged range is zoomed to, in both. */
        select: function (a, b, done) {
          timelines.forEach(function (tl) { tl.selection = done ? null : [a, b]; tl.redraw(); });
          if (done && b > a) view.set(a, b);
        },
        moved: function () {},
      });
    });

    /* Laid out again once both are: the second may have given the page a
       scroll bar, which narrows the first. */
    timelines.forEach(function (tl) { tl.layout(); });

    function showRange() {
      const span = function (t) { return timed ? duration(Math.round(t)) : 'line ' + (Math.round(t) + 1); };
      $('range').textContent = span(view.v0) + ' \u2013 ' + span(view.v1) +
        ' from each trace\'s first line';
    }
    view.listeners.push(showRange);

    /* ---- the rows ---- */

    function placeOf(k, row) {
      const trace = traces[k];
      if (row.kind !== 'call') {
        const line = row.places[k];
        return line >= 0 && line < trace.N ? {line: line, call: -1, t0: trace.time[line], t1: trace.time[line]}
                                            : null;
      }
      const g = trace.data.groups.indexOf(row.group), calls = trace.calls;
      let best = -1, most = -1;
      for (let c = 0; g >= 0 && c < calls.count; c++) {
        if (calls.group[c] !== g) continue;
        const took = (calls.how[c] & 3) === 0 ? calls.t1(c) - calls.t0(c) : -1;
        if (best < 0 || (trace.timed && took > most)) {
          best = c;
          most = took;
        }
      }
      return best < 0 ? null : {line: calls.start[best], call: best, t0: calls.t0(best), t1: calls.t1(best)};
    }

    function goToRow(n) {
      const row = diff.rows[n - 1];
      if (!row) return;
      document.querySelectorAll('#diff-table tr.current').forEach(function (tr) { tr.classList.remove('current'); });
      $('row-' + n).classList.add('current');
      const places = [placeOf(0, row), placeOf(1, row)];
      let a = Infinity, b = -Infinity;
      places.forEach(function (p, k) {
        showLine(k, p ? p.line : -1, p ? p.call : -1);
        if (!p) lineOf[k].textContent = 'Not in this trace.';
        else {
          a = Math.min(a, p.t0);
          b = Math.max(b, p.t1);
        }
      });
      if (a <= b) {
        const span = Math.max(b - a, (view.t1 - view.t0) / 2000, timed ? 20 : 40), mid = (a + b) / 2;
        view.set(mid - span * 0.6, mid + span * 0.6);
      }
      places.forEach(function (p, k) { if (p) timelines[k].point(p.line); });
    }

    function buildRows() {
      const t = $('diff-table');
      const head = t.createTHead().insertRow();
      [['rank', 'num'], ['flag', ''], ['change', ''], ['before', 'num'], ['after', 'num'],
       ['change', 'num'], ['p', 'num'], ['group', '']].forEach(function (h) {
        const th = element('th', h[1], h[0]);
        th.scope = 'col';
        head.appendChild(th);
      });
      const body = t.createTBody();
      diff.rows.forEach(function (row) {
        const tr = body.insertRow();
        tr.id = 'row-' + row.rank;
        if (row.flagged) tr.classList.add('flagged');
        [[String(row.rank), 'num'], [row.broken.length ? '!!' : row.flagged ? '!' : '', 'flag'],
         [row.what, ''], [row.before, 'num'], [row.after, 'num'], [row.change, 'num'],
         [row.p, 'num']].forEach(function (c) { tr.appendChild(element('td', c[1], c[0])); });
        const group = element('td', 'text');
        const a = element('a', '', visible(row.group === '' ? '(no message)' : row.group));
        a.href = '#row=' + row.rank;
        group.appendChild(a);
        [row.grounds, row.figures].concat(row.broken.length ? ['breaks --fail-on ' + row.broken.join(', ')] : [])
          .forEach(function (text) { if (text) group.appendChild(element('div', 'grounds', visible(text))); });
        tr.appendChild(group);
      });
      $('diff-summary').textContent = diff.verdict + (diff.rows.length ? '' : ': no change.');
    }

    function applyHash() {
      const m = /^#row=(\d+)$/.exec(window.location.hash);
      if (m) goToRow(+m[1]);
    }
    window.addEventListener('hashchange', applyHash);

    /* ---- keys, buttons, start ---- */

    function reset() { view.set(view.t0, view.t1); }
    timelines.forEach(function (tl) {
      tl.canvas.addEventListener('keydown', function (e) {
        const keys = movingKeys(tl, reset);
        if (keys[e.key] && !e.ctrlKey && !e.metaKey && !e.altKey) {
          keys[e.key]();
          e.preventDefault();
        }
      });
    });
    $('reset').addEventListener('click', reset);
    $('zoom-in').addEventListener('click', function () { timelines[0].zoom(0.5); });
    $('zoom-out').addEventListener('click', function () { timelines[0].zoom(2); });
    $('pan-left').addEventListener('click', function () { timelines[0].pan(-0.2); });
    $('pan-right').addEventListener('click', function () { timelines[0].pan(0.2); });
    window.addEventListener('resize', function () { timelines.forEach(function (tl) { tl.layout(); tl.redraw(); }); });

    const title = 'kivtrace: what changed from ' + diff.before + ' to ' + diff.after;
    document.title = title;
    $('title').textContent = title;
    $('summary').textContent = 'Each trace is drawn from its first line, the one over the other at ' +
      'one scale; a row\'s link shows its group in both.';
    [0, 1].forEach(function (k) { $('side-' + k + '-name').textContent = (k ? 'After: ' : 'Before: ') + diff.sides[k]; });
    if (traces[0].data.filters.length) {
      $('filters').textContent = 'Made with ' + traces[0].data.filters.join(' ') +
        ': only the lines these let through are compared and drawn.';
      $('filters').hidden = false;
    }
    $('loading').hidden = true;
    buildRows();
    showRange();
    timelines.forEach(function (tl) { tl.draw(); });
    await Promise.all(traces.map(function (trace) { return trace.readText(); }));
    timelines.forEach(function (tl) { tl.draw(); });
    applyHash();

    /* For tests and for the curious: where things are, read-only. */
    window.kivReport = Object.freeze({
      rows: function () { return diff.rows.length; },
      lanes: function (k) { return timelines[k].rows().map(fmts[k].tid); },
      view: function () { return [view.v0, view.v1]; },
      whole: function () { return [view.t0, view.t1]; },
      current: function (k) { return timelines[k].current; },
      text: function (k, i) { return fmts[k].lineText(i); },
      point: function (k, i) { return timelines[k].point(i); },
      /* Where a time of the view falls on each side's canvas. */
      timeX: function (k, t) { return timelines[k].xOf(t); },
      zoomBy: function (factor) { timelines[0].zoom(factor); },
      drawMs: function () {
        const t = performance.now();
        timelines.forEach(function (tl) { tl.draw(); });
        return performance.now() - t;
      },
    });
  }

  (document.getElementById('kiv-diff') ? startDiff : start)().catch(function (e) {
    $('loading').textContent = 'This page could not be read: ' + e.message;
    $('loading').classList.add('error');
    throw e;
  });
})();
