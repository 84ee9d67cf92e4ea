// The program's life when its page goes: a closed tab ends the program after
// a short time, as closing the window does, but never while the program may
// not end (the probe's hold file stands for an installation, an update or a
// box of the host's own), and never because strangers crowd the host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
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

test("strangers holding slow connections neither starve the page nor end the program", async (t) => {
  rmSync(holdFile, { force: true });
  const { run, browser, page } = await probeWithPage();
  try {
    t.diagnostic(await attackWhilePageWorks(run, page));
    // Afterwards the page goes on, and its end still ends the program.
    assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
    await page.close();
    assert.equal(await run.waitForExit(pageGoneMs + 20000), 0, "the program ended by itself once its page had gone");
  } finally {
    await browser.close();
    await run.stop();
  }
});

// The promise's value, or a failure after `ms` (a synchronous call of the page
// that never returns would hold the test for ever).
function within(ms, what, promise) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function attackWhilePageWorks(run, page) {
  const port = Number(new URL(run.url).port);
  // About 40 connections that each send one header line every 2 s, opened
  // again as the host ends them, for well past the time after which a page
  // out of touch counts as gone.
  const strangers = [];
  let attacking = true;
  const open = () => {
    const stranger = { lines: 0, started: Date.now(), ended: null, endedByUs: false, error: null };
    strangers.push(stranger);
    const socket = connect(port, "127.0.0.1");
    socket.on("error", (error) => { stranger.error = error.code; });  // a reset is one way the host ends it
    const send = () => {
      if (socket.destroyed) return;
      socket.write(stranger.lines === 0 ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" : `X-Slow-${stranger.lines}: 1\r\n`);
      stranger.lines++;
    };
    socket.on("connect", send);
    const timer = setInterval(() => {
      if (attacking) {
        send();
      } else {
        stranger.endedByUs = true;
        socket.destroy();
      }
    }, 2000);
    socket.on("close", () => {
      clearInterval(timer);
      stranger.ended = Date.now();
      if (attacking) setTimeout(open, 100);
    });
  };
  let calls = 0;
  try {
    for (let i = 0; i < 40; i++) open();
    const attackMs = pageGoneMs * 2.5;
    const began = Date.now();
    while (Date.now() - began < attackMs) {
      // Now and then the page loads again, which needs new connections (as
      // do calls after a pause longer than an idle connection is kept).
      if (calls % 3 === 2) {
        await page.reload({ timeout: 15000 });
        await within(15000, "the page's script after a reload",
                     waitInPage(page, () => typeof window.external.callc === "function", null, { timeout: 15000 }));
      }
      // Both ways through the bridge: a synchronous call, and a host call the page answers over its long poll.
      assert.equal(await within(8000, `callc ${calls}`, page.evaluate(() => window.external.callc("thread"))), "ui");
      const answer = await within(8000, `asyncallc ${calls}`, page.evaluate((n) => new Promise((resolve) => {
        window.external.asyncallc((value) => resolve(value), "ask_page", "getKeyInfo", `under load ${n}`);
      }), calls));
      assert.equal(answer, `key of under load ${calls}`);
      assert.equal(run.exited(), null, `the program ended ${Date.now() - began} ms into the attack`);
      calls++;
      await sleep(1500);
    }
    assert.ok(calls >= 6, `${calls} round trips`);
  } finally {
    attacking = false;
  }
  // The host ended the strangers itself: none kept its connection past the
  // bound on a request's head (5 s) and a margin for Wine.
  const ended = strangers.filter((s) => s.ended !== null && !s.endedByUs);
  assert.ok(ended.length >= 40, `${ended.length} of ${strangers.length} ended by the host`);
  const longest = Math.max(...ended.map((s) => s.ended - s.started));
  assert.ok(longest < 8000, `a stranger kept its connection ${longest} ms`);
  assert.ok(Math.max(...ended.map((s) => s.lines)) <= 4, "a stranger sent more than the bound allows");
  return `${strangers.length} stranger connections, ${ended.length} ended by the host, the longest after ` +
    `${longest} ms; ${calls} round trips of the page meanwhile`;
}
