// Browser tests of `tervola view` on the virtual amplifier: the built tool
// (TERVOLA_TOOL) serves its page, headless Chromium (found on PATH, or
// CHROMIUM) shows it, and MNE-Python reads back what the page recorded.
// Screenshots go to TERVOLA_SCREENSHOTS (default: the system's temporary
// folder); the log says where.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { freshFolder, launchBrowser, startView, stopView } from "./harness.mjs";

const PYTHON = process.env.TERVOLA_TEST_PYTHON || "/usr/bin/python3";
const SCREENSHOTS = process.env.TERVOLA_SCREENSHOTS || os.tmpdir();

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Runs `body(view, page)` with the tool serving `folder` and a page open on
// it, streaming; the page is closed and the tool ended whatever happens.
async function withView(folder, virtual, options, body) {
  const view = startView(folder, virtual, ...options);
  let page = null;
  try {
    const address = await view.address;
    page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
    await page.goto(address);
    await page.waitForFunction(() => window.tervolaView?.state === "streaming");
    await body(view, page, address);
  } finally {
    await page?.close();
    if (view.child.exitCode === null) view.child.kill("SIGKILL");
  }
}

async function screenshot(page, name) {
  const file = path.join(SCREENSHOTS, name);
  await page.screenshot({ path: file });
  console.log(`screenshot: ${file}`);
}

// Pixels of channel `c`'s colour on the traces, inside and outside its
// strip, and the share of the plot's columns where it shows in its strip.
function channelPixels(page, c) {
  return page.evaluate((c) => {
    const view = window.tervolaView;
    const canvas = document.getElementById("traces");
    const { width, height } = canvas;
    const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const [r, g, b] = view.colourOf(c).match(/\d+/g).map(Number);
    const strip = view.strips[c];
    let inside = 0, outside = 0;
    const columns = new Set();
    for (let y = 0; y < height; ++y)
      for (let x = view.plotLeft; x < width; ++x) {
        const i = 4 * (y * width + x);
        if (pixels[i] !== r || pixels[i + 1] !== g || pixels[i + 2] !== b) continue;
        if (y >= strip.top && y < strip.top + strip.height) ++inside, columns.add(x);
        else ++outside;
      }
    return { inside, outside, coverage: columns.size / (width - view.plotLeft) };
  }, c);
}

// A digest of the traces' pixels.
function tracesDigest(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("traces");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 0;
    for (let i = 0; i < data.length; i += 4) hash = (hash * 31 + data[i] + data[i + 1]) | 0;
    return hash;
  });
}

// RMS of the page's displayed samples of channel `c` over the last `seconds`,
// and the amplitude of its `hz` component.
function shownSignal(page, c, seconds, hz) {
  return page.evaluate(([c, seconds, hz]) => {
    const view = window.tervolaView;
    const samples = view.shownSamples(c, seconds);
    const mean = samples.reduce((a, b) => a + b, 0) / samples.length;
    let squares = 0, re = 0, im = 0;
    samples.forEach((v, k) => {
      squares += (v - mean) ** 2;
      const phase = (2 * Math.PI * hz * k) / view.hello.display_rate;
      re += (v - mean) * Math.cos(phase);
      im += (v - mean) * Math.sin(phase);
    });
    return { rms: Math.sqrt(squares / samples.length),
             amplitude: (2 * Math.hypot(re, im)) / samples.length };
  }, [c, seconds, hz]);
}

function statusOf(address, headers = {}, target = null) {
  const url = new URL(target || address, address);
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers, agent: false }, (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on("error", reject);
  });
}

const upgrade = (origin, token = null) => ({
  Connection: "Upgrade", Upgrade: "websocket", Origin: origin,
  "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
  ...(token === null ? {} : { "Sec-WebSocket-Protocol": `tervola, tervola.token.${token}` }),
});

function vendorRequests(ioRecord) {
  return fs.readFileSync(ioRecord, "utf8").split("\n")
    .filter((line) => line.includes("code=0x220020")).length;
}

