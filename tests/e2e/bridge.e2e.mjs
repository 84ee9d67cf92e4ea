// The bridge in both directions through the browser host, with a probe host
// whose commands call the page (tests/ui/BrowserHostProbe.cpp).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openPage, out, root, startProgram, windowsPath } from "./harness.mjs";

const addressFile = join(out, "probe-address.txt");
const testPage = join(root, "tests", "e2e", "pages", "bridge-test.html");
let run, browser, page;

before(async () => {
  run = await startProgram({
    program: "BrowserHostProbe.exe",
    args: [windowsPath(addressFile), windowsPath(testPage)],
    addressFile,
  });
  ({ browser, page } = await openPage(run.url));
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

test("a worker's page call returns the page's value to the host", async () => {
  const answer = await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc((value) => resolve(value), "ask_page", "getKeyInfo", "card 1");
  }));
  assert.equal(answer, "key of card 1");
  assert.equal(await page.evaluate(() => record.at(-1)), "getKeyInfo card 1");
});

test("page values keep their kinds on the way to the host and back", async () => {
  const cases = [
    { fn: "pageSum", arg: 41, expected: 42 },
    { fn: "getKeyInfo", arg: "x", expected: "key of x" },
  ];
  for (const c of cases) {
    const answer = await page.evaluate(([fn, arg]) => new Promise((resolve) => {
      window.external.asyncallc((value) => resolve(value), "ask_page", fn, arg);
    }), [c.fn, c.arg]);
    assert.equal(answer, c.expected, c.fn);
  }
  const variable = await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc(() => {
      window.external.asyncallc((value) => resolve(value), "get_var", "pageVariable");
    }, "set_var", "pageVariable", "set by the host");
  }));
  assert.equal(variable, "set by the host");
});

test("a host call during a synchronous callc runs before callc returns and does not hang", async () => {
  const seen = await page.evaluate(() => {
    const before = record.length;
    const answer = window.external.callc("ask_page", "getKeyInfo", "during callc");
    return { answer, calls: record.slice(before) };
  });
  // The page ran the call inside callc; the host, which could not wait for the
  // page, got no value.
  assert.deepEqual(seen.calls, ["getKeyInfo during callc"]);
  assert.equal(seen.answer, undefined);
});

test("callc runs on the UI thread and asyncallc on the worker", async () => {
  const threads = await page.evaluate(() => new Promise((resolve) => {
    const sync = window.external.callc("thread");
    window.external.asyncallc((value) => resolve([sync, value]), "thread");
  }));
  assert.deepEqual(threads, ["ui", "worker"]);
});

test("script text from the host runs in the page", async () => {
  await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc(resolve, "exec", "note('from exec ' + (6 * 7))");
  }));
  assert.equal(await page.evaluate(() => record.at(-1)), "from exec 42");
});
