// The page of `tervola view`: one WebSocket to the tool brings reduced
// traces (binary blocks), states, events, spectra and impedances (JSON);
// the page sends its commands back as JSON.
"use strict";
(() => {
  const $ = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.search).get("token") || "";

  // Kept for a look from outside (the browser tests read it).
  const view = (window.tervolaView = {
    state: "connecting",
    hello: null,
    events: [],
    impedance: {},
    recording: null,
    reply: "",
    stats: { frames: 0, draws: 0, blocks: 0, bytes: 0, latencies: [],
             lastColumn: -1, started: performance.now() },
  });

  const kTraceBlockKind = 1;
  const kTraceHeaderBytes = 32;
  const kFlags = [[1, "flat"], [2, "rail"], [4, "noisy"]];
  const kLatenciesKept = 1000;

  // The twenty electrodes on the head (radius 100, nose up): channels 1-16
  // on the positions of the default montage, the one the recordings' labels
  // and the virtual amplifier use (Fp1 Fp2 F7 F3 F4 F8 T7 C3 C4 T8 P7 P3
  // P4 P8 O1 O2); 17-20 (the extra electrode of each group of four) on the
  // midline.
  const kMontage = [
    ["Fp1", -30, -88], ["Fp2", 30, -88], ["F7", -76, -55], ["F3", -40, -45],
    ["F4", 40, -45], ["F8", 76, -55], ["T7", -94, 0], ["C3", -50, 0],
    ["C4", 50, 0], ["T8", 94, 0], ["P7", -76, 55], ["P3", -40, 45],
    ["P4", 40, 45], ["P8", 76, 55], ["O1", -30, 88], ["O2", 30, 88],
    ["Fz", 0, -45], ["Cz", 0, 0], ["Pz", 0, 45], ["Oz", 0, 92],
  ];

  let socket = null;
  let channels = 0;
  let traces = null, spectrum = null;
  let timebase = Number($("timebase").value);
  let uvPerDivision = Number($("scale").value);
  // The columns of the traces: a ring of `capacity` columns.
  let ring = null;
  let dirty = false;
  let pendingLatency = [];

  function colour(c) {
    return `hsl(${(c * 137) % 360}, 65%, 38%)`;
  }

  function send(command) {
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify(command));
  }

  function newRing(columnSeconds) {
    const capacity = Math.ceil(timebase / columnSeconds) + 2;
    view.columnSeconds = columnSeconds;
    ring = { columnSeconds, capacity, count: 0, next: 0,
             index: new Float64Array(capacity), low: [], high: [] };
    for (let c = 0; c < channels; ++c) {
      ring.low.push(new Float32Array(capacity));
      ring.high.push(new Float32Array(capacity));
    }
  }

  function takeTraceBlock(buffer) {
    const header = new DataView(buffer, 0, kTraceHeaderBytes);
    if (header.getUint32(0, true) !== kTraceBlockKind) return;
    const blockChannels = header.getUint32(4, true);
    const columns = header.getUint32(8, true);
    const columnSeconds = header.getFloat32(12, true);
    const first = header.getFloat64(16, true);
    const completedMs = header.getFloat64(24, true);
    if (blockChannels !== channels) return;
    if (!ring || Math.abs(ring.columnSeconds - columnSeconds) > 1e-9)
      newRing(columnSeconds);
    const values = new Float32Array(buffer, kTraceHeaderBytes,
                                    2 * channels * columns);
    const highs = channels * columns;
    for (let k = 0; k < columns; ++k) {
      const slot = ring.next;
      ring.index[slot] = first + k;
      for (let c = 0; c < channels; ++c) {
        ring.low[c][slot] = values[c * columns + k];
        ring.high[c][slot] = values[highs + c * columns + k];
      }
      ring.next = (slot + 1) % ring.capacity;
      ring.count = Math.min(ring.count + 1, ring.capacity);
    }
    view.stats.blocks += 1;
    view.stats.bytes += buffer.byteLength;
    view.stats.lastColumn = first + columns - 1;
    pendingLatency.push(completedMs);
    dirty = true;
  }

  // Each column is drawn as its minimum and its maximum at the same time,
  // so that the line covers the column's whole range.
  function traceData() {
    const n = ring ? ring.count : 0;
    const x = new Float64Array(2 * n);
    const start = ring ? (ring.next - n + ring.capacity) % ring.capacity : 0;
    for (let i = 0; i < n; ++i) {
      const slot = (start + i) % ring.capacity;
      x[2 * i] = x[2 * i + 1] = ring.index[slot] * ring.columnSeconds;
    }
    const data = [x];
    for (let c = 0; c < channels; ++c) {
      const y = new Float64Array(2 * n);
      let sum = 0;
      for (let i = 0; i < n; ++i) {
        const slot = (start + i) % ring.capacity;
        sum += ring.low[c][slot] + ring.high[c][slot];
      }
      const mean = n ? sum / (2 * n) : 0;
      const lane = channels - c;
      for (let i = 0; i < n; ++i) {
        const slot = (start + i) % ring.capacity;
        y[2 * i] = lane + (ring.low[c][slot] - mean) / uvPerDivision;
        y[2 * i + 1] = lane + (ring.high[c][slot] - mean) / uvPerDivision;
      }
      data.push(y);
    }
    return data;
  }

  function latestSeconds() {
    return ring && ring.count
      ? ring.index[(ring.next - 1 + ring.capacity) % ring.capacity] *
          ring.columnSeconds
      : 0;
  }

  function drawEvents(u) {
    const ctx = u.ctx;
    const [low, high] = [u.scales.x.min, u.scales.x.max];
    ctx.save();
    ctx.font = `${11 * devicePixelRatio}px system-ui, sans-serif`;
    ctx.textAlign = "left";
    ctx.textBaseline = "top";
    for (const event of view.events) {
      if (event.time_s < low || event.time_s > high) continue;
      const x = u.valToPos(event.time_s, "x", true);
      ctx.strokeStyle = ctx.fillStyle =
        event.kind === "trigger" ? "#e65100" : "#1565c0";
      ctx.lineWidth = 1.5 * devicePixelRatio;
      ctx.beginPath();
      ctx.moveTo(x, u.bbox.top);
      ctx.lineTo(x, u.bbox.top + u.bbox.height);
      ctx.stroke();
      const label = { x: x + 3 * devicePixelRatio, y: u.bbox.top + 2 };
      const width = ctx.measureText(event.text).width;
      ctx.fillRect(label.x - 1, label.y - 1, width + 4, 14 * devicePixelRatio);
      ctx.fillStyle = "#fff";
      ctx.fillText(event.text, label.x + 1, label.y);
    }
    ctx.restore();
  }

  function traceSize() {
    const box = $("traces").getBoundingClientRect();
    return { width: Math.max(200, Math.floor(box.width)),
             height: Math.max(300, channels * 20 + 50) };
  }

  function askDisplay() {
    if (!traces) return;
    send({ cmd: "display", seconds: timebase, width: traces.bbox.width /
           devicePixelRatio });
  }

  function makeTraces(labels) {
    $("traces").textContent = "";
    const size = traceSize();
    const lanes = labels.map((_, c) => channels - c);
    traces = new uPlot({
      ...size,
      legend: { show: false },
      cursor: { show: false },
      scales: {
        x: { time: false,
             range: () => [latestSeconds() - timebase, latestSeconds()] },
        y: { range: [0.3, channels + 0.7] },
      },
      axes: [
        { label: "time (s)" },
        { splits: () => lanes, values: (u, splits) =>
            splits.map((s) => labels[channels - s] || ""),
          // Room for the longest label ("EEG Fp1" and the like).
          size: 20 + 7 * Math.max(4, ...labels.map((l) => l.length)),
          grid: { show: false } },
      ],
      series: [{}, ...labels.map((label, c) => ({
        label, stroke: colour(c), width: 1, points: { show: false } }))],
      hooks: { draw: [drawEvents] },
    }, traceData(), $("traces"));
    view.plot = traces;
    askDisplay();
  }

  function makeSpectrum(labels) {
    $("spectrum").textContent = "";
    spectrum = new uPlot({
      width: 320, height: 200,
      legend: { show: false },
      cursor: { show: false },
      scales: { x: { time: false } },
      axes: [{ label: "Hz" }, { label: "dB µV²/Hz", size: 45 }],
      series: [{}, ...labels.map((label, c) => ({
        label, stroke: colour(c), width: 1, points: { show: false } }))],
    }, [[], ...labels.map(() => [])], $("spectrum"));
    view.spectrumPlot = spectrum;
  }

  function makeLevels(labels) {
    const body = $("levels").tBodies[0];
    body.textContent = "";
    labels.forEach((label) => {
      const row = body.insertRow();
      row.insertCell().textContent = label;
      row.insertCell();
      row.insertCell().className = "flag";
    });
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
    kMontage.forEach(([name, x, y], i) => {
      const group = add("g", { id: `electrode-${i + 1}`, "data-verdict": "" });
      add("circle", { cx: x, cy: y, r: 11, fill: "#eceff1", stroke: "#555" },
          group);
      const number = add("text", { x, y: y + 4, "text-anchor": "middle",
                                   "font-size": 10 }, group);
      number.textContent = i + 1;
      add("title", {}, group).textContent = name;
    });
  }

  const kVerdictFill = { good: "#66bb6a", fair: "#ffca28", poor: "#ef5350",
                         open: "#6d4c41", "no signal": "#6d4c41" };

  function showImpedance(message) {
    if (message.state === "measuring") {
      view.impedance = {};
      $("impedance-state").textContent = "measuring…";
      for (let e = 1; e <= kMontage.length; ++e) paintElectrode(e, "", null);
      return;
    }
    if (message.state === "done") {
      $("impedance-state").textContent = "measured";
      return;
    }
    view.impedance[message.electrode] = message.verdict;
    paintElectrode(message.electrode, message.verdict, message.kohm);
  }

  function paintElectrode(electrode, verdict, kohm) {
    const group = $(`electrode-${electrode}`);
    if (!group) return;
    group.dataset.verdict = verdict;
    group.querySelector("circle").setAttribute(
      "fill", kVerdictFill[verdict] || "#eceff1");
    group.querySelector("text").setAttribute(
      "fill", verdict === "open" || verdict === "no signal" ? "#fff" : "#000");
    group.querySelector("title").textContent =
      `${kMontage[electrode - 1][0]} (electrode ${electrode})` +
      (verdict ? `: ${kohm === null ? "∞" : kohm.toFixed(1)} kΩ, ${verdict}` : "");
  }

  function showState(message) {
    view.state = message.state;
    $("state").textContent = message.state;
    $("state").dataset.state = message.state;
    $("state-message").textContent = message.message || "";
    $("impedance-measure").disabled = message.state !== "streaming";
  }

  function showStatus(message) {
    $("progress").textContent =
      `${message.seconds.toFixed(1)} s, ${message.lost} scans lost`;
    const rows = $("levels").tBodies[0].rows;
    message.rms_uv.forEach((rms, c) => {
      if (!rows[c]) return;
      rows[c].cells[1].textContent = rms.toFixed(1);
      rows[c].cells[2].textContent = kFlags
        .filter(([bit]) => message.flags[c] & bit).map(([, name]) => name)
        .join(" ");
    });
  }

  function showRecording(message) {
    view.recording = message;
    const recording = message.state === "recording";
    $("record-start").disabled = recording;
    $("record-stop").disabled = !recording;
    if (recording)
      $("recording").textContent =
        `recording ${message.name}: ${message.seconds.toFixed(1)} s, ` +
        `${message.lost} scans lost`;
    else if (message.state === "stopped")
      $("recording").textContent =
        `${message.ok ? "recorded" : "failed"} ${message.name}: ` +
        `${message.seconds.toFixed(1)} s, ${message.lost} scans lost` +
        (message.message ? ` (${message.message})` : "");
    else $("recording").textContent = "not recording";
  }

  function showSpectrum(message) {
    if (!spectrum) return;
    const bins = message.db.length ? message.db[0].length : 0;
    const hz = Array.from({ length: bins }, (_, k) => k * message.step_hz);
    spectrum.setData([hz, ...message.db]);
  }

  function takeText(text) {
    const message = JSON.parse(text);
    switch (message.type) {
      case "hello":
        view.hello = message;
        channels = message.labels.length;
        ring = null;
        // Several amplifiers: each one's group of traces by number.
        $("serial").textContent = (message.amplifiers.length > 1
          ? "amplifiers " + message.amplifiers.map((group) =>
            `${group.serial} (${group.first + 1}-` +
            `${group.first + group.channels})`).join(", ")
          : `amplifier ${message.serial}`) +
          `, ${channels} channels at ${message.rate} Hz`;
        makeLevels(message.labels);
        makeTraces(message.labels);
        makeSpectrum(message.labels);
        send({ cmd: "spectrum", limit_hz: Number($("spectrum-limit").value) });
        break;
      case "state": showState(message); break;
      case "status": showStatus(message); break;
      case "event": view.events.push(message); dirty = true; break;
      case "impedance": showImpedance(message); break;
      case "recording": showRecording(message); break;
      case "spectrum": showSpectrum(message); break;
      case "reply":
        view.reply = message.message;
        $("reply").textContent = message.message;
        break;
    }
  }

  function connect() {
    const address = `ws://${location.host}/socket?token=${encodeURIComponent(token)}`;
    socket = new WebSocket(address);
    socket.binaryType = "arraybuffer";
    socket.onmessage = (message) => {
      if (typeof message.data === "string") takeText(message.data);
      else takeTraceBlock(message.data);
    };
    socket.onclose = () => {
      const ended = ["unplugged", "stalled", "failed", "stopped"]
        .includes(view.state);
      if (!ended) showState({ state: "disconnected",
                              message: "the connection to the tool is lost" });
      else $("state-message").textContent += " (the tool has ended)";
    };
  }

  function frame() {
    view.stats.frames += 1;
    if (dirty && traces) {
      dirty = false;
      traces.setData(traceData());
      view.stats.draws += 1;
      const now = Date.now();
      for (const completed of pendingLatency)
        view.stats.latencies.push(now - completed);
      if (view.stats.latencies.length > kLatenciesKept)
        view.stats.latencies.splice(0, view.stats.latencies.length -
                                    kLatenciesKept);
      pendingLatency = [];
    }
    requestAnimationFrame(frame);
  }

  $("timebase").onchange = () => {
    timebase = Number($("timebase").value);
    ring = null;
    askDisplay();
  };
  $("scale").onchange = () => {
    uvPerDivision = Number($("scale").value);
    dirty = true;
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
    send({ cmd: "record", name: $("record-name").value.trim() });
  };
  $("record-stop").onclick = () => send({ cmd: "stop" });
  $("impedance-measure").onclick = () => send({ cmd: "impedance" });
  window.addEventListener("resize", () => {
    if (!traces) return;
    traces.setSize(traceSize());
    askDisplay();
  });

  makeHead();
  connect();
  requestAnimationFrame(frame);
})();