function readWithMne(file) {
  const script = [
    "import json, sys, mne, numpy",
    "raw = mne.io.read_raw_bdf(sys.argv[1], verbose='error')",
    "x = raw.get_data(picks=[0])[0] * 1e6",
    "x = x[-2 * int(raw.info['sfreq']):] - x[-2 * int(raw.info['sfreq']):].mean()",
    "k = numpy.arange(len(x))",
    "mains = 2 * abs((x * numpy.exp(-2j * numpy.pi * 50 * k / raw.info['sfreq'])).mean())",
    "print(json.dumps({'duration': raw.n_times / raw.info['sfreq'],",
    "  'channels': raw.ch_names, 'mains_uv': mains,",
    "  'subject': open(sys.argv[1], 'rb').read(88)[8:].decode('latin-1').split()[0],",
    "  'annotations': [[a['onset'], a['description']] for a in raw.annotations]}))",
  ].join("\n");
  const result = spawnSync(PYTHON, ["-c", script, file], { encoding: "utf8" });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

test("sixteen moving traces; a socket without the token, a foreign origin or host is refused", async () => {
  const folder = freshFolder();
  const ioRecord = path.join(folder, "io.txt");
  await withView(folder, `record=${ioRecord}`, [], async (view, page, address) => {
    // Sixteen strips share the plot's height, labelled without "EEG ".
    const strips = await page.evaluate(() => window.tervolaView.strips);
    assert.equal(strips.length, 16);
    const plotHeight = await page.evaluate(() => document.getElementById("traces").height);
    assert.ok(strips[15].top + strips[15].height > 0.85 * plotHeight,
              `the strips end at ${strips[15].top + strips[15].height} of ${plotHeight}`);
    assert.equal(await page.textContent("#levels tbody tr:first-child td:nth-child(2)"), "Fp1");
    await page.waitForFunction(() => window.tervolaView.stats.lastSample > 512 * 2);
    // The simulator says what it is.
    assert.equal(await page.title(), "tervola view: TV16-00000001 (virtual amplifier)");
    assert.match(await page.textContent("#serial"), /TV16-00000001 \(virtual amplifier\)/);
    await page.waitForFunction(() => [...document.querySelectorAll(
      "#levels tbody tr")].every((row) => Number(row.cells[2].textContent) > 0));
    // At 10 µV/div every channel overflows its strip, and stays in it.
    await page.selectOption("#scale", "10");
    await page.waitForFunction(() => window.tervolaView.stats.draws > 5);
    for (let c = 0; c < 16; ++c) {
      const pixels = await channelPixels(page, c);
      assert.ok(pixels.inside > 100, `channel ${c + 1}: ${pixels.inside} pixels in its strip`);
      assert.equal(pixels.outside, 0, `channel ${c + 1} leaves its strip`);
    }
    await screenshot(page, "tervola-view-10uv.png");
    await page.selectOption("#scale", "100");

    // Figures of the running page: frames per second, read-to-draw delay,
    // bytes per second.
    const start = await page.evaluate(() => ({ ...window.tervolaView.stats,
                                               latencies: [], at: performance.now() }));
    await page.waitForTimeout(3000);
    const figures = await page.evaluate((start) => {
      const stats = window.tervolaView.stats;
      const seconds = (performance.now() - start.at) / 1000;
      const delays = [...stats.latencies].sort((a, b) => a - b);
      return { fps: (stats.frames - start.frames) / seconds,
               kBps: (stats.bytes - start.bytes) / seconds / 1000,
               medianMs: delays[Math.floor(delays.length / 2)],
               maxMs: delays[delays.length - 1] };
    }, start);
    console.log(`view figures at 512 Hz x 16: ${figures.fps.toFixed(1)} frames/s, ` +
                `read to drawn ${figures.medianMs} ms median, ${figures.maxMs} ms ` +
                `at most, ${figures.kBps.toFixed(1)} kB/s to the page`);
    await screenshot(page, "tervola-view-traces.png");

    // The history outlives a change of time base: at 20 s the page shows
    // the seconds it had before, not only those after the change.
    await page.waitForFunction(() => window.tervolaView.stats.lastSample > 512 * 12,
                               null, { timeout: 20000 });
    await page.selectOption("#timebase", "20");
    const latest = await page.evaluate(() => window.tervolaView.stats.lastSample / 512);
    const { coverage } = await channelPixels(page, 0);
    assert.ok(coverage > 0.9 * Math.min(1, latest / 20) - 0.05,
              `${(100 * coverage).toFixed(0)} % of the columns at ${latest.toFixed(1)} s`);
    await page.selectOption("#timebase", "10");

    // The spectrum reaches the chosen limit.
    const spectrumEnd = () => page.evaluate(() => {
      const hz = window.tervolaView.spectrumPlot.data[0];
      return [window.tervolaView.spectrumPlot.series.length - 1, hz[hz.length - 1]];
    });
    await page.waitForFunction(() => window.tervolaView.spectrumPlot.data[0].length > 0);
    assert.deepEqual(await spectrumEnd(), [16, 100]);
    await page.selectOption("#spectrum-limit", "40");
    await page.waitForFunction(() => window.tervolaView.spectrumPlot.data[0].at(-1) === 40);

    const before = vendorRequests(ioRecord);
    // The page's files hold nothing of the run; the socket needs the token.
    const { host, port, hash } = new URL(address);
    const token = hash.replace("#token=", "");
    const socket = `http://${host}/socket`;
    assert.equal(await statusOf(address, {}, `http://${host}/view.js`), 200);
    assert.equal(await statusOf(address, { Origin: "http://evil.example" }), 403);
    assert.equal(await statusOf(address, { Host: `evil.example:${port}` }), 403);
    assert.equal(await statusOf(address, upgrade("http://evil.example", token), socket), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`), socket), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`, token.slice(1)), socket), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`, token), `http://${host}/x`), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`, token), socket), 101);
    assert.equal(vendorRequests(ioRecord), before, "a refused request reached the amplifier");
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("an open electrode rails; the events list holds the triggers", async () => {
  // Electrode 5 (F4) is open; trigger pulses at 3, 3.5 and 4 s.
  const virtual = "amp1.impedance.5=2000000;amp1.inputs=3.0:4,3.2:0,3.5:2,3.6:0,4.0:1,4.1:0";
  await withView(freshFolder(), virtual, ["--trigger"], async (view, page) => {
    await page.waitForFunction(() => window.tervolaView.flags[4] === 2);
    assert.deepEqual(await page.evaluate(() => window.tervolaView.flags.map((f, c) =>
      c === 4 ? f : 0)), [0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    assert.equal(await page.textContent("#levels tbody tr:nth-child(5) td:nth-child(4)"),
                 "railing");
    // The scripted triggers, in the list with their times.
    await page.waitForFunction(() => document.querySelectorAll("#events li").length === 3);
    assert.deepEqual(await page.$$eval("#events li", (items) => items.map((i) => i.textContent)),
                     ["0:03.0  trigger: trigger 4", "0:03.5  trigger: trigger 2",
                      "0:04.0  trigger: trigger 1"]);
    // A click on an event pauses the traces around it, where the labels of
    // the three share no pixel.
    await page.click("#events li:first-child");
    const shown = await page.evaluate(() => [window.tervolaView.paused,
                                             window.tervolaView.pausedEnd]);
    assert.equal(shown[0], true);
    assert.ok(shown[1] >= 3 && shown[1] <= 3 + 5 + 0.01, `paused at ${shown[1]}`);
    const placed = await page.evaluate(() => window.tervolaView.placedLabels);
    assert.equal(placed.length, 3);
    for (const a of placed)
      for (const b of placed)
        if (a !== b)
          assert.ok(a.right <= b.left || b.right <= a.left || a.bottom < b.top ||
                    b.bottom < a.top, `${a.text} overlaps ${b.text}`);
    await screenshot(page, "tervola-view-event-chosen.png");
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("the impedance map names the electrodes; the pause leaves a gap mark", async () => {
  // The library's pauses shortened: twenty measurements take a second (and
  // the stream runs twenty times as fast). Electrode 3 (F7) is poor, 5
  // (F4) open.
  const virtual = "timescale=0.05;amp1.impedance=5000;amp1.impedance.3=200000;" +
    "amp1.impedance.5=2000000";
  await withView(freshFolder(), virtual, [], async (view, page) => {
    await page.click("#impedance-measure");
    await page.waitForFunction(() => Object.keys(window.tervolaView.impedance).length === 20);
    const electrodes = await page.evaluate(() => [...Array(20).keys()].map((i) => {
      const group = document.getElementById(`electrode-${i + 1}`);
      return [group.dataset.name, group.dataset.verdict, group.querySelector(".kohm").textContent];
    }));
    assert.deepEqual(electrodes.slice(0, 6).map(([name]) => name),
                     ["Fp1", "Fp2", "F7", "F3", "F4", "F8"]);
    assert.deepEqual(electrodes[2].slice(1), ["poor", "200 kΩ"]);
    assert.equal(electrodes[4][1], "open");
    assert.equal(electrodes[0][1], "good");
    await page.waitForFunction(() => /measured at \d/.test(
      document.getElementById("impedance-state").textContent));
    // The stream goes on after the pause, which the traces mark.
    await page.waitForFunction(() => window.tervolaView.events.some((e) => e.kind === "gap"));
    const gap = await page.evaluate(() => window.tervolaView.events.find((e) => e.kind === "gap"));
    assert.equal(gap.text, "impedance");
    assert.ok(gap.seconds > 0.3, `a pause of ${gap.seconds} s`);
    // (The shortened pauses run the stream twenty times as fast: the gap
    // is shown by its entry in the list before it leaves the history.)
    await page.click("#events li.gap");
    assert.ok(await page.evaluate(() => window.tervolaView.placedLabels
      .some((label) => label.text.startsWith("gap: impedance"))));
    await screenshot(page, "tervola-view-impedance.png");
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("the average reference removes a signal common to every channel", async () => {
  // The generator's 10 Hz sine on every channel, through each channel's own
  // gain (within 3 %).
  await withView(freshFolder(), "amp1.noise=0", ["--mode", "calibration", "--generator",
                                                  "3,100,10"], async (view, page) => {
    await page.waitForFunction(() => window.tervolaView.stats.lastSample > 512 * 2);
    const before = await shownSignal(page, 3, 1, 10);
    assert.ok(before.rms > 50, `${before.rms} µV RMS as recorded`);
    await page.selectOption("#reference", "average");
    const after = await shownSignal(page, 3, 1, 10);
    assert.ok(after.rms < 0.1 * before.rms, `${after.rms} µV RMS referenced`);
    assert.match(await page.textContent("#processing"), /ref: average/);
    await screenshot(page, "tervola-view-average-reference.png");
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("a recording from the page holds the marker and the trigger", async () => {
  const folder = freshFolder();
  fs.writeFileSync(path.join(folder, "taken.bdf"), "someone's file");
  // A trigger pulse (input line 3, value 4) 4 s into the stream, 0.5 s long.
  await withView(folder, "amp1.inputs=4.0:4,4.5:0", ["--trigger"], async (view, page) => {
    for (const name of ["../escape.bdf", "/tmp/escape.bdf", "taken.bdf"]) {
      await page.evaluate(() => (window.tervolaView.reply = ""));
      await page.fill("#record-name", name);
      await page.click("#record-start");
      await page.waitForFunction(() => window.tervolaView.reply !== "");
      assert.equal(await page.evaluate(() => window.tervolaView.recording?.state), "idle");
    }
    assert.equal(fs.readFileSync(path.join(folder, "taken.bdf"), "utf8"), "someone's file");
    assert.ok(!fs.existsSync(path.join(folder, "..", "escape.bdf")));

    await page.fill("#record-name", "session.bdf");
    await page.fill("#subject-code", "S017");
    // The recording runs within [asked, stopped] and at least over [began,
    // ending]: bounds that hold however late the page hears of it.
    const asked = Date.now();
    await page.click("#record-start");
    await page.waitForFunction(() => window.tervolaView.recording?.state === "recording");
    assert.equal(await page.isVisible("#recording-badge"), true);
    assert.equal(await page.textContent("#recording-file"), "session.bdf");
    const began = Date.now();
    await page.fill("#marker-text", "eyes closed");
    await page.press("#marker-text", "Enter");
    // A long marker is cut to 40 bytes, between characters.
    await page.fill("#marker-text", "x" + "Ä".repeat(30));
    await page.click("#marker-add");
    await page.waitForFunction(() =>
      window.tervolaView.events.some((e) => e.kind === "trigger"), null,
      { timeout: 15000 });
    await page.waitForFunction(() => window.tervolaView.recording.seconds > 5);
    await screenshot(page, "tervola-view-events.png");

    // Display filters change the page, not the file: the mains stay in the
    // file (read back below) while the page's notch and low-pass take them
    // out.
    const unfiltered = await shownSignal(page, 0, 2, 50);
    await page.selectOption("#notch", "50");
    await page.selectOption("#lowpass", "30");
    await page.selectOption("#highpass", "0.5");
    const filtered = await shownSignal(page, 0, 2, 50);
    assert.ok(filtered.amplitude < 0.2 * unfiltered.amplitude,
              `50 Hz: ${filtered.amplitude} µV filtered, ${unfiltered.amplitude} µV not`);
    assert.deepEqual(await page.$$eval("#processing span", (s) => s.map((e) => e.textContent)),
                     ["HP 0.5 Hz", "LP 30 Hz", "notch 50 Hz"]);
    await screenshot(page, "tervola-view-filters.png");

    // Paused, the traces stay as they are while the recording goes on.
    await page.click("#pause");
    const frozen = await tracesDigest(page);
    const pausedAt = await page.evaluate(() => window.tervolaView.recording.seconds);
    await page.waitForFunction((at) => window.tervolaView.recording.seconds > at + 1.5,
                               pausedAt);
    assert.equal(await tracesDigest(page), frozen);
    await screenshot(page, "tervola-view-paused.png");
    await page.click("#pause");
    await page.waitForFunction((frozen) => window.tervolaView.stats.draws > 0 &&
      window.tervolaView.paused === false, frozen);
    const ending = Date.now();
    await page.click("#record-stop");
    await page.waitForFunction(() => window.tervolaView.recording.state === "stopped");
    const stopped = Date.now();
    const recording = await page.evaluate(() => window.tervolaView.recording);
    assert.ok(recording.ok, recording.message);
    const events = await page.evaluate(() => window.tervolaView.events);
    const cut = "x" + "Ä".repeat(19);
    assert.deepEqual(events.map((e) => [e.kind, e.text]),
                     [["marker", "eyes closed"], ["marker", cut], ["trigger", "trigger 4"]]);
    assert.ok(Math.abs(events[2].time_s - 4) < 1e-6, `trigger at ${events[2].time_s}`);

    const file = readWithMne(path.join(folder, "session.bdf"));
    assert.equal(file.channels.length, 16);
    assert.equal(file.subject, "S017");
    assert.ok(file.mains_uv > 2 * filtered.amplitude && file.mains_uv > 1,
              `50 Hz: ${file.mains_uv} µV in the file`);
    assert.ok(Math.abs(file.duration - recording.seconds) < 1e-6,
              `${file.duration} s in the file, ${recording.seconds} s on the page`);
    // As long as the recording ran, to a data record and a read or two.
    const least = (ending - began) / 1000, most = (stopped - asked) / 1000;
    assert.ok(file.duration > least - 0.5 && file.duration < most + 0.5,
              `${file.duration} s in the file, the recording ran at least ` +
              `${least} s and at most ${most} s`);
    assert.deepEqual(file.annotations.map(([, text]) => text),
                     ["eyes closed", cut, "trigger 4"]);
    // The trigger's onset in the file is its time in the view less the
    // time the recording began, which the marker tells within a read.
    const [[markerAt], , [triggerAt]] = file.annotations;
    assert.ok(Math.abs((triggerAt - markerAt) - (events[2].time_s - events[0].time_s)) < 0.1);
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("two amplifiers on the cable are 32 traces in two groups and one file", async () => {
  const folder = freshFolder();
  await withView(folder, "amplifiers=2;sync=1,2", ["--amplifiers", "all"],
                 async (view, page) => {
    await page.waitForFunction(() => window.tervolaView.gains?.length > 0);
    assert.equal(await page.evaluate(() => window.tervolaView.gains.length), 32);
    assert.equal(await page.textContent("#serial"),
                 "virtual amplifiers TV16-00000001 (1-16), TV16-00000002 (17-32), " +
                 "32 channels at 512 Hz");
    await page.fill("#record-name", "both.bdf");
    await page.click("#record-start");
    await page.waitForFunction(() => window.tervolaView.recording?.seconds > 2);
    await page.click("#record-stop");
    await page.waitForFunction(() => window.tervolaView.recording.state === "stopped");
    const file = readWithMne(path.join(folder, "both.bdf"));
    assert.equal(file.channels.length, 32);
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

for (const [fault, state] of [["amp1.unplug_after=1536", "unplugged"],
                              ["amp1.stall_after=60", "stalled"]]) {
  test(`an amplifier ${state} shows on the page and ends the tool with 1`, async () => {
    await withView(freshFolder(), fault, [], async (view, page) => {
      await page.waitForFunction((state) => window.tervolaView.state === state,
                                 state, { timeout: 15000 });
      assert.equal(await view.exited, 1);
      assert.match(view.output.stderr, state === "unplugged" ? /unplugged/ : /stopped sending/);
      assert.match(await page.textContent("#state"), new RegExp(state));
      // What cannot work any more is disabled.
      for (const control of ["#record-start", "#impedance-measure", "#marker-add"])
        assert.equal(await page.isDisabled(control), true, control);
      await screenshot(page, `tervola-view-${state}.png`);
    });
  });
}
