// The figures of `tervola view` on the virtual amplifier in real time, for
// docs/view.md: side by side over the same seconds, the processor time of
// the tool (library, virtual amplifier and server together) and of the
// browser (every process of headless Chromium: browser, renderer, GPU and
// utilities) while a page shows the stream; the page's frames per second,
// the delay from a read's completion to its samples drawn, and the data
// rate to the page.
// Usage: TERVOLA_TOOL=build/host/tools/tervola/tervola \
//        node tools/tervola/view/test/performance.mjs [SECONDS]
import fs from "node:fs";
import { freshFolder, launchBrowser, startView, stopView } from "./harness.mjs";

const seconds = Number(process.argv[2] || 10);
const ticks = 100;  // clock ticks per second of /proc/PID/stat on Linux

// Fields of /proc/PID/stat after the command: [0] state, [1] ppid, [11]
// utime, [12] stime.
function statOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  } catch {
    return null;  // ended meanwhile
  }
}

function processorSeconds(pid) {
  const fields = statOf(pid);
  return fields ? (Number(fields[11]) + Number(fields[12])) / ticks : 0;
}

// This script's descendants but the tool: the browser's processes.
function browserProcesses(toolPid) {
  const parents = new Map();
  for (const name of fs.readdirSync("/proc"))
    if (/^\d+$/.test(name)) {
      const fields = statOf(name);
      if (fields) parents.set(Number(name), Number(fields[1]));
    }
  const descends = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) {
      if (p === toolPid) return false;
      if (p === process.pid) return pid !== process.pid;
    }
    return false;
  };
  return [...parents.keys()].filter(descends);
}

// Processor seconds of the browser's processes; a process that ended in
// between is counted up to its last reading.
function browserSeconds(toolPid, seen) {
  for (const pid of browserProcesses(toolPid)) seen.set(pid, processorSeconds(pid));
  return [...seen.values()].reduce((a, b) => a + b, 0);
}

async function measure(browser, rate) {
  const view = startView(freshFolder(), "", "--rate", String(rate));
  const page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
  await page.goto(await view.address);
  await page.waitForFunction(() => window.tervolaView?.state === "streaming");
  await page.waitForTimeout(2000);  // past the first spectra and layouts
  const pageStart = await page.evaluate(() => {
    window.tervolaView.stats.latencies.length = 0;
    return { ...window.tervolaView.stats, at: performance.now() };
  });
  const seen = new Map();
  const browserStart = browserSeconds(view.child.pid, seen);
  const cpuStart = processorSeconds(view.child.pid);
  const wallStart = process.hrtime.bigint();
  await page.waitForTimeout(seconds * 1000);
  const cpu = processorSeconds(view.child.pid) - cpuStart;
  const browserCpu = browserSeconds(view.child.pid, seen) - browserStart;
  const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
  const figures = await page.evaluate((start) => {
    const stats = window.tervolaView.stats;
    const span = (performance.now() - start.at) / 1000;
    const delays = [...stats.latencies].sort((a, b) => a - b);
    return { fps: (stats.frames - start.frames) / span,
             kBps: (stats.bytes - start.bytes) / span / 1000,
             median: delays[Math.floor(delays.length / 2)],
             p99: delays[Math.floor(delays.length * 0.99)],
             max: delays[delays.length - 1] };
  }, pageStart);
  await page.close();
  await stopView(view);
  return { rate, cpuPercent: (100 * cpu) / wall, browserPercent: (100 * browserCpu) / wall,
           ...figures };
}

const browser = await launchBrowser();
try {
  console.log("| rate | tool CPU (one core) | browser CPU (one core) | page frames/s | " +
              "read to drawn: median / 99 % / max | to the page |");
  console.log("|---|---|---|---|---|---|");
  for (const rate of [512, 38400]) {
    const f = await measure(browser, rate);
    console.log(`| ${f.rate} Hz x 16 | ${f.cpuPercent.toFixed(1)} % | ` +
                `${f.browserPercent.toFixed(1)} % | ${f.fps.toFixed(0)} | ` +
                `${f.median.toFixed(0)} / ${f.p99.toFixed(0)} / ${f.max.toFixed(0)} ms | ` +
                `${f.kBps.toFixed(0)} kB/s |`);
  }
} finally {
  await browser.close();
}
