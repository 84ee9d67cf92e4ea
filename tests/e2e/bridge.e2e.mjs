// The bridge in both directions through the browser host, with a probe host
// whose commands call the page (tests/ui/browserhost/BrowserHostProbe.cpp).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { openPage, out, root, startProgram, windowsPath, waitInPage } from "./harness.mjs";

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

test("during a synchronous callc a host call that needs the page's answer fails, one that does not rides on it", async () => {
  const seen = await page.evaluate(() => {
    const before = record.length;
    const asked = window.external.callc("ask_page", "getKeyInfo", "during callc");
    const told = window.external.callc("tell_page", "setItemInfo", "during callc");
    return { asked, told, calls: record.slice(before) };
  });
  // The page cannot answer while it waits: the host is told so and the call
  // never runs; the call without an answer runs before callc returns.
  assert.equal(seen.asked, "call failed");
  assert.equal(seen.told, "told");
  assert.deepEqual(seen.calls, ["setItemInfo during callc undefined undefined"]);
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

// Resolves with the callback's value, or with "no callback" after `ms`.
function callBack(page, command, args, ms = 8000) {
  return page.evaluate(([command, args, ms]) => new Promise((resolve) => {
    setTimeout(() => resolve("no callback"), ms);
    window.external.asyncallc((value) => resolve(value), command, ...args);
  }), [command, args, ms]);
}

test("one function given to several asyncallc calls is called back for each", async () => {
  const values = await page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const callback = (value) => { seen.push(value); if (seen.length === 3) resolve(seen); };
    setTimeout(() => resolve(seen), 8000);
    for (const name of ["one", "two", "three"]) window.external.asyncallc(callback, "ask_page", "getKeyInfo", name);
  }));
  assert.deepEqual(values, ["key of one", "key of two", "key of three"]);
});

test("members of the wrong kind are refused and the host lives on", async () => {
  // Each body is the right shape but for one member.
  const bodies = [
    { path: "async", body: { command: { type: "string", value: "thread" }, args: [{ type: "empty" }, { type: "empty" }, { type: "empty" }, { type: "empty" }], callback: { type: "empty" }, queued: 1 } },
    { path: "async", body: { command: { type: "string", value: "thread" }, args: "x", callback: { type: "empty" } } },
    { path: "callc", body: { command: { type: "i4", value: "x" }, args: [{}, {}, {}, {}], seen: "x" } },
    { path: "callc", body: { command: { type: "string", value: "thread" }, args: [{ type: "empty" }, { type: "empty" }, { type: "empty" }, { type: "empty" }], seen: 1e300 } },
    { path: "chrome", body: { id: 5 } },
    { path: "answer", body: { seq: "1", failed: "x" } },
    { path: "answer", body: { seq: 1e300 } },
    { path: "callc", body: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]] },
  ];
  for (const { path, body } of bodies) {
    const status = await page.evaluate(async ([path, body]) => (await fetch("__bridge/" + path, {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
    })).status, [path, body]);
    assert.ok(status === 400 || status === 200, `${path} ${JSON.stringify(body)}: ${status}`);
  }
  // A deeply nested body within the size limit.
  const deep = await page.evaluate(async () => (await fetch("__bridge/callc", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: "[".repeat(400000) + "]".repeat(400000),
  })).status);
  assert.equal(deep, 400);
  // The page's answer to a host call whose "failed" is not a boolean: the call failed.
  const answered = await page.evaluate(() => new Promise((resolve) => {
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (body) {
      if (typeof body === "string" && body.includes('"failed"')) body = body.replace(/"failed":(true|false)/, '"failed":"x"');
      return send.call(this, body);
    };
    window.external.asyncallc((value) => { XMLHttpRequest.prototype.send = send; resolve(value); },
      "ask_page", "getKeyInfo", "wrong answer");
  }));
  assert.equal(answered, "call failed");
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
});

