// The program's life when its page goes: a closed tab ends the program after
// a short time, as closing the window does, but never while the program may
// not end (the probe's hold file stands for an installation, an update or a
// box of the host's own).
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { openPage, out, root, startProgram, windowsPath, waitInPage } from "./harness.mjs";

const addressFile = join(out, "hostlife-address.txt");
const holdFile = join(out, "hostlife-hold");
const testPage = join(root, "tests", "e2e", "pages", "bridge-test.html");
// How long the host waits for a page that has gone (ui/browserhost/BrowserHostOutbox.cpp), and a margin for Wine.
const pageGoneMs = 10000;

async function probeWithPage() {
  const run = await startProgram({
    program: "BrowserHostProbe.exe",
    args: [windowsPath(addressFile), windowsPath(testPage), windowsPath(holdFile)],
    addressFile,
  });
  const { browser, page } = await openPage(run.url);
  return { run, browser, page };
}

test("a closed tab ends the program a short time after, and a reload does not", async () => {
  rmSync(holdFile, { force: true });
  const { run, browser, page } = await probeWithPage();
  try {
    await page.reload();
    await waitInPage(page, () => typeof window.external.callc === "function");
    assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
    const closed = Date.now();
    await page.close();
    const code = await run.waitForExit(pageGoneMs + 20000);
    assert.equal(code, 0, "the program ended by itself");
    assert.ok(Date.now() - closed >= pageGoneMs - 1000, `ended ${Date.now() - closed} ms after the tab closed`);
  } finally {
    await browser.close();
    await run.stop();
  }
});

test("while the program may not end it stays after its page has gone, and ends right after", async () => {
  writeFileSync(holdFile, "hold");
  const { run, browser, page } = await probeWithPage();
  try {
    await page.close();
    // Well past the time after which a free program ends.
    for (let waited = 0; waited < pageGoneMs + 4000; waited += 500) {
      assert.equal(run.exited(), null, `ended ${waited} ms after the tab closed, while held`);
      await sleep(500);
    }
    const released = Date.now();
    rmSync(holdFile, { force: true });
    assert.equal(await run.waitForExit(10000), 0);
    assert.ok(Date.now() - released < 5000, `ended ${Date.now() - released} ms after the hold ended`);
  } finally {
    rmSync(holdFile, { force: true });
    await browser.close();
    await run.stop();
  }
});
