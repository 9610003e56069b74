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

const upgrade = (origin) => ({
  Connection: "Upgrade", Upgrade: "websocket", Origin: origin,
  "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
});

function vendorRequests(ioRecord) {
  return fs.readFileSync(ioRecord, "utf8").split("\n")
    .filter((line) => line.includes("code=0x220020")).length;
}

function readWithMne(file) {
  const script = [
    "import json, sys, mne",
    "raw = mne.io.read_raw_bdf(sys.argv[1], verbose='error')",
    "print(json.dumps({'duration': raw.n_times / raw.info['sfreq'],",
    "  'channels': raw.ch_names,",
    "  'annotations': [[a['onset'], a['description']] for a in raw.annotations]}))",
  ].join("\n");
  const result = spawnSync(PYTHON, ["-c", script, file], { encoding: "utf8" });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

test("sixteen moving traces; no token, a foreign origin or host is refused", async () => {
  const folder = freshFolder();
  const ioRecord = path.join(folder, "io.txt");
  await withView(folder, `record=${ioRecord}`, [], async (view, page, address) => {
    const seen = await page.evaluate(() => ({
      series: window.tervolaView.plot.series.length - 1,
      column: window.tervolaView.stats.lastColumn,
    }));
    assert.equal(seen.series, 16);
    await page.waitForFunction(
      (column) => window.tervolaView.stats.lastColumn > column + 50,
      seen.column);
    // Every trace varies, and the level table has every channel's RMS.
    const varied = await page.evaluate(() => window.tervolaView.plot.data
      .slice(1).map((y) => Math.max(...y) - Math.min(...y) > 0));
    assert.deepEqual(varied, new Array(16).fill(true));
    await page.waitForFunction(() => [...document.querySelectorAll(
      "#levels tbody tr")].every((row) => Number(row.cells[1].textContent) > 0));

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

    // The spectrum reaches the chosen limit; a shorter time base brings
    // narrower columns.
    const spectrumEnd = () => page.evaluate(() => {
      const hz = window.tervolaView.spectrumPlot.data[0];
      return [window.tervolaView.spectrumPlot.series.length - 1, hz[hz.length - 1]];
    });
    await page.waitForFunction(() => window.tervolaView.spectrumPlot.data[0].length > 0);
    assert.deepEqual(await spectrumEnd(), [16, 100]);
    await page.selectOption("#spectrum-limit", "40");
    await page.waitForFunction(() => window.tervolaView.spectrumPlot.data[0].at(-1) === 40);
    const wide = await page.evaluate(() => window.tervolaView.columnSeconds);
    await page.selectOption("#timebase", "2");
    await page.waitForFunction((wide) => window.tervolaView.columnSeconds < wide / 4, wide);

    const before = vendorRequests(ioRecord);
    const bare = address.replace(/\?.*$/, "");
    const host = new URL(address).host;
    assert.equal(await statusOf(address, {}, bare), 403);
    assert.equal(await statusOf(address, {}, bare + "view.js"), 403);
    assert.equal(await statusOf(address, { Origin: "http://evil.example" }), 403);
    assert.equal(await statusOf(address, { Host: `evil.example:${new URL(address).port}` }), 403);
    const socket = address.replace("/?", "/socket?");
    assert.equal(await statusOf(address, upgrade("http://evil.example"), socket), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`), bare + "socket"), 403);
    assert.equal(await statusOf(address, upgrade(`http://${host}`), socket), 101);
    assert.equal(vendorRequests(ioRecord), before, "a refused request reached the amplifier");
    assert.equal(await stopView(view), 0, view.output.stderr);
  });
});

test("the impedance map shows the poor electrode", async () => {
  const folder = freshFolder();
  // The library's pauses shortened: twenty measurements take a second.
  const virtual = "timescale=0.05;amp1.impedance=5000;amp1.impedance.3=200000";
  await withView(folder, virtual, [], async (view, page) => {
    await page.click("#impedance-measure");
    await page.waitForFunction(() => Object.keys(window.tervolaView.impedance).length === 20);
    const verdicts = await page.evaluate(() =>
      [...Array(20).keys()].map((i) =>
        document.getElementById(`electrode-${i + 1}`).dataset.verdict));
    const expected = new Array(20).fill("good");
    expected[2] = "poor";
    assert.deepEqual(verdicts, expected);
    // The stream goes on afterwards.
    await page.waitForFunction(() => window.tervolaView.state === "streaming");
    const column = await page.evaluate(() => window.tervolaView.stats.lastColumn);
    await page.waitForFunction(
      (column) => window.tervolaView.stats.lastColumn > column + 20, column);
    await screenshot(page, "tervola-view-impedance.png");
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
    await page.click("#record-start");
    await page.waitForFunction(() => window.tervolaView.recording?.state === "recording");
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
    await page.click("#record-stop");
    const lasted = (Date.now() - began) / 1000;
    await page.waitForFunction(() => window.tervolaView.recording.state === "stopped");
    const recording = await page.evaluate(() => window.tervolaView.recording);
    assert.ok(recording.ok, recording.message);
    const events = await page.evaluate(() => window.tervolaView.events);
    const cut = "x" + "Ä".repeat(19);
    assert.deepEqual(events.map((e) => [e.kind, e.text]),
                     [["marker", "eyes closed"], ["marker", cut], ["trigger", "trigger 4"]]);
    assert.ok(Math.abs(events[2].time_s - 4) < 1e-6, `trigger at ${events[2].time_s}`);

    const file = readWithMne(path.join(folder, "session.bdf"));
    assert.equal(file.channels.length, 16);
    assert.ok(Math.abs(file.duration - recording.seconds) < 1e-6,
              `${file.duration} s in the file, ${recording.seconds} s on the page`);
    // As long as the recording ran, to a data record and a read or two.
    assert.ok(Math.abs(file.duration - lasted) < 0.5,
              `${file.duration} s in the file, ${lasted} s between start and stop`);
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
    assert.equal(await page.evaluate(() => window.tervolaView.plot.series.length - 1), 32);
    assert.equal(await page.textContent("#serial"),
                 "amplifiers TV16-00000001 (1-16), TV16-00000002 (17-32), " +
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
      await screenshot(page, `tervola-view-${state}.png`);
    });
  });
}