test("a body that is not stated as JSON, or not of a stated length, runs nothing", async () => {
  const statuses = await page.evaluate(async () => {
    const body = JSON.stringify({ command: { type: "string", value: "set_var" },
      args: [{ type: "string", value: "pageVariable" }, { type: "string", value: "set by a form" }, { type: "empty" }, { type: "empty" }] });
    const out = [];
    for (const type of ["text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x", ""]) {
      const headers = type ? { "Content-Type": type } : {};
      out.push((await fetch("__bridge/callc", { method: "POST", headers, body })).status);
    }
    // A chunked body has no stated length.
    const stream = new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode(body)); c.close(); } });
    try {
      out.push((await fetch("__bridge/callc", { method: "POST", headers: { "Content-Type": "application/json" },
        body: stream, duplex: "half" })).status);
    } catch (e) {
      out.push("refused by the browser");
    }
    return { out, variable: pageVariable };
  });
  assert.deepEqual(statuses.out.slice(0, 4), [403, 403, 403, 403]);
  assert.notEqual(statuses.out[4], 200);
  assert.notEqual(statuses.variable, "set by a form");
});

test("every answer forbids referrers, sniffing and framing, and the page's policy admits only its own origin", async () => {
  const answers = await page.evaluate(async () => {
    const heads = async (path, init) => {
      const response = await fetch(path, init);
      return Object.fromEntries(["content-security-policy", "referrer-policy", "x-content-type-options"]
        .map((name) => [name, response.headers.get(name)]));
    };
    return [await heads(location.pathname), await heads("__bridge/external.js"), await heads("images/none.png"),
            await heads("__bridge/callc", { method: "POST", headers: { "Content-Type": "text/plain" }, body: "{}" })];
  });
  for (const headers of answers) {
    assert.equal(headers["referrer-policy"], "no-referrer");
    assert.equal(headers["x-content-type-options"], "nosniff");
    assert.match(headers["content-security-policy"] ?? "", /default-src '(self|none)'/);
    assert.match(headers["content-security-policy"], /frame-ancestors 'none'/);
    assert.doesNotMatch(headers["content-security-policy"], /unsafe-eval|\*|http:|data:|blob:/);
    // Other origins only for the page's own requests, and only over HTTPS (the certificate upload).
    for (const directive of headers["content-security-policy"].split(";").map((d) => d.trim())) {
      if (!directive.startsWith("connect-src")) assert.doesNotMatch(directive, /https:/, directive);
    }
    assert.doesNotMatch((headers["content-security-policy"].match(/script-src[^;]*/) ?? [""])[0], /unsafe-inline/);
  }
  // The page: its own origin, its scripts by a nonce of this answer.
  assert.match(answers[0]["content-security-policy"], /default-src 'self'; script-src 'self' 'nonce-[0-9a-f]{32,}'/);
  // The page's own inline script ran under the policy; script that the page
  // makes from text does not.
  assert.equal(await page.evaluate(() => typeof note), "function");
  const made = await page.evaluate(() => new Promise((resolve) => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));
    const element = document.createElement("script");
    element.text = "window.injected = 1";
    document.head.appendChild(element);
    setTimeout("window.fromText = 1", 0);
    const started = Date.now();
    (function wait() {
      if (violations.length >= 2 || Date.now() - started > 3000) {
        resolve({ injected: window.injected, fromText: window.fromText, violations });
      } else {
        setTimeout(wait, 20);
      }
    })();
  }));
  assert.deepEqual(made, { injected: undefined, fromText: undefined, violations: ["script-src-elem", "script-src"] });
});

test("a page loaded again, or opened in a second tab, takes over the bridge", async () => {
  // Host calls before the reload move the host's numbers on.
  assert.equal(await callBack(page, "ask_page", ["getKeyInfo", "before reload"]), "key of before reload");
  await page.reload();
  await waitInPage(page, () => typeof window.external.callc === "function");
  assert.equal(await callBack(page, "ask_page", ["getKeyInfo", "after reload"]), "key of after reload");
  assert.equal(await page.evaluate(() => record.at(-1)), "getKeyInfo after reload");

  // The event request waits for calls instead of returning at once.
  let polls = 0;
  const count = (request) => { if (request.url().includes("__bridge/events")) polls++; };
  page.on("request", count);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  page.off("request", count);
  assert.ok(polls <= 2, `${polls} event requests in 1.5 s`);

  // A second tab: the newest page wins; the first no longer reaches the host.
  const second = await page.context().newPage();
  await second.goto(page.url());
  await waitInPage(second, () => typeof window.external.callc === "function");
  assert.equal(await callBack(second, "ask_page", ["getKeyInfo", "second tab"]), "key of second tab");
  assert.equal(await second.evaluate(() => record.at(-1)), "getKeyInfo second tab");
  assert.equal(await page.evaluate(() => typeof window.external.callc("thread")), "undefined");
  await second.close();
});
