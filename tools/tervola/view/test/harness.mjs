// Running `tervola view` (TERVOLA_TOOL, default: on PATH) and headless
// Chromium (CHROMIUM, default: found on PATH; never downloaded) for the
// browser tests and the performance figures.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const TOOL = process.env.TERVOLA_TOOL || "tervola";

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || "").split(path.delimiter))
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = path.join(folder, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  throw new Error("no Chromium on PATH; set CHROMIUM");
}

export function freshFolder() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "tervola-view-"));
}

// The tool running `view` until its address is printed.
export function startView(folder, virtual, ...options) {
  return spawnView(["--no-browser", "--dir", folder, ...options],
                   { TERVOLA_VIRTUAL: virtual });
}

// The same with any options, and `environment` added to this one.
export function spawnView(options, environment) {
  const child = spawn(TOOL, ["view", ...options], {
    env: { ...process.env, ...environment },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const output = { stdout: "", stderr: "" };
  child.stdout.on("data", (chunk) => (output.stdout += chunk));
  child.stderr.on("data", (chunk) => (output.stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const address = new Promise((resolve, reject) => {
    const look = () => {
      const found = /^view: (\S+)$/m.exec(output.stdout);
      if (found) resolve(found[1]);
    };
    child.stdout.on("data", look);
    child.on("error", reject);
    child.on("exit", (code) =>
      reject(new Error(`the tool ended (${code}): ${output.stderr}`)));
  });
  return { child, output, exited, address };
}

export async function stopView(view) {
  if (view.child.exitCode === null) view.child.kill("SIGINT");
  return view.exited;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: ["--disable-gpu", "--disable-quic", "--no-first-run",
           "--disable-background-networking", "--disable-component-update",
           "--disable-sync"],
  });
}
