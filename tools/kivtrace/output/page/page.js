/*
 * page.js - the timeline of a kivtrace --html page.  The data is the JSON
 * of the element #kiv-data (see page_data.cpp for its columns); every piece of
 * trace text reaches the page through textContent or the canvas, never as
 * markup.
 *
 * Contents, in file order (each part under its ---- banner):
 *   decoding the columns   the data's numbers, templates and messages
 *   lanes                  a lane per thread, its lines in time order
 *   calls                  the spans, nested in their lane
 *   formatting             times, durations and lines as text
 *   what is shown          the view, and the canvas drawn with level of detail
 *   moving about           zoom and pan within the trace
 *   under the pointer      the tick, mark or span there
 *   the context panel      the thread's lines around one
 *   from error to error    the errors of the threads shown, in time order
 *   events                 the pointer, the wheel and the keys
 *   legend and filters     the tags and threads shown
 *   the tables             --stats, --calls and --sql, and their links
 *   start                  the first drawing, and a link's place
 */
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('kiv-data').textContent);
  const N = data.lines;
  const CATS = data.categories;
  const ERROR = CATS.indexOf('ERROR');
  const ENTRY = CATS.indexOf('ENTRY');
  const EXIT = CATS.indexOf('EXIT');
  const COLOURS = ['#2e8b57', '#3465a4', '#8e44ad', '#0f8fa8', '#c8102e', '#c77c02', '#a0761d',
                   '#7a7f8a'];

  /* ---- decoding the columns ---- */

  const DIGIT = new Int8Array(128).fill(-1);
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
    .split('').forEach(function (c, i) { DIGIT[c.charCodeAt(0)] = i; });

  /* Calls each(value) for each number of a column. */
  function readColumn(text, each) {
    let value = 0, scale = 1;
    for (let i = 0; i < text.length; i++) {
      const d = DIGIT[text.charCodeAt(i)];
      if (d < 32) {
        each(value + d * scale);
        value = 0;
        scale = 1;
      } else {
        value += (d - 32) * scale;
        scale *= 32;
      }
    }
  }

  const cols = data.columns;
  const time = new Float64Array(N);   /* ms from the base, or the line's number */
  const lane = new Uint32Array(N);
  const cat = new Uint8Array(N);
  const tpl = new Uint32Array(N);
  const file = new Uint16Array(N);
  const cut = new Uint8Array(N);
  if (data.timed) {
    let i = 0, t = 0;
    readColumn(cols.t, function (z) { t += (z % 2) ? -(z + 1) / 2 : z / 2; time[i++] = t; });
  } else {
    for (let i = 0; i < N; i++) time[i] = i;
  }
  (function () {
    let i = 0;
    readColumn(cols.k, function (v) { lane[i] = Math.floor(v / 8); cat[i++] = v % 8; });
    i = 0;
    readColumn(cols.m, function (v) { tpl[i++] = v; });
    i = 0;
    readColumn(cols.f, function (v) { file[i++] = v; });
    data.cut.forEach(function (line) { cut[line] = 1; });
  })();
  const pieces = data.templates;   /* the text around each template's numbers */
  const paramStart = new Uint32Array(N + 1);
  for (let i = 0; i < N; i++) paramStart[i + 1] = paramStart[i] + pieces[tpl[i]].length - 1;
  const params = new Float64Array(paramStart[N]);
  (function () { let i = 0; readColumn(cols.p, function (v) { params[i++] = v; }); })();

  function message(i) {
    const p = pieces[tpl[i]];
    let text = p[0];
    for (let j = 1; j < p.length; j++) text += String(params[paramStart[i] + j - 1]) + p[j];
    return text;
  }

  /* Control characters shown as their pictures, so that a NUL or an escape
     is seen and copied as a mark and not lost. */
  function visible(text) {
    return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, function (c) {
      const code = c.charCodeAt(0);
      return String.fromCharCode(code === 0x7f ? 0x2421 : 0x2400 + code);
    });
  }

  /* ---- lanes, and each lane's lines in time order ---- */

  const LANES = data.lanes.length;
  const laneLines = [];
  const laneErrors = [];
  (function () {
    const counts = new Uint32Array(LANES);
    for (let i = 0; i < N; i++) counts[lane[i]]++;
    for (let l = 0; l < LANES; l++) laneLines.push(new Uint32Array(counts[l]));
    const fill = new Uint32Array(LANES);
    for (let i = 0; i < N; i++) laneLines[lane[i]][fill[lane[i]]++] = i;
    for (let l = 0; l < LANES; l++) {
      const lines = laneLines[l];
      let sorted = true;
      for (let j = 1; j < lines.length && sorted; j++) sorted = time[lines[j - 1]] <= time[lines[j]];
      if (!sorted) {
        /* A clock set back: order by time, keeping the file's order on ties. */
        const list = Array.from(lines);
        list.sort(function (a, b) { return time[a] - time[b] || a - b; });
        laneLines[l] = Uint32Array.from(list);
      }
      laneErrors.push(laneLines[l].filter(function (i) { return cat[i] === ERROR; }));
    }
  })();
  /* Where each line stands in its lane's list, for the context panel. */
  const placeInLane = new Uint32Array(N);
  laneLines.forEach(function (lines) {
    for (let j = 0; j < lines.length; j++) placeInLane[lines[j]] = j;
  });

  let t0All = 0, t1All = 1;
  if (N > 0) {
    t0All = Infinity;
    t1All = -Infinity;
    for (let i = 0; i < N; i++) {
      if (time[i] < t0All) t0All = time[i];
      if (time[i] > t1All) t1All = time[i];
    }
    if (t1All - t0All < 1) t1All = t0All + 1;
  }

  /* ---- calls: spans nested in their lane ---- */

  const calls = [];   /* {lane, start, end, open, depth, group} */
  const laneCalls = [];
  for (let l = 0; l < LANES; l++) laneCalls.push([]);
  let maxDepth = 0;
  const HOW = ['closed', 'unclosed', 'open'];
  if (data.calls) {
    const starts = [], lengths = [], groups = [], hows = [];
    let s = 0;
    readColumn(data.calls.s, function (v) { s += v; starts.push(s); });
    readColumn(data.calls.e, function (v) { lengths.push(v); });
    readColumn(data.calls.g, function (v) { groups.push(v); });
    readColumn(data.calls.h, function (v) { hows.push(v); });
    for (let c = 0; c < starts.length; c++) {
      const open = HOW[hows[c]] === 'open';
      const call = {lane: lane[starts[c]], start: starts[c], end: open ? -1 : starts[c] + lengths[c],
                    open: open, unclosed: HOW[hows[c]] === 'unclosed', depth: 0,
                    group: groups[c], index: c};
      calls.push(call);
      laneCalls[call.lane].push(call);
    }
    /* Calls nest by the order of their thread's lines: a call is inside
       each call opened before it and not closed before it opened. */
    laneCalls.forEach(function (list) {
      list.sort(function (a, b) { return a.start - b.start; });
      const stack = [];
      list.forEach(function (call) {
        while (stack.length && !stack[stack.length - 1].open &&
               stack[stack.length - 1].end < call.start) stack.pop();
        call.depth = stack.length;
        if (call.depth > maxDepth) maxDepth = call.depth;
        stack.push(call);
      });
      list.sort(function (a, b) { return callT0(a) - callT0(b) || a.start - b.start; });
    });
  }
  function callT0(call) { return time[call.start]; }
  function callT1(call) { return call.open ? t1All : time[call.end]; }
  function callName(call) { return message(call.start); }

  /* ---- formatting ---- */

  const baseUtc = data.base ? Date.UTC(+data.base.slice(0, 4), +data.base.slice(5, 7) - 1,
                                        +data.base.slice(8, 10), +data.base.slice(11, 13),
                                        +data.base.slice(14, 16), +data.base.slice(17, 19),
                                        +data.base.slice(20, 23)) : 0;
  function pad(n, w) { return String(n).padStart(w, '0'); }
  function clock(t, withDate) {
    const d = new Date(baseUtc + t);
    const text = pad(d.getUTCHours(), 2) + ':' + pad(d.getUTCMinutes(), 2) + ':' +
                 pad(d.getUTCSeconds(), 2) + '.' + pad(d.getUTCMilliseconds(), 3);
    return withDate ? d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1, 2) + '-' +
                      pad(d.getUTCDate(), 2) + ' ' + text : text;
  }
  function when(t) { return data.timed ? clock(t, true) : 'line ' + (t + 1); }
  function duration(ms) {
    if (ms < 1000) return ms + ' ms';
    if (ms < 60000) return (ms / 1000).toFixed(3) + ' s';
    const tenths = Math.round(ms / 100); /* rounded first: never "9 min 60.0 s" */
    return Math.floor(tenths / 600) + ' min ' + ((tenths % 600) / 10).toFixed(1) + ' s';
  }
  function tidText(l) { return data.lanes[l].toString(16); }
  /* Each operand is a process of its own: with several, a lane's thread is
     named with its operand too, in full, and in the gutter by its last part. */
  const OPERANDS = data.operands || [];
  function laneName(l) {
    return OPERANDS.length > 1 ? tidText(l) + ' (' + OPERANDS[data.lane_operands[l]] + ')'
                               : tidText(l);
  }
  function laneLabel(l) {
    if (OPERANDS.length < 2) return 'TID ' + tidText(l);
    const parts = OPERANDS[data.lane_operands[l]].split(/[\\/]/).filter(Boolean);
    return (parts.length ? parts[parts.length - 1] : '').slice(0, 8) + ' ' + tidText(l);
  }
  function lineText(i) {
    const head = (data.timed ? clock(time[i], true) + ' ' : '') + 'TID:' + tidText(lane[i]) +
                 ' (' + CATS[cat[i]] + ') ';
    return head + visible(cut[i] ? '[cut after the prefix: no message]' : message(i));
  }

  /* ---- what is shown ---- */

  const shownCat = new Uint8Array(CATS.length).fill(1);
  const shownLane = new Uint8Array(LANES).fill(1);
  let laneRows = [];    /* the lanes shown, top to bottom */
  /* The whole view: the trace with a margin, so that marks at its ends are
     drawn whole. */
  const margin = (t1All - t0All) * 0.015;
  const tMin = t0All - margin, tMax = t1All + margin;
  let view0 = tMin, view1 = tMax;

  const canvas = document.getElementById('timeline');
  const ctx = canvas.getContext('2d');
  const tooltip = document.getElementById('tooltip');
  const GUTTER = 88, AXIS = 24, TICK_H = 12, SPAN_ROW = 6;
  const SPAN_ROWS = Math.min(maxDepth + 1, 6);
  const LANE_H = 6 + TICK_H + 6 + (calls.length ? SPAN_ROWS * SPAN_ROW + 4 : 0);
  /* A canvas cannot be very tall: with many threads the lanes are thinner,
     ticks only, so that all of them fit. */
  const MAX_LANES_HEIGHT = 16000;
  let laneH = LANE_H, compact = false;
  let width = 0;

  function layout() {
    laneRows = [];
    for (let l = 0; l < LANES; l++) if (shownLane[l]) laneRows.push(l);
    compact = laneRows.length * LANE_H > MAX_LANES_HEIGHT;
    laneH = compact ? Math.max(3, Math.floor(MAX_LANES_HEIGHT / laneRows.length)) : LANE_H;
    const cssWidth = canvas.parentElement.clientWidth;
    const cssHeight = AXIS + Math.max(laneRows.length, 1) * laneH + 4;
    const ratio = window.devicePixelRatio || 1;
    canvas.style.height = cssHeight + 'px';
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    width = cssWidth;
  }

  function plotWidth() { return Math.max(width - GUTTER - 8, 10); }
  function xOf(t) { return GUTTER + (t - view0) / (view1 - view0) * plotWidth(); }
  function tOf(x) { return view0 + (x - GUTTER) / plotWidth() * (view1 - view0); }
  function laneTop(row) { return AXIS + row * laneH; }
  function tickTop(top) { return compact ? top : top + 6; }
  function tickHeight() { return compact ? Math.max(laneH - 1, 1) : TICK_H; }

  /* The first place in a sorted list of lines whose time is at or after t. */
  function lowerBound(lines, t) {
    let lo = 0, hi = lines.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (time[lines[mid]] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function drawAxis() {
    const span = view1 - view0;
    const steps = data.timed
      ? [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000,
         120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 21600000, 86400000]
      : [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000, 100000,
         200000, 500000, 1000000];
    let step = steps[steps.length - 1];
    for (const s of steps) if (span / s <= plotWidth() / 110) { step = s; break; }
    ctx.fillStyle = '#5b6475';
    ctx.strokeStyle = '#e3e7ee';
    ctx.font = '11px system-ui, sans-serif';
    ctx.textBaseline = 'middle';
    const first = Math.ceil(view0 / step) * step;
    for (let t = first; t <= view1; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, AXIS - 4);
      ctx.lineTo(x, canvas.height);
      ctx.stroke();
      const label = data.timed ? (step < 1000 ? clock(t, false) : clock(t, false).slice(0, 8))
                               : 'line ' + (t + 1);
      ctx.fillText(label, x + 3, AXIS / 2);
    }
  }

  function drawLaneLabels() {
    ctx.font = '12px ui-monospace, monospace';
    ctx.textBaseline = 'middle';
    laneRows.forEach(function (l, row) {
      const top = laneTop(row);
      if (row % 2) {
        ctx.fillStyle = '#f6f8fb';
        ctx.fillRect(0, top, width, laneH);
      }
      ctx.fillStyle = '#1d2330';
      if (laneH >= 12) ctx.fillText(laneLabel(l), 6, top + laneH / 2);
    });
    ctx.strokeStyle = '#d5dae3';
    ctx.beginPath();
    ctx.moveTo(GUTTER - 0.5, AXIS);
    ctx.lineTo(GUTTER - 0.5, AXIS + laneRows.length * laneH);
    ctx.stroke();
  }

  /* Ticks: one per line when they are few, else one per pixel column in
     the colour of the first line there (level of detail). */
  function drawTicks(l, top) {
    const lines = laneLines[l];
    const from = lowerBound(lines, view0), to = lowerBound(lines, view1 + 1e-9);
    const w = Math.ceil(plotWidth()) + 1;
    const y = tickTop(top), h = tickHeight();
    if (to - from <= w) {
      for (let j = from; j < to; j++) {
        const i = lines[j];
        if (!shownCat[cat[i]] || cat[i] === ERROR) continue;
        ctx.fillStyle = COLOURS[cat[i]];
        ctx.fillRect(Math.floor(xOf(time[i])), y, 2, h);
      }
      return;
    }
    const column = new Int8Array(w).fill(-1);
    const scale = plotWidth() / (view1 - view0);
    for (let j = from; j < to; j++) {
      const i = lines[j];
      const c = cat[i];
      if (!shownCat[c] || c === ERROR) continue;
      const x = Math.floor((time[i] - view0) * scale);
      if (x >= 0 && x < w && column[x] < 0) column[x] = c;
    }
    /* A colour at a time: changing it costs more than a rectangle. */
    for (let c = 0; c < CATS.length; c++) {
      ctx.fillStyle = COLOURS[c];
      for (let x = 0; x < w; x++) if (column[x] === c) ctx.fillRect(GUTTER + x, y, 1, h);
    }
  }

  /* The mark of an error: a triangle with a bar, outlined, drawn once and
     then copied, which is far cheaper than a path per error. */
  const MARK = 16;
  let mark = null;
  function errorMark() {
    const ratio = window.devicePixelRatio || 1;
    if (mark && mark.ratio === ratio) return mark.canvas;
    const c = document.createElement('canvas');
    c.width = c.height = Math.ceil(MARK * ratio);
    const g = c.getContext('2d');
    g.scale(ratio, ratio);
    g.beginPath();
    g.moveTo(1, 1);
    g.lineTo(15, 1);
    g.lineTo(8, 15);
    g.closePath();
    g.fillStyle = COLOURS[ERROR];
    g.fill();
    g.strokeStyle = '#000';
    g.lineWidth = 1;
    g.stroke();
    g.fillStyle = '#fff';
    g.fillRect(7, 3, 2, 6);
    mark = {ratio: ratio, canvas: c};
    return c;
  }

  /* Errors: their marks the same size at any zoom, drawn over everything
     else, so that they are seen without their colour too; one mark for
     those within half a mark of each other. */
  function drawErrors(l, top) {
    if (ERROR < 0 || !shownCat[ERROR]) return;
    const lines = laneErrors[l];
    const from = lowerBound(lines, view0), to = lowerBound(lines, view1 + 1e-9);
    const sprite = errorMark();
    let lastX = -Infinity;
    for (let j = from; j < to; j++) {
      const x = Math.round(xOf(time[lines[j]]));
      if (x - lastX < MARK / 2) continue; /* overlapping marks read as one band */
      ctx.drawImage(sprite, x - 8, top + 1, MARK, MARK);
      lastX = x;
    }
  }

  function drawCalls(l, top) {
    const list = laneCalls[l];
    if (compact || !list.length || !(shownCat[ENTRY] || shownCat[EXIT])) return;
    const base = top + 6 + TICK_H + 6;
    const lastX = new Float64Array(SPAN_ROWS).fill(-Infinity);
    let style = '';
    const paint = function (colour) {
      if (colour !== style) ctx.fillStyle = style = colour;
    };
    for (const call of list) {
      const a = callT0(call), b = callT1(call);
      if (a > view1) break; /* by their start */
      if (b < view0) continue;
      const row = Math.min(call.depth, SPAN_ROWS - 1);
      const x0 = Math.max(xOf(a), GUTTER - 1), x1 = Math.min(xOf(b), width);
      if (x1 < lastX[row] + 1 && x1 - x0 < 1) continue; /* one per pixel for tiny calls */
      lastX[row] = x1;
      const y = base + row * SPAN_ROW;
      paint(call.open || call.unclosed ? '#b9c3d3' : (row % 2 ? '#6d8fc7' : '#3465a4'));
      ctx.fillRect(x0, y, Math.max(x1 - x0, 1), SPAN_ROW - 1);
      if (call.open || call.unclosed) {
        paint('#3465a4');
        ctx.fillRect(x0, y, 2, SPAN_ROW - 1);
      }
    }
  }

  function draw() {
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    drawLaneLabels();
    ctx.save();
    ctx.beginPath();
    ctx.rect(GUTTER, 0, width - GUTTER, canvas.height);
    ctx.clip();
    drawAxis();
    laneRows.forEach(function (l, row) {
      const top = laneTop(row);
      drawCalls(l, top);
      drawTicks(l, top);
      drawErrors(l, top);
    });
    ctx.restore();
    document.getElementById('range').textContent =
      when(Math.round(view0)) + ' \u2013 ' + when(Math.round(view1)) +
      (data.timed ? ' (' + duration(Math.round(view1 - view0)) + ')' : '');
  }

  let pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function () { pending = false; draw(); });
  }

  /* ---- moving about ---- */

  function setView(a, b) {
    const full = tMax - tMin;
    let span = Math.min(Math.max(b - a, data.timed ? 2 : 4), full);
    a = Math.max(tMin, Math.min(a, tMax - span));
    view0 = a;
    view1 = a + span;
    redraw();
  }
  function zoom(factor, atX) {
    const t = tOf(atX === undefined ? GUTTER + plotWidth() / 2 : atX);
    setView(t - (t - view0) * factor, t + (view1 - t) * factor);
  }
  function pan(fraction) {
    const d = (view1 - view0) * fraction;
    setView(view0 + d, view1 + d);
  }
  function reset() { setView(tMin, tMax); }
  /* Centres the view on a time, at a span that shows the lines near it. */
  function goTo(a, b) {
    const span = Math.max(b - a, (t1All - t0All) / 2000, data.timed ? 20 : 40);
    const mid = (a + b) / 2;
    setView(mid - span * 0.6, mid + span * 0.6);
  }

  /* ---- finding what is under the pointer ---- */

  function rowAt(y) {
    const row = Math.floor((y - AXIS) / laneH);
    return row >= 0 && row < laneRows.length ? row : -1;
  }

  /* The shown line nearest to x in a lane, within a few pixels; an error
     counts as nearer by the half width of its mark. */
  function lineNear(l, x) {
    const lines = laneLines[l];
    const j0 = lowerBound(lines, tOf(x));
    let best = -1, bestScore = 5;
    const look = function (j, step) {
      for (; j >= 0 && j < lines.length; j += step) {
        const i = lines[j];
        const dx = Math.abs(xOf(time[i]) - x);
        if (dx > 7) break;
        if (!shownCat[cat[i]]) continue;
        const score = dx - (cat[i] === ERROR ? 7 : 0);
        if (score < bestScore) {
          best = i;
          bestScore = score;
        }
      }
    };
    look(j0, 1);
    look(j0 - 1, -1);
    return best;
  }

  function callAt(l, x, y, top) {
    const base = top + 6 + TICK_H + 6;
    if (compact || y < base || !calls.length) return null;
    const row = Math.min(Math.floor((y - base) / SPAN_ROW), SPAN_ROWS - 1);
    const t = tOf(x), slack = (view1 - view0) / plotWidth();
    let found = null;
    for (const call of laneCalls[l]) {
      if (callT0(call) - slack > t) break;
      if (Math.min(call.depth, SPAN_ROWS - 1) === row && callT1(call) + slack >= t) found = call;
    }
    return found;
  }

  function hit(event) {
    const box = canvas.getBoundingClientRect();
    const x = event.clientX - box.left - canvas.clientLeft;
    const y = event.clientY - box.top - canvas.clientTop;
    const row = rowAt(y);
    if (row < 0 || x < GUTTER) return null;
    const l = laneRows[row], top = laneTop(row);
    const call = callAt(l, x, y, top);
    if (call) return {call: call, line: call.start, x: x, y: y};
    const line = lineNear(l, x);
    return line >= 0 ? {line: line, x: x, y: y} : null;
  }

  function callText(call) {
    const lines = [(call.open ? 'call left open at the end: '
                    : call.unclosed ? 'call ended unclosed, by the EXIT of a call around it: '
                    : 'call: ') + visible(callName(call))];
    if (data.timed && !call.open && !call.unclosed)
      lines.push('took ' + duration(callT1(call) - callT0(call)));
    lines.push(lineText(call.start));
    if (!call.open) lines.push(lineText(call.end));
    return lines.join('\n');
  }

  function showTooltip(found) {
    if (!found) {
      tooltip.hidden = true;
      return;
    }
    tooltip.textContent = found.call ? callText(found.call) : lineText(found.line);
    tooltip.hidden = false;
    const boxW = canvas.parentElement.clientWidth;
    tooltip.style.left = Math.max(0, Math.min(found.x + 12, boxW - tooltip.offsetWidth)) + 'px';
    tooltip.style.top = (found.y + 16) + 'px';
  }

  /* ---- the context panel: the thread's lines around one ---- */

  const panel = document.getElementById('panel');
  const context = document.getElementById('context');
  const AROUND = 20;

  function openContext(line) {
    const l = lane[line];
    const lines = laneLines[l];
    const at = placeInLane[line];
    document.getElementById('panel-title').textContent =
      'Thread ' + laneName(l) + ': lines around ' + when(time[line]);
    context.textContent = '';
    let current = null;
    for (let j = Math.max(0, at - AROUND); j < Math.min(lines.length, at + AROUND + 1); j++) {
      const i = lines[j];
      const row = document.createElement('div');
      row.className = 'line cat-' + CATS[cat[i]] + (i === line ? ' current' : '');
      row.dataset.line = String(i);
      const whenPart = document.createElement('span');
      whenPart.className = 'when';
      whenPart.textContent = data.timed ? clock(time[i], false) + ' ' : '#' + (i + 1) + ' ';
      const tag = document.createElement('span');
      tag.className = 'tag';
      tag.textContent = '(' + CATS[cat[i]] + ') ';
      const text = document.createElement('span');
      text.className = 'text';
      text.textContent = visible(cut[i] ? '[cut after the prefix: no message]' : message(i));
      row.append(whenPart, tag, text);
      if (data.files.length > 1) row.title = data.files[file[i]];
      context.appendChild(row);
      if (i === line) current = row;
    }
    panel.hidden = false;
    layout();
    draw();
    if (current) current.scrollIntoView({block: 'center'});
  }

  document.getElementById('panel-close').addEventListener('click', function () {
    panel.hidden = true;
    layout();
    draw();
    canvas.focus();
  });

  /* ---- from error to error, in time order, of the threads shown ---- */

  const errors = [];
  for (let i = 0; i < N; i++) if (cat[i] === ERROR) errors.push(i);
  errors.sort(function (a, b) { return time[a] - time[b] || a - b; });
  let errorAt = -1;

  function stepError(step) {
    let at = errorAt >= 0 ? errorAt : step > 0 ? -1 : errors.length;
    for (let k = 0; k < errors.length; k++) {
      at = (at + step + errors.length) % errors.length;
      if (!shownLane[lane[errors[at]]]) continue;
      errorAt = at;
      goTo(time[errors[at]], time[errors[at]]);
      openContext(errors[at]);
      return;
    }
  }

  /* ---- events ---- */

  let drag = null;
  canvas.addEventListener('mousedown', function (e) {
    drag = {x: e.clientX, v0: view0, v1: view1, moved: false};
    e.preventDefault();
    canvas.focus({focusVisible: false}); /* for the keys; the ring is for the keyboard's focus */
  });
  window.addEventListener('mousemove', function (e) {
    if (drag) {
      const dx = e.clientX - drag.x;
      if (Math.abs(dx) > 3) drag.moved = true;
      if (drag.moved) {
        canvas.classList.add('dragging');
        const dt = dx / plotWidth() * (drag.v1 - drag.v0);
        setView(drag.v0 - dt, drag.v1 - dt);
        showTooltip(null);
        return;
      }
    }
    if (e.target === canvas) showTooltip(hit(e));
  });
  window.addEventListener('mouseup', function (e) {
    if (!drag) return;
    const click = !drag.moved && e.target === canvas;
    drag = null;
    canvas.classList.remove('dragging');
    if (click) {
      const found = hit(e);
      if (found) openContext(found.line);
    }
  });
  canvas.addEventListener('mouseleave', function () { if (!drag) showTooltip(null); });
  canvas.addEventListener('wheel', function (e) {
    e.preventDefault();
    const box = canvas.getBoundingClientRect();
    if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
      pan((e.deltaX || e.deltaY) / plotWidth());
    } else {
      zoom(Math.pow(1.0015, e.deltaY), e.clientX - box.left - canvas.clientLeft);
    }
  }, {passive: false});
  canvas.addEventListener('keydown', function (e) {
    const keys = {
      ArrowLeft: function () { pan(-0.2); }, ArrowRight: function () { pan(0.2); },
      ArrowUp: function () { zoom(0.5); }, ArrowDown: function () { zoom(2); },
      '+': function () { zoom(0.5); }, '=': function () { zoom(0.5); },
      '-': function () { zoom(2); }, Home: reset, '0': reset,
      n: function () { stepError(1); }, p: function () { stepError(-1); },
      Escape: function () { panel.hidden = true; layout(); draw(); },
    };
    if (keys[e.key]) {
      keys[e.key]();
      e.preventDefault();
    }
  });
  document.getElementById('reset').addEventListener('click', reset);
  document.getElementById('zoom-in').addEventListener('click', function () { zoom(0.5); });
  document.getElementById('zoom-out').addEventListener('click', function () { zoom(2); });
  document.getElementById('pan-left').addEventListener('click', function () { pan(-0.2); });
  document.getElementById('pan-right').addEventListener('click', function () { pan(0.2); });
  document.getElementById('prev-error').disabled = document.getElementById('next-error').disabled =
    errors.length === 0;
  document.getElementById('prev-error').addEventListener('click', function () { stepError(-1); });
  document.getElementById('next-error').addEventListener('click', function () { stepError(1); });
  window.addEventListener('resize', function () { layout(); redraw(); });
  context.addEventListener('click', function (e) {
    const row = e.target.closest('.line');
    if (!row || window.getSelection().toString()) return; /* selecting text to copy */
    const i = +row.dataset.line;
    goTo(time[i], time[i]);
    openContext(i);
  });

  /* Links of the tables: #line=N opens a line, #call=N shows the call
     that begins there, #thread=L a lane's whole time. */
  function follow() {
    const m = /^#(line|thread|call)=(\d+)$/.exec(window.location.hash);
    if (!m) return;
    if (m[1] === 'line') {
      const i = +m[2];
      if (i >= N) return;
      goTo(time[i], time[i]);
      openContext(i);
    } else if (m[1] === 'call') {
      const call = calls.find(function (c) { return c.start === +m[2]; });
      if (!call) return;
      goTo(callT0(call), callT1(call));
      openContext(call.start);
    } else if (+m[2] < LANES) {
      const lines = laneLines[+m[2]];
      if (lines.length) goTo(time[lines[0]], time[lines[lines.length - 1]]);
    }
    canvas.scrollIntoView({block: 'nearest'});
  }
  window.addEventListener('hashchange', follow);

  /* ---- legend and filters ---- */

  function checkbox(parent, label, swatch, onChange) {
    const box = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.checked = true;
    input.addEventListener('change', function () { onChange(input.checked); });
    box.appendChild(input);
    if (swatch) box.appendChild(swatch);
    box.appendChild(document.createTextNode(label));
    parent.appendChild(box);
  }

  function buildFilters() {
    const legend = document.getElementById('legend');
    const counts = new Uint32Array(CATS.length);
    for (let i = 0; i < N; i++) counts[cat[i]]++;
    CATS.forEach(function (name, c) {
      if (!counts[c]) return;
      const swatch = document.createElement('span');
      swatch.className = 'swatch' + (c === ERROR ? ' error' : '');
      if (c !== ERROR) swatch.style.background = COLOURS[c];
      checkbox(legend, name + (c === ERROR ? ' (triangle)' : '') + ' ' + counts[c], swatch,
               function (on) { shownCat[c] = on ? 1 : 0; redraw(); });
    });
    if (calls.length) {
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = '#3465a4';
      const note = document.createElement('span');
      note.append(swatch, document.createTextNode(' calls, ENTRY to EXIT, nested (pale: never closed by their own EXIT)'));
      note.className = 'legend-note';
      legend.appendChild(note);
    }
    const threads = document.getElementById('threads');
    data.lanes.forEach(function (tid, l) {
      checkbox(threads, laneName(l) + ' (' + laneLines[l].length + ')', null, function (on) {
        shownLane[l] = on ? 1 : 0;
        layout();
        redraw();
      });
    });
  }

  /* ---- the tables ---- */

  function cell(row, text, className, href) {
    const td = document.createElement('td');
    if (className) td.className = className;
    if (href) {
      const a = document.createElement('a');
      a.href = href;
      a.textContent = text;
      td.appendChild(a);
    } else {
      td.textContent = text;
    }
    row.appendChild(td);
  }

  /* A table: heads whose names end in '#' are numbers; rows of cells, each
     [text, link]. */
  function table(title, note, heads, rows) {
    const section = document.createElement('section');
    const h = document.createElement('h2');
    h.textContent = title;
    section.appendChild(h);
    if (note) {
      const p = document.createElement('p');
      p.textContent = note;
      section.appendChild(p);
    }
    const t = document.createElement('table');
    const head = t.createTHead().insertRow();
    heads.forEach(function (name) {
      const th = document.createElement('th');
      const number = name.endsWith('#');
      th.textContent = number ? name.slice(0, -1) : name;
      if (number) th.className = 'num';
      th.scope = 'col';
      head.appendChild(th);
    });
    const TEXT = ['call', 'statement'], WHEN = ['first', 'last', 'start'];
    const kinds = heads.map(function (name) {
      return name.endsWith('#') ? 'num' : TEXT.includes(name) ? 'text'
           : WHEN.includes(name) ? 'when' : '';
    });
    if (kinds.includes('text')) section.className = 'wide';
    const body = t.createTBody();
    rows.forEach(function (cells) {
      const row = body.insertRow();
      cells.forEach(function (c, k) { cell(row, c[0], kinds[k], c[1]); });
    });
    section.appendChild(t);
    document.getElementById('tables').appendChild(section);
  }

  function spanTimes(a, b) {
    return a === null ? ['-', '-'] : [clock(a, true), clock(b, true)];
  }

  function buildTables() {
    const s = data.stats;
    table('Categories', s.total[0] + ' lines, ' + s.total[1] + ' bytes' +
          (s.fragments ? ', ' + s.fragments + ' cut after the prefix' : ''),
          ['category', 'lines#', 'bytes#'], s.categories.map(function (c) {
            return [[CATS[c[0]], c[3] >= 0 ? '#line=' + c[3] : null], [String(c[1])],
                    [String(c[2])]];
          }));
    table('Threads', null, ['thread', 'lines#', 'bytes#', 'first', 'last'],
          s.threads.slice().sort(function (a, b) { return data.lanes[a[0]] - data.lanes[b[0]]; })
            .map(function (t) {
              const times = spanTimes(t[3], t[4]);
              return [[laneName(t[0]), '#thread=' + t[0]], [String(t[1])], [String(t[2])],
                      [times[0]], [times[1]]];
            }));
    (data.tables || []).forEach(function (t) {
      table(t.title, t.note, t.heads, t.rows.map(function (r) {
        return r.map(function (c) { return Array.isArray(c) ? [visible(String(c[0])), c[1]] : [visible(String(c))]; });
      }));
    });
  }

  /* ---- start ---- */

  document.title = 'kivtrace: ' + (data.title || 'report');
  document.getElementById('title').textContent = 'kivtrace: ' + (data.title || 'report');
  document.getElementById('summary').textContent =
    N + ' lines, ' + LANES + (LANES === 1 ? ' thread' : ' threads') +
    (calls.length ? ', ' + calls.length + ' calls' : '') +
    (data.timed && N ? ', ' + when(t0All) + ' to ' + when(t1All) +
                       ' (' + duration(t1All - t0All) + ')' : '');
  document.getElementById('untimed').hidden = data.timed || N === 0;
  buildFilters();
  buildTables();
  layout();
  draw();
  follow();

  /* For tests and for the curious: where things are, read-only. */
  window.kivReport = Object.freeze({
    lanes: function () { return laneRows.map(tidText); },
    laneHeight: LANE_H,
    calls: function () { return calls.length; },
    /* Draws the view at once; the milliseconds it took. */
    drawMs: function () { const t = performance.now(); draw(); return performance.now() - t; },
    zoomBy: function (factor) { zoom(factor); },
    view: function () { return [view0, view1]; },
    find: function (text) {
      for (let i = 0; i < N; i++) if (message(i).indexOf(text) >= 0) return i;
      return -1;
    },
    text: lineText,
    /* The point of a line's tick (or mark) in the canvas, in CSS pixels. */
    point: function (i) {
      const row = laneRows.indexOf(lane[i]);
      return row < 0 ? null : {x: xOf(time[i]), y: tickTop(laneTop(row)) + tickHeight() / 2};
    },
    /* A point inside the span of the call that starts at line i. */
    callPoint: function (i) {
      const call = calls.find(function (c) { return c.start === i; });
      if (!call) return null;
      const row = laneRows.indexOf(call.lane);
      const x0 = Math.max(xOf(callT0(call)), GUTTER), x1 = Math.min(xOf(callT1(call)), width - 8);
      return {x: (x0 + x1) / 2, y: laneTop(row) + 6 + TICK_H + 6 +
              Math.min(call.depth, SPAN_ROWS - 1) * SPAN_ROW + SPAN_ROW / 2};
    },
  });
})();
