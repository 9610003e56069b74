// The page of `tervola view`: one WebSocket to the tool brings the display's
// samples (binary blocks, at most 1200 a second per channel), states,
// events, spectra and impedances (JSON); the page sends its commands back
// as JSON.
//
// The samples go into a history ring of two minutes, from which the page
// references and filters them for display (never the file's data), then
// reduces them to one minimum and maximum per pixel column. The traces
// sweep from left to right: new data changes only the columns between the
// last drawing and now, so a frame draws a few columns, not the panel; a
// frame is asked for only when data came.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);

  // Kept for a look from outside (the browser tests read it).
  const view = (window.tervolaView = {
    state: "connecting",
    hello: null,
    events: [],
    impedance: {},
    recording: null,
    reply: "",
    paused: false,
    flags: [],
    stats: { frames: 0, draws: 0, fullDraws: 0, blocks: 0, bytes: 0,
             latencies: [], lastSample: -1, started: performance.now() },
  });

  const kSampleBlockKind = 2;
  const kSampleHeaderBytes = 32;
  const kFlags = [[1, "flat"], [2, "railing"], [4, "noisy"]];
  const kRailing = 2;
  const kLatenciesKept = 1000;
  const kHistorySeconds = 120;
  const kEraseColumns = 6;  // blank columns ahead of the sweep
  const kLabelRows = 3, kLabelRowHeight = 14;
  const kTop = kLabelRows * kLabelRowHeight + 4;  // room for event labels
  const kAxisHeight = 18, kLabelWidth = 64, kGroupHeader = 16;
  const kEnded = ["unplugged", "stalled", "failed", "stopped", "disconnected"];

  // Positions (radius 100, nose up) of the 10-20 sites an electrode's label
  // may name; the montage's labels place electrodes 1 to 16.
  const kSites = {
    Fp1: [-30, -88], Fpz: [0, -95], Fp2: [30, -88], F7: [-76, -55],
    F3: [-40, -45], Fz: [0, -45], F4: [40, -45], F8: [76, -55],
    T7: [-94, 0], T3: [-94, 0], C3: [-50, 0], Cz: [0, 0], C4: [50, 0],
    T8: [94, 0], T4: [94, 0], P7: [-76, 55], T5: [-76, 55], P3: [-40, 45],
    Pz: [0, 45], P4: [40, 45], P8: [76, 55], T6: [76, 55], O1: [-30, 88],
    Oz: [0, 95], O2: [30, 88], A1: [-112, 18], A2: [112, 18],
  };

  let socket = null;
  let channels = 0;
  let labels = [];
  let spectrum = null;
  let timebase = Number($("timebase").value);
  let uvPerDivision = Number($("scale").value);
  let gainAll = 1;
  let gains = [], shown = [], colours = [];
  let strips = [];         // per channel: {top, height} or null when hidden
  let groupHeaders = [];   // {top, text}
  const processing = { highpass: 0, lowpass: 0, notch: 0, reference: "none" };

  // The history: samples by index modulo the capacity; raw as the tool sent
  // them, shown after reference and filters. NaN where none came.
  let ring = null;
  let pendingLatency = [];
  let frameAsked = false;

  // The traces' layout in canvas pixels.
  const plot = { width: 0, height: 0, left: kLabelWidth, right: 0 };
  // Desynchronized (a canvas of low latency, which the browser may show
  // without waiting for the page's composition): measured, it saves about
  // a tenth of the browser's time for the page.
  const traces = $("traces").getContext("2d", { alpha: false, desynchronized: true });
  const overlay = $("overlay").getContext("2d");
  // What the canvas shows: the sweep's last drawn time, or the paused window.
  let drawnUpTo = null;
  let pausedEnd = 0;
  let baseline = [], baselineSamples = 0;
  let overlayKey = "";

  function colourOf(c) {
    // Distinct, opaque, exact colours (the tests look for them by value).
    const hue = (c * 137.508) % 360;
    const [r, g, b] = hslToRgb(hue / 360, 0.7, 0.36);
    return `rgb(${r}, ${g}, ${b})`;
  }
  function hslToRgb(h, s, l) {
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    const f = (t) => {
      t = (t + 1) % 1;
      if (t < 1 / 6) return p + (q - p) * 6 * t;
      if (t < 1 / 2) return q;
      if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
      return p;
    };
    return [f(h + 1 / 3), f(h), f(h - 1 / 3)].map((v) => Math.round(v * 255));
  }
  view.colourOf = colourOf;
  // The displayed (referenced, filtered) samples of channel c over the last
  // `seconds` of the history.
  view.shownSamples = (c, seconds) => {
    const out = [];
    if (!ring) return out;
    for (let i = Math.max(ring.oldest, ring.newest - Math.round(seconds * ring.rate));
         i < ring.newest; ++i) {
      const v = ring.shown[c][i % ring.capacity];
      if (!Number.isNaN(v)) out.push(v);
    }
    return out;
  };

  function shortLabel(label) {
    return label.replace(/^EEG\s+/i, "");
  }

  function send(command) {
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify(command));
  }

  // ---- display processing -------------------------------------------------

  // Second-order sections (transposed direct form II) after the usual
  // cookbook formulas.
  function biquad(kind, hz, rate) {
    const w = (2 * Math.PI * hz) / rate, cos = Math.cos(w);
    const alpha = Math.sin(w) / (2 * (kind === "notch" ? 20 : Math.SQRT1_2));
    let b;
    if (kind === "highpass") b = [(1 + cos) / 2, -(1 + cos), (1 + cos) / 2];
    else if (kind === "lowpass") b = [(1 - cos) / 2, 1 - cos, (1 - cos) / 2];
    else b = [1, -2 * cos, 1];
    const a0 = 1 + alpha;
    return { b0: b[0] / a0, b1: b[1] / a0, b2: b[2] / a0,
             a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
  }

  function sectionsFor(rate) {
    const list = [];
    if (processing.highpass > 0)
      list.push(biquad("highpass", processing.highpass, rate));
    if (processing.lowpass > 0 && processing.lowpass < 0.45 * rate)
      list.push(biquad("lowpass", processing.lowpass, rate));
    if (processing.notch > 0 && processing.notch < 0.45 * rate)
      list.push(biquad("notch", processing.notch, rate));
    return list;
  }

  // Filter state per channel and section; null until the first sample after
  // a gap, which sets the state to its steady value (no step transient).
  let sections = [], state = [];

  function resetFilters() {
    sections = sectionsFor(ring ? ring.rate : 1);
    state = Array.from({ length: channels }, () => null);
  }

  function filterSample(c, x) {
    let s = state[c];
    if (!s) {
      s = state[c] = sections.map((f) => {
        const y = (x * (f.b0 + f.b1 + f.b2)) / (1 + f.a1 + f.a2);
        const z = { z1: y - f.b0 * x, z2: f.b2 * x - f.a2 * y, y };
        x = y;
        return z;
      });
      return x;
    }
    for (let k = 0; k < sections.length; ++k) {
      const f = sections[k], z = s[k];
      const y = f.b0 * x + z.z1;
      z.z1 = f.b1 * x - f.a1 * y + z.z2;
      z.z2 = f.b2 * x - f.a2 * y;
      x = y;
    }
    return x;
  }

  // The reference of sample `slot`: the mean of the channels that are not
  // railing (an open electrode would swamp an average), or one channel.
  function referenceAt(slot) {
    const mode = processing.reference;
    if (mode === "none") return 0;
    if (mode !== "average") return ring.raw[Number(mode)][slot];
    let sum = 0, count = 0;
    for (let c = 0; c < channels; ++c) {
      if (view.flags[c] & kRailing) continue;
      sum += ring.raw[c][slot];
      ++count;
    }
    return count ? sum / count : 0;
  }

  function processSlot(slot) {
    const reference = referenceAt(slot);
    for (let c = 0; c < channels; ++c) {
      const x = ring.raw[c][slot];
      if (Number.isNaN(x)) {
        state[c] = null;
        ring.shown[c][slot] = NaN;
      } else ring.shown[c][slot] = filterSample(c, x - reference);
    }
  }

  function reprocess() {
    resetFilters();
    if (!ring) return;
    for (let i = ring.oldest; i < ring.newest; ++i) processSlot(i % ring.capacity);
    showProcessing();
    fullDraw();
  }

  function showProcessing() {
    const on = [];
    if (processing.highpass) on.push(`HP ${processing.highpass} Hz`);
    if (processing.lowpass) on.push(`LP ${processing.lowpass} Hz`);
    if (processing.notch) on.push(`notch ${processing.notch} Hz`);
    if (processing.reference === "average") on.push("ref: average");
    else if (processing.reference !== "none")
      on.push(`ref: ${shortLabel(labels[Number(processing.reference)])}`);
    const box = $("processing");
    box.textContent = "";
    for (const text of on) {
      const badge = document.createElement("span");
      badge.textContent = text;
      box.appendChild(badge);
    }
    if (view.paused) {
      const badge = document.createElement("span");
      badge.className = "paused";
      badge.textContent = "paused";
      box.appendChild(badge);
    }
    view.processing = on;
  }

  // ---- the history ------------------------------------------------------

  function newRing(rate) {
    const capacity = Math.ceil(kHistorySeconds * rate);
    ring = { rate, capacity, oldest: 0, newest: -1, raw: [], shown: [] };
    for (let c = 0; c < channels; ++c) {
      ring.raw.push(new Float32Array(capacity).fill(NaN));
      ring.shown.push(new Float32Array(capacity).fill(NaN));
    }
    resetFilters();
  }

  function takeSampleBlock(buffer) {
    const header = new DataView(buffer, 0, kSampleHeaderBytes);
    if (header.getUint32(0, true) !== kSampleBlockKind) return;
    const blockChannels = header.getUint32(4, true);
    const samples = header.getUint32(8, true);
    const first = header.getFloat64(16, true);
    const completedMs = header.getFloat64(24, true);
    if (blockChannels !== channels || !ring) return;
    const values = new Float32Array(buffer, kSampleHeaderBytes, channels * samples);
    if (ring.newest < 0) ring.oldest = ring.newest = first;
    // Lost scans leave a hole: NaN, and the filters start again after it.
    for (let i = ring.newest; i < first && i < ring.newest + ring.capacity; ++i)
      for (let c = 0; c < channels; ++c) ring.raw[c][i % ring.capacity] = NaN;
    for (let k = 0; k < samples; ++k) {
      const slot = (first + k) % ring.capacity;
      for (let c = 0; c < channels; ++c) ring.raw[c][slot] = values[c * samples + k];
      processSlot(slot);
    }
    ring.newest = Math.max(ring.newest, first + samples);
    ring.oldest = Math.max(ring.oldest, ring.newest - ring.capacity);
    view.stats.blocks += 1;
    view.stats.bytes += buffer.byteLength;
    view.stats.lastSample = ring.newest - 1;
    pendingLatency.push(completedMs);
    askFrame();
  }

  function latestSeconds() {
    return ring && ring.newest > 0 ? ring.newest / ring.rate : 0;
  }

  // ---- layout -----------------------------------------------------------

  function layout() {
    const box = $("plot").getBoundingClientRect();
    const width = Math.max(300, Math.floor(box.width));
    const height = Math.max(200, Math.floor(box.height));
    for (const canvas of [$("traces"), $("overlay")]) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
    }
    plot.width = width - kLabelWidth;
    plot.height = height;
    // Strips share the height below the event labels and above the axis,
    // grouped by amplifier, a header for each group when there are several.
    const groups = (view.hello && view.hello.amplifiers) || [{ channels }];
    const headed = groups.length > 1;
    const visible = shown.filter(Boolean).length;
    const space = height - kTop - kAxisHeight - (headed ? groups.length * kGroupHeader : 0);
    const each = visible ? Math.max(4, Math.floor(space / visible)) : 0;
    strips = [];
    groupHeaders = [];
    let top = kTop, c = 0;
    for (const group of groups) {
      if (headed) {
        groupHeaders.push({ top, text: `amplifier ${group.serial || ""}` });
        top += kGroupHeader;
      }
      for (let k = 0; k < group.channels && c < channels; ++k, ++c) {
        strips.push(shown[c] ? { top, height: each } : null);
        if (shown[c]) top += each;
      }
    }
    view.strips = strips;
    view.plotLeft = kLabelWidth;
    fullDraw();
  }

  // ---- drawing ------------------------------------------------------------

  // The time at the left edge of pixel column x, and where time t shows.
  function columnSeconds() { return timebase / plot.width; }
  function timeOfColumn(x) {
    if (view.paused) return pausedEnd - timebase + x * columnSeconds();
    const now = latestSeconds();
    const sweep = Math.floor(now / timebase) * timebase;
    const t = sweep + x * columnSeconds();
    return t < now ? t : t - timebase;
  }
  function columnOfTime(t) {
    const now = view.paused ? pausedEnd : latestSeconds();
    if (t > now || t < now - timebase) return null;
    if (view.paused) return (t - (pausedEnd - timebase)) / columnSeconds();
    return ((t % timebase) + timebase) % timebase / columnSeconds();
  }

  function setBaselines(end) {
    // Each trace centred on its mean over the last second shown.
    baseline = [];
    baselineSamples = 0;
    if (!ring) return;
    const last = Math.min(ring.newest, Math.floor(end * ring.rate));
    const first = Math.max(ring.oldest, last - Math.round(ring.rate));
    for (let c = 0; c < channels; ++c) {
      let sum = 0, count = 0;
      for (let i = first; i < last; ++i) {
        const v = ring.shown[c][i % ring.capacity];
        if (!Number.isNaN(v)) sum += v, ++count;
      }
      baseline.push(count ? sum / count : 0);
      baselineSamples = count;
    }
  }

  // Draws pixel columns [from, to) of the traces from the history.
  function drawColumns(from, to) {
    if (!ring || to <= from) return;
    traces.fillStyle = "#fff";
    traces.fillRect(plot.left + from, 0, to - from, plot.height);
    const rate = ring.rate;
    const lowest = ring.oldest, highest = ring.newest;
    for (let c = 0; c < channels; ++c) {
      const strip = strips[c];
      if (!strip) continue;
      const data = ring.shown[c];
      const scale = (strip.height * gainAll * gains[c]) / uvPerDivision;
      const middle = strip.top + strip.height / 2, bottom = strip.top + strip.height;
      const offset = baseline[c] || 0;
      traces.fillStyle = colours[c];
      for (let x = from; x < to; ++x) {
        const t0 = timeOfColumn(x);
        // One sample before the column joins it to the previous one.
        let i = Math.max(lowest, Math.ceil(t0 * rate) - 1);
        const end = Math.min(highest, Math.ceil((t0 + columnSeconds()) * rate));
        let low = Infinity, high = -Infinity;
        for (; i < end; ++i) {
          const v = data[i % ring.capacity];
          if (v < low) low = v;
          if (v > high) high = v;
        }
        if (low > high) continue;
        // Higher values up; clipped to the strip.
        let yTop = Math.floor(middle - (high - offset) * scale);
        let yBottom = Math.floor(middle - (low - offset) * scale);
        if (yBottom < strip.top || yTop >= bottom) continue;
        yTop = Math.max(strip.top, yTop);
        yBottom = Math.min(bottom - 1, yBottom);
        traces.fillRect(plot.left + x, yTop, 1, yBottom - yTop + 1);
      }
    }
  }

  function fullDraw() {
    if (!plot.width) return;
    traces.fillStyle = "#fff";
    traces.fillRect(0, 0, plot.width + plot.left, plot.height);
    setBaselines(view.paused ? pausedEnd : latestSeconds());
    if (view.paused) drawColumns(0, plot.width);
    else {
      const cursor = Math.floor(columnOfTime(latestSeconds()) ?? 0);
      drawColumns(0, cursor);
      drawColumns(Math.min(plot.width, cursor + kEraseColumns), plot.width);
      drawnUpTo = latestSeconds();
    }
    view.stats.fullDraws += 1;
    overlayKey = "";
    drawOverlay();
  }

  // The columns that new data changed, and the blank ahead of them.
  function sweepDraw() {
    const now = latestSeconds();
    if (drawnUpTo === null || now < drawnUpTo || now - drawnUpTo >= timebase) {
      fullDraw();
      return;
    }
    const width = plot.width;
    // The first data after a start or a gap of the history centres the
    // traces.
    if (baselineSamples < ring.rate / 4) setBaselines(now);
    const from = Math.floor(columnOfTime(drawnUpTo) ?? 0);
    let to = Math.floor(columnOfTime(now) ?? 0);
    if (Math.floor(now / timebase) !== Math.floor(drawnUpTo / timebase)) {
      // A new sweep began: finish the old one, start from the left.
      setBaselines(now);
      drawColumns(from, width);
      drawColumns(0, to);
    } else drawColumns(Math.max(0, from - 1), to);
    const eraseFrom = to, eraseTo = Math.min(width, to + kEraseColumns);
    traces.fillStyle = "#fff";
    traces.fillRect(plot.left + eraseFrom, 0, eraseTo - eraseFrom, plot.height);
    drawnUpTo = now;
    drawOverlay();
  }

  // Event lines and labels, gap marks, channel labels, the time axis, the
  // scale bar: redrawn when one of them moved, not every frame.
  function drawOverlay() {
    const now = view.paused ? pausedEnd : latestSeconds();
    const key = [Math.floor(now), view.events.length, view.paused, timebase,
                 uvPerDivision, gainAll, gains.join(), view.flags.join(),
                 plot.width, plot.height].join("|");
    if (key === overlayKey) return;
    overlayKey = key;
    const ctx = overlay;
    ctx.clearRect(0, 0, plot.width + plot.left, plot.height);
    ctx.font = "11px system-ui, sans-serif";
    ctx.textBaseline = "middle";
    // Group headers and channel labels.
    ctx.fillStyle = "#f5f5f5";
    ctx.fillRect(0, 0, plot.left - 2, plot.height);
    for (const header of groupHeaders) {
      ctx.fillStyle = "#37474f";
      ctx.fillRect(0, header.top, plot.left + plot.width, kGroupHeader - 2);
      ctx.fillStyle = "#fff";
      ctx.fillText(header.text, 4, header.top + kGroupHeader / 2 - 1);
    }
    strips.forEach((strip, c) => {
      if (!strip) return;
      const y = strip.top + strip.height / 2;
      ctx.fillStyle = colourOf(c);
      ctx.fillText(shortLabel(labels[c]), 4, y);
      const gain = gains[c] !== 1 ? ` ×${gains[c]}` : "";
      const flag = kFlags.filter(([bit]) => view.flags[c] & bit).map(([, n]) => n)[0];
      if (gain || flag) {
        ctx.fillStyle = flag ? "#c62828" : "#555";
        ctx.fillText(`${flag || ""}${gain}`, 4, y + 11);
      }
      ctx.fillStyle = "#eee";
      ctx.fillRect(plot.left, strip.top + strip.height - 1, plot.width, 1);
    });
    // Time axis: a tick a second (or five at long time bases).
    const step = timebase > 20 ? 5 : timebase > 5 ? 1 : 0.5;
    const axisTop = plot.height - kAxisHeight;
    ctx.fillStyle = "#555";
    ctx.textAlign = "center";
    for (let x = 0; x < plot.width; x += 1) {
      const t = timeOfColumn(x), next = timeOfColumn(x + 1);
      const tick = Math.ceil(t / step) * step;
      if (!(tick < next && tick >= t) || tick < 0) continue;
      ctx.fillRect(plot.left + x, axisTop, 1, 4);
      ctx.fillText(`${tick.toFixed(step < 1 ? 1 : 0)} s`, plot.left + x, axisTop + 11);
    }
    ctx.textAlign = "left";
    // Events: a line across the strips, the label in the first free row.
    const rows = new Array(kLabelRows).fill(-Infinity);
    const marks = view.events
      .map((event) => ({ event, x: columnOfTime(event.time_s) }))
      .filter((mark) => mark.x !== null)
      .sort((a, b) => a.x - b.x);
    view.placedLabels = [];
    for (const { event, x } of marks) {
      const at = plot.left + Math.floor(x);
      const colour = event.kind === "trigger" ? "#e65100"
        : event.kind === "marker" ? "#1565c0" : "#616161";
      if (event.kind === "gap") {
        ctx.fillStyle = "rgba(97, 97, 97, 0.25)";
        ctx.fillRect(at - 3, kTop, 6, axisTop - kTop);
        ctx.fillStyle = colour;
        ctx.fillRect(at, kTop, 1, axisTop - kTop);
      } else {
        ctx.fillStyle = colour;
        ctx.fillRect(at, kTop, 1, axisTop - kTop);
      }
      const text = event.kind === "gap"
        ? `gap: ${event.text}, ${event.seconds.toFixed(1)} s` : event.text;
      // Right of its line, or left of the plot's end; in the first row
      // where it meets no other label, or not at all.
      const width = ctx.measureText(text).width + 6;
      const left = Math.max(plot.left, Math.min(at, plot.left + plot.width - width));
      const row = rows.findIndex((right) => right + 2 <= left);
      if (row < 0) continue;
      rows[row] = left + width;
      const y = row * kLabelRowHeight + 1;
      ctx.fillRect(left, y, width, kLabelRowHeight - 1);
      ctx.fillStyle = "#fff";
      ctx.fillText(text, left + 3, y + kLabelRowHeight / 2);
      view.placedLabels.push({ left, right: left + width, top: y,
                               bottom: y + kLabelRowHeight - 1, text });
    }
    // Scale bar: one division, in the lower right corner.
    const lastStrip = strips.filter(Boolean).at(-1);
    if (lastStrip) {
      const height = lastStrip.height;
      const x = plot.left + plot.width - 60;
      const y = axisTop - 4 - height;
      ctx.fillStyle = "rgba(255,255,255,0.8)";
      ctx.fillRect(x - 4, y - 2, 62, height + 4);
      ctx.fillStyle = "#000";
      ctx.fillRect(x, y, 2, height);
      ctx.fillRect(x - 3, y, 8, 1);
      ctx.fillRect(x - 3, y + height - 1, 8, 1);
      const uv = uvPerDivision / gainAll;
      ctx.fillText(uv >= 1000 ? `${uv / 1000} mV` : `${uv} µV`, x + 6,
                   y + height / 2);
    }
    view.stats.overlays = (view.stats.overlays || 0) + 1;
  }

  // ---- frames -----------------------------------------------------------

  // At most this many drawings a second: the sweep moves a few pixels a
  // drawing, and every drawing costs the browser a composition of the page.
  const kDrawsPerSecond = Number(new URLSearchParams(location.search).get("fps")) || 16;
  let lastFrame = 0;

  function askFrame() {
    if (frameAsked || view.paused) return;
    frameAsked = true;
    const wait = lastFrame + 1000 / kDrawsPerSecond - performance.now();
    if (wait > 1) setTimeout(() => requestAnimationFrame(frame), wait);
    else requestAnimationFrame(frame);
  }

  function frame(time) {
    frameAsked = false;
    lastFrame = time;
    view.stats.frames += 1;
    if (!view.paused) {
      sweepDraw();
      view.stats.draws += 1;
      view.drawnUpTo = drawnUpTo;
    }
    const now = Date.now();
    for (const completed of pendingLatency) view.stats.latencies.push(now - completed);
    if (view.stats.latencies.length > kLatenciesKept)
      view.stats.latencies.splice(0, view.stats.latencies.length - kLatenciesKept);
    pendingLatency = [];
  }

  function setPaused(paused, end) {
    view.paused = paused;
    pausedEnd = end ?? latestSeconds();
    view.pausedEnd = pausedEnd;
    $("pause").textContent = paused ? "resume" : "pause";
    $("pause").classList.toggle("on", paused);
    showProcessing();
    drawnUpTo = null;
    fullDraw();
  }

  // ---- the side panels ----------------------------------------------------

  function makeChannels() {
    const body = $("levels").tBodies[0];
    body.textContent = "";
    labels.forEach((label, c) => {
      const row = body.insertRow();
      const show = document.createElement("input");
      show.type = "checkbox";
      show.checked = true;
      show.id = `show-${c}`;
      show.onchange = () => {
        shown[c] = show.checked;
        layout();
        updateSpectrumSeries();
      };
      row.insertCell().appendChild(show);
      const name = row.insertCell();
      name.textContent = shortLabel(label);
      name.style.color = colourOf(c);
      row.insertCell();
      row.insertCell().className = "flag";
      const gain = document.createElement("select");
      gain.id = `gain-${c}`;
      for (const value of [0.25, 0.5, 1, 2, 4]) {
        const option = new Option(`×${value}`, value, value === 1, value === 1);
        gain.add(option);
      }
      gain.onchange = () => {
        gains[c] = Number(gain.value);
        fullDraw();
      };
      row.insertCell().appendChild(gain);
    });
    const hello = view.hello;
    $("flag-help").textContent =
      `railing: a value within 5 % of the converter's ends (±${Math.round(
        hello.railing_uv / 1000)} mV), before any filter; flat: RMS below ` +
      `${hello.flat_uv} µV; noisy: RMS above ${hello.noisy_uv} µV; each over ` +
      `the last ${hello.levels_s === 1 ? "second" : `${hello.levels_s} s`}.`;
    const reference = $("reference");
    while (reference.options.length > 2) reference.remove(2);
    labels.forEach((label, c) => reference.add(new Option(`to ${shortLabel(label)}`, c)));
  }

  // Sets an element's text only when it changes: a write, even of the same
  // text, costs the browser a new layout and paint of its part of the page.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function showStatus(message) {
    setText($("progress"), `${message.seconds.toFixed(0)} s, ${message.lost} scans lost`);
    const rows = $("levels").tBodies[0].rows;
    const before = view.flags.join();
    view.flags = message.flags;
    message.rms_uv.forEach((rms, c) => {
      if (!rows[c]) return;
      setText(rows[c].cells[2], rms >= 10000 ? rms.toExponential(1) : rms.toFixed(1));
      setText(rows[c].cells[3], kFlags
        .filter(([bit]) => message.flags[c] & bit).map(([, name]) => name).join(" "));
    });
    // A channel starting or ending to rail changes the average.
    if (processing.reference === "average" && before !== view.flags.join()) reprocess();
    else drawOverlay();
    showLsl(message.lsl);
  }

  function showLsl(lsl) {
    if (lsl === undefined) return;
    const published = lsl && (lsl === true || lsl.published !== false);
    $("lsl-badge").hidden = !published;
    if (published)
      $("lsl-badge").textContent = "published on LSL" +
        (typeof lsl === "string" ? `: ${lsl}` : lsl.name ? `: ${lsl.name}` : "");
  }

  function formatTime(seconds) {
    const minutes = Math.floor(seconds / 60);
    return `${minutes}:${(seconds - minutes * 60).toFixed(1).padStart(4, "0")}`;
  }

  function addEvent(message) {
    view.events.push(message);
    const item = document.createElement("li");
    item.className = message.kind;
    item.textContent = `${formatTime(message.time_s)}  ${message.kind}: ${message.text}` +
      (message.kind === "gap" ? ` (${message.seconds.toFixed(1)} s)` : "");
    item.onclick = () => showEvent(message, item);
    $("events").appendChild(item);
    $("events").scrollTop = $("events").scrollHeight;
    overlayKey = "";
    if (view.paused) drawOverlay();
  }

  // Pauses, and shows the event in the middle of the traces.
  function showEvent(event, item) {
    for (const other of $("events").children) other.classList.remove("chosen");
    item.classList.add("chosen");
    const oldest = ring ? ring.oldest / ring.rate : 0;
    if (event.time_s < oldest) {
      $("reply").textContent = "that event is older than the page's two minutes of history";
      return;
    }
    setPaused(true, Math.min(latestSeconds(), event.time_s + timebase / 2));
  }

  function electrodeNames() {
    // Electrodes 1 to 16 sit on channels 1 to 16 and carry their labels;
    // 17 to 20 are each group's further electrode.
    const names = [];
    const channelsOf = view.hello.channels || [];
    for (let e = 1; e <= 16; ++e) {
      const index = channelsOf.indexOf(e);
      names.push(index >= 0 ? shortLabel(labels[index]) : `${e}`);
    }
    for (const group of ["A", "B", "C", "D"]) names.push(group);
    return names;
  }

  function makeHead() {
    const svg = $("head");
    const ns = "http://www.w3.org/2000/svg";
    const add = (name, attributes, parent = svg) => {
      const element = document.createElementNS(ns, name);
      for (const [key, value] of Object.entries(attributes))
        element.setAttribute(key, value);
      parent.appendChild(element);
      return element;
    };
    svg.textContent = "";
    const outline = { fill: "none", stroke: "#555", "stroke-width": 2 };
    add("circle", { cx: 0, cy: 0, r: 105, ...outline });
    add("path", { d: "M -12 -104 L 0 -122 L 12 -104", ...outline });
    add("path", { d: "M -105 -18 Q -118 0 -105 18", ...outline });
    add("path", { d: "M 105 -18 Q 118 0 105 18", ...outline });
    const names = view.hello ? electrodeNames() : [];
    let spare = 0;
    names.forEach((name, i) => {
      let [x, y] = kSites[name] || [];
      if (x === undefined) {
        // Not a 10-20 site (a group's electrode, a free label): a row
        // under the head.
        x = -96 + 32 * (spare % 7);
        y = 128 + 22 * Math.floor(spare / 7);
        ++spare;
      }
      const group = add("g", { id: `electrode-${i + 1}`, "data-verdict": "",
                               "data-name": name });
      add("circle", { cx: x, cy: y, r: 13, fill: "#eceff1", stroke: "#555" }, group);
      const text = add("text", { x, y: y - 1, "text-anchor": "middle",
                                 "font-size": 8, "font-weight": "bold" }, group);
      text.textContent = name;
      const kohm = add("text", { x, y: y + 8, "text-anchor": "middle",
                                 "font-size": 7, class: "kohm" }, group);
      kohm.textContent = "";
      add("title", {}, group).textContent = `${name} (electrode ${i + 1})`;
    });
    if (spare)
      add("text", { x: 0, y: 153, "text-anchor": "middle", "font-size": 8,
                    fill: "#555" }).textContent =
        "A-D: the further electrode of channels 1-4, 5-8, 9-12, 13-16";
  }

  const kVerdictFill = { good: "#66bb6a", fair: "#ffca28", poor: "#ef5350",
                         open: "#6d4c41", "no signal": "#6d4c41" };

  function showImpedance(message) {
    if (message.state === "measuring") {
      view.impedance = {};
      $("impedance-state").textContent = "measuring…";
      for (let e = 1; e <= 20; ++e) paintElectrode(e, "", null);
      return;
    }
    if (message.state === "done") {
      const at = new Date(message.at_ms);
      view.impedanceMeasuredAt = message.at_ms;
      $("impedance-state").textContent =
        `measured at ${at.toLocaleTimeString([], { hour12: false })}`;
      return;
    }
    view.impedance[message.electrode] = message.verdict;
    paintElectrode(message.electrode, message.verdict, message.kohm);
  }

  function kohmText(kohm) {
    if (kohm === null) return "∞";
    return kohm >= 100 ? kohm.toFixed(0) : kohm.toFixed(1);
  }

  function paintElectrode(electrode, verdict, kohm) {
    const group = $(`electrode-${electrode}`);
    if (!group) return;
    group.dataset.verdict = verdict;
    const dark = verdict === "open" || verdict === "no signal" || verdict === "poor";
    group.querySelector("circle").setAttribute("fill", kVerdictFill[verdict] || "#eceff1");
    for (const text of group.querySelectorAll("text"))
      text.setAttribute("fill", dark ? "#fff" : "#000");
    group.querySelector(".kohm").textContent = verdict ? `${kohmText(kohm)} kΩ` : "";
    group.querySelector("title").textContent =
      `${group.dataset.name} (electrode ${electrode})` +
      (verdict ? `: ${kohmText(kohm)} kΩ, ${verdict}` : "");
  }

  function showState(message) {
    view.state = message.state;
    $("state").textContent = message.state;
    $("state").dataset.state = message.state;
    $("state-message").textContent = message.message || "";
    updateControls();
  }

  // Controls that cannot work now are disabled: nothing but looking at the
  // history once the amplifier or the tool is gone.
  function updateControls() {
    const ended = kEnded.includes(view.state);
    const streaming = view.state === "streaming";
    const recording = view.recording && view.recording.state === "recording";
    $("impedance-measure").disabled = !streaming || recording;
    $("record-start").disabled = !streaming || recording;
    $("record-stop").disabled = ended || !recording;
    $("marker-add").disabled = ended;
    $("marker-text").disabled = ended;
    for (const id of ["record-name", "subject-code", "subject-name", "subject-sex",
                      "subject-birthdate"])
      $(id).disabled = ended || recording;
  }

  function showRecording(message) {
    view.recording = message;
    const recording = message.state === "recording";
    $("recording-badge").hidden = !recording;
    if (recording) {
      setText($("recording-elapsed"), `REC ${formatTime(message.seconds).replace(/\.\d$/, "")}`);
      setText($("recording-file"), message.name);
      setText($("recording"),
        `recording ${message.name}: ${message.seconds.toFixed(1)} s, ` +
        `${message.lost} scans lost`);
    } else if (message.state === "stopped")
      $("recording").textContent =
        `${message.ok ? "recorded" : "failed"} ${message.name}: ` +
        `${message.seconds.toFixed(1)} s, ${message.lost} scans lost` +
        (message.message ? ` (${message.message})` : "");
    else $("recording").textContent = "not recording";
    updateControls();
  }

  // ---- spectrum -------------------------------------------------------------

  function makeSpectrum() {
    $("spectrum").textContent = "";
    const hover = $("spectrum-hover");
    spectrum = new uPlot({
      width: 320, height: 200,
      legend: { show: false },
      cursor: { points: { show: false }, drag: { x: false, y: false } },
      scales: { x: { time: false }, y: { range: () => view.spectrumRange || [-40, 40] } },
      axes: [{ label: "Hz" }, { label: "dB µV²/Hz", size: 45 }],
      series: [{}, ...labels.map((label, c) => ({
        label: shortLabel(label), stroke: colourOf(c), width: 1,
        points: { show: false } }))],
      hooks: {
        setCursor: [(u) => {
          const idx = u.cursor.idx, top = u.cursor.top;
          if (idx === null || idx === undefined || top < 0) {
            hover.textContent = "";
            return;
          }
          // The channel whose line passes nearest the pointer.
          const value = u.posToVal(top, "y");
          let best = -1, distance = Infinity;
          for (let s = 1; s < u.series.length; ++s) {
            if (!u.series[s].show) continue;
            const v = u.data[s][idx];
            if (v !== undefined && Math.abs(v - value) < distance)
              distance = Math.abs(v - value), best = s;
          }
          hover.textContent = best < 0 ? "" : `${u.series[best].label}: ` +
            `${u.data[best][idx].toFixed(1)} dB at ${u.data[0][idx].toFixed(1)} Hz`;
          view.spectrumHover = hover.textContent;
        }],
      },
    }, [[], ...labels.map(() => [])], $("spectrum"));
    view.spectrumPlot = spectrum;
    const legend = $("spectrum-legend");
    legend.textContent = "";
    labels.forEach((label, c) => {
      const chip = document.createElement("span");
      chip.textContent = shortLabel(label);
      chip.style.setProperty("--colour", colourOf(c));
      legend.appendChild(chip);
    });
  }

  function updateSpectrumSeries() {
    if (!spectrum) return;
    shown.forEach((on, c) => spectrum.setSeries(c + 1, { show: on }));
    $("spectrum-legend").querySelectorAll("span").forEach((chip, c) => {
      chip.style.opacity = shown[c] ? 1 : 0.3;
    });
  }

  function showSpectrum(message) {
    if (!spectrum) return;
    const bins = message.db.length ? message.db[0].length : 0;
    const hz = Array.from({ length: bins }, (_, k) => k * message.step_hz);
    // A robust scale: the 2nd to the 98th percentile of the shown channels
    // above 0 Hz, leaving out those railing or flat, so that one outlier
    // (an open electrode) squashes nothing.
    const values = [];
    message.db.forEach((row, c) => {
      if (shown[c] && !(view.flags[c] & 3)) for (let k = 1; k < row.length; ++k) values.push(row[k]);
    });
    values.sort((a, b) => a - b);
    if (values.length) {
      const low = values[Math.floor(values.length * 0.02)];
      const high = values[Math.floor(values.length * 0.98)];
      view.spectrumRange = [Math.floor(low - 5), Math.ceil(high + 5)];
    }
    spectrum.setData([hz, ...message.db]);
  }

  // ---- messages ---------------------------------------------------------------

  function takeHello(message) {
    view.hello = message;
    channels = message.labels.length;
    labels = message.labels;
    gains = new Array(channels).fill(1);
    colours = labels.map((_, c) => colourOf(c));
    shown = new Array(channels).fill(true);
    view.flags = new Array(channels).fill(0);
    view.gains = gains;
    newRing(message.display_rate);
    // A simulator must never pass for the amplifier.
    const serial = message.backend === "virtual"
      ? `${message.serial} (virtual amplifier)` : message.serial;
    document.title = `tervola view: ${serial}`;
    // Several amplifiers: each one's group of traces by number.
    const groups = message.amplifiers;
    const anyVirtual = groups.some((group) => group.backend === "virtual");
    $("serial").textContent = (groups.length > 1
      ? (anyVirtual ? "virtual amplifiers " : "amplifiers ") +
        groups.map((group) => `${group.serial} (${group.first + 1}-` +
          `${group.first + group.channels})`).join(", ")
      : `amplifier ${serial}`) + `, ${channels} channels at ${message.rate} Hz`;
    for (const option of $("lowpass").options)
      option.disabled = Number(option.value) >= 0.45 * message.display_rate;
    makeChannels();
    makeSpectrum();
    makeHead();
    showLsl(message.lsl);
    layout();
    send({ cmd: "spectrum", limit_hz: Number($("spectrum-limit").value) });
  }

  function takeText(text) {
    const message = JSON.parse(text);
    switch (message.type) {
      case "hello": takeHello(message); break;
      case "state": showState(message); break;
      case "status": showStatus(message); break;
      case "event": addEvent(message); break;
      case "impedance": showImpedance(message); break;
      case "recording": showRecording(message); break;
      case "spectrum": showSpectrum(message); break;
      case "reply":
        view.reply = message.message;
        $("reply").textContent = message.message;
        break;
    }
  }

  // The run's token comes in the address's fragment, which no request
  // carries, and stays in this tab's storage of this origin only (scheme,
  // host and port): no cookie, which the browser would send to every port
  // of the host, and no copy in the address bar or the history. The
  // WebSocket offers it as its second subprotocol.
  function socketProtocols() {
    const key = "tervola-token";
    const given = new URLSearchParams(location.hash.slice(1)).get("token");
    if (given) {
      sessionStorage.setItem(key, given);
      history.replaceState(null, "", location.pathname + location.search);
    }
    return ["tervola", `tervola.token.${sessionStorage.getItem(key) || ""}`];
  }

  function connect() {
    socket = new WebSocket(`ws://${location.host}/socket`, socketProtocols());
    socket.binaryType = "arraybuffer";
    socket.onmessage = (message) => {
      if (typeof message.data === "string") takeText(message.data);
      else takeSampleBlock(message.data);
    };
    socket.onclose = () => {
      const ended = ["unplugged", "stalled", "failed", "stopped"].includes(view.state);
      if (!ended) showState({ state: "disconnected",
                              message: "the connection to the tool is lost" });
      else $("state-message").textContent += " (the tool has ended)";
    };
  }

  // ---- controls -------------------------------------------------------------------

  $("pause").onclick = () => setPaused(!view.paused);
  document.addEventListener("keydown", (event) => {
    if (event.key === " " && !["INPUT", "SELECT", "BUTTON"].includes(
      document.activeElement.tagName)) {
      event.preventDefault();
      setPaused(!view.paused);
    }
  });
  $("timebase").onchange = () => {
    timebase = Number($("timebase").value);
    drawnUpTo = null;
    fullDraw();
  };
  $("scale").onchange = () => {
    uvPerDivision = Number($("scale").value);
    fullDraw();
  };
  $("gain-all").onchange = () => {
    gainAll = Number($("gain-all").value);
    fullDraw();
  };
  for (const id of ["highpass", "lowpass", "notch"])
    $(id).onchange = () => {
      processing[id] = Number($(id).value);
      reprocess();
    };
  $("reference").onchange = () => {
    processing.reference = $("reference").value;
    reprocess();
  };
  $("spectrum-limit").onchange = () =>
    send({ cmd: "spectrum", limit_hz: Number($("spectrum-limit").value) });
  $("marker-add").onclick = () => {
    const text = $("marker-text").value.trim();
    if (!text) return;
    send({ cmd: "marker", text });
    $("marker-text").value = "";
  };
  $("marker-text").onkeydown = (event) => {
    if (event.key === "Enter") $("marker-add").click();
  };
  $("record-start").onclick = () => {
    $("reply").textContent = "";
    const subject = {};
    for (const [key, id] of [["code", "subject-code"], ["name", "subject-name"],
                             ["sex", "subject-sex"], ["birthdate", "subject-birthdate"]]) {
      const value = $(id).value.trim();
      if (value) subject[key] = value;
    }
    send({ cmd: "record", name: $("record-name").value.trim(), subject });
  };
  $("record-stop").onclick = () => send({ cmd: "stop" });
  $("impedance-measure").onclick = () => send({ cmd: "impedance" });
  new ResizeObserver(() => { if (view.hello) layout(); }).observe($("plot"));

  makeHead();
  updateControls();
  connect();
})();
