// Where the page's token goes: to no program's arguments when the tool opens
// the browser, and to no other server of this computer once the page is
// loaded. Runs like view_test.mjs: the built tool (TERVOLA_TOOL) on the
// virtual amplifier, headless Chromium found on PATH.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";
import { freshFolder, launchBrowser, spawnView, startView, stopView } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function until(condition, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`no ${what} in ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function openStreaming(page, address) {
  await page.goto(address);
  await page.waitForFunction(() => window.tervolaView?.state === "streaming");
}

// A stand-in for xdg-open that records its arguments, one a line.
function standInOpener() {
  const bin = freshFolder();
  const record = path.join(bin, "arguments.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"),
                   `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}'\n`, { mode: 0o755 });
  return { bin, record };
}

for (const place of ["the runtime folder", "a private temporary folder"]) {
  test(`the browser is sent to a file of the user's own in ${place}, never the address`, async () => {
    const opener = standInOpener();
    const runtime = freshFolder();  // mkdtemp: the user's alone
    const temporary = freshFolder();
    const environment = {
      TERVOLA_VIRTUAL: "", DISPLAY: ":99", TMPDIR: temporary,
      PATH: `${opener.bin}${path.delimiter}${process.env.PATH}`,
      XDG_RUNTIME_DIR: place === "the runtime folder" ? runtime : "",
    };
    const view = spawnView(["--dir", freshFolder()], environment);
    const page = await browser.newPage();
    try {
      const address = await view.address;
      const token = new URL(address).hash.replace("#token=", "");
      assert.match(token, /^[0-9a-f]{32}$/);
      await until(() => fs.existsSync(opener.record) &&
                  fs.readFileSync(opener.record, "utf8").endsWith("\n"), "xdg-open");
      const [file, ...more] = fs.readFileSync(opener.record, "utf8").trimEnd().split("\n");
      assert.deepEqual(more, []);
      assert.ok(!file.includes(token), file);
      const folder = path.dirname(file);
      if (place === "the runtime folder") {
        assert.equal(folder, runtime);
      } else {
        assert.equal(path.dirname(folder), temporary);
        assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
      }
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);

      // The file leads to the page, which takes the token out of its address
      // and keeps it across a reload.
      await openStreaming(page, `file://${file}`);
      const shown = new URL(page.url());
      assert.equal(`${shown.origin}${shown.pathname}${shown.hash}`,
                   `${new URL(address).origin}/`);
      await page.reload();
      await page.waitForFunction(() => window.tervolaView?.state === "streaming");

      assert.equal(await stopView(view), 0, view.output.stderr);
      assert.ok(!fs.existsSync(file), "the file outlived the view");
      if (place === "the runtime folder") assert.ok(fs.existsSync(runtime));
      else assert.deepEqual(fs.readdirSync(temporary), []);
    } finally {
      await page.close();
      if (view.child.exitCode === null) view.child.kill("SIGKILL");
    }
  });
}

test("another server on 127.0.0.1 receives no token", async () => {
  const seen = [];
  const other = http.createServer((request, response) => {
    seen.push(JSON.stringify([request.url, request.headers]));
    response.end("other\n");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const view = startView(freshFolder(), "");
  const context = await browser.newContext();
  try {
    const address = await view.address;
    const token = new URL(address).hash.replace("#token=", "");
    const page = await context.newPage();
    await openStreaming(page, address);
    const otherAddress = `http://127.0.0.1:${other.address().port}/`;
    // Visited in the same browser, by either name, while the page is open
    // (the page's own rules let it reach no other server).
    const visit = await context.newPage();
    await visit.goto(otherAddress);
    await visit.goto(otherAddress.replace("127.0.0.1", "localhost"));
    assert.ok(seen.length >= 2, seen.join("\n"));
    for (const request of seen) {
      assert.ok(!request.includes(token), request);
      assert.ok(!/cookie/i.test(request), request);
    }
    assert.deepEqual(await context.cookies(), []);
    assert.equal(await stopView(view), 0, view.output.stderr);
  } finally {
    await context.close();
    other.close();
    if (view.child.exitCode === null) view.child.kill("SIGKILL");
  }
});
