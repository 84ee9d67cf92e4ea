// The browser host's session in Chromium: the launch address the program
// opens is good once and leaves a session cookie; every later request needs
// that cookie and the page's own origin; a reload keeps the session; a new run
// refuses the old run's launch address; by default no file holds the address;
// and a second start of the assistant opens its page again with a new launch address.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage, writeSettings }
  from "./harness.mjs";

const addressFile = join(out, "session-address.txt");
const testPage = join(root, "tests", "e2e", "pages", "bridge-test.html");
const startProbe = () => startProgram({
  program: "BrowserHostProbe.exe",
  args: [windowsPath(addressFile), windowsPath(testPage)],
  addressFile,
});
const launchBrowser = () => chromium.launch({
  executablePath: process.env.SELVARINE_CHROMIUM ?? "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});

// A request to the host as another program of the user would send it: its status.
function raw(port, { path, method = "GET", headers = {}, body = "" }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, method, headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (res) => {
        res.resume();
        res.on("end", () => resolve(res.statusCode));
      });
    req.on("error", reject);
    req.end(body);
  });
}

// A callc body as the page sends it, for the page of `number`: the command
// and its text arguments (the rest empty). A command's arguments must be of
// the types it takes: the program answers a wrong one with a box of its own,
// and the request waits until someone closes it.
const callcBody = (command, number, args = []) => JSON.stringify({
  command: { type: "string", value: command },
  args: [0, 1, 2, 3].map((i) => (i < args.length ? { type: "string", value: args[i] } : { type: "empty" })),
  seen: 0, page: number,
});
const pageNumber = (page) => page.evaluate(() => {
  let number;
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    if (typeof body === "string") number = JSON.parse(body).page;
    return send.call(this, body);
  };
  window.external.callc("thread");
  XMLHttpRequest.prototype.send = send;
  return number;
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

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

let first;  // { run, browser, page }: the probe of the first tests, restarted by the last

test("the launch address opens the page once, leaves an HttpOnly strict cookie, and a second use is refused", async () => {
  const run = await startProbe();
  const { browser, page } = await openPage(run.url);
  first = { run, browser, page };
  cleanups.push(async () => { await first.browser.close(); await first.run.stop(); });
  const launch = new URL(run.url);
  assert.match(launch.pathname, /^\/launch\/[0-9a-f]{64}$/);
  // The browser was sent on to the page's address, which carries no token.
  assert.equal(page.url(), `${launch.origin}/`);
  const cookies = await page.context().cookies();
  assert.equal(cookies.length, 1, JSON.stringify(cookies));
  const [cookie] = cookies;
  assert.equal(cookie.name, `session-${launch.port}`);
  assert.match(cookie.value, /^[0-9a-f]{64}$/);
  assert.notEqual(cookie.value, launch.pathname.slice("/launch/".length));
  assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.path, cookie.domain], [true, "Strict", "/", "127.0.0.1"]);
  assert.equal(await page.evaluate(() => document.cookie), "", "the page's script cannot read the cookie");
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");

  // Anyone else who read the address comes too late: another browser, and a
  // program's own request, are refused, and neither reaches the page without a cookie.
  const other = await launchBrowser();
  try {
    const stranger = await (await other.newContext()).newPage();
    assert.equal((await stranger.goto(run.url)).status(), 403);
    assert.equal(await stranger.evaluate(() => typeof window.external?.callc), "undefined");
    assert.equal((await stranger.goto(`${launch.origin}/`)).status(), 403);
    assert.deepEqual(await stranger.context().cookies(), []);
  } finally {
    await other.close();
  }
  assert.equal(await raw(launch.port, { path: launch.pathname }), 403);
  // The same browser again: the spent address opens nothing, the page goes on.
  const again = await page.context().newPage();
  assert.equal((await again.goto(run.url)).status(), 403);
  await again.close();
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
});

test("with the session's cookie, a foreign origin or another site's request is still refused", async () => {
  const { run, page } = first;
  const port = new URL(run.url).port;
  const [cookie] = await page.context().cookies();
  const number = await pageNumber(page);
  const body = callcBody("thread", number);
  const json = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) };
  const session = { Cookie: `${cookie.name}=${cookie.value}` };
  const cases = [
    { what: "the cookie, the page's own origin", headers: { ...session, Origin: `http://127.0.0.1:${port}` }, status: 200 },
    { what: "no cookie", headers: {}, status: 403 },
    { what: "a wrong cookie", headers: { Cookie: `${cookie.name}=${"0".repeat(64)}` }, status: 403 },
    { what: "the cookie, a foreign origin", headers: { ...session, Origin: "http://evil.example" }, status: 403 },
    { what: "the cookie, another port's origin", headers: { ...session, Origin: "http://127.0.0.1:1" }, status: 403 },
    { what: "the cookie, another site's fetch", headers: { ...session, "Sec-Fetch-Site": "same-site" }, status: 403 },
    { what: "the cookie, a foreign Host", headers: { ...session, Host: "evil.example" }, status: 403 },
  ];
  for (const c of cases) {
    assert.equal(await raw(port, { path: "/__bridge/callc", method: "POST", headers: { ...json, ...c.headers }, body }),
                 c.status, c.what);
  }

  // In the browser: a page of another port of 127.0.0.1 (the same site, so
  // the browser sends the strict cookie with its form's post) posts a form
  // and fetches the page's script; both are refused.
  const attacker = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<form id="f" method="POST" action="http://127.0.0.1:${port}/__bridge/callc" enctype="text/plain">
      <input name='{"a":"' value='"}'></form>`);
  });
  await new Promise((resolve) => attacker.listen(0, "127.0.0.1", resolve));
  try {
    const foreign = await page.context().newPage();
    const seen = [];
    foreign.on("response", async (response) => {
      if (response.url().startsWith(`http://127.0.0.1:${port}/`)) {
        seen.push({ url: response.url(), status: response.status(),
                    cookie: (await response.request().allHeaders()).cookie ?? "" });
      }
    });
    await foreign.goto(`http://127.0.0.1:${attacker.address().port}/`);
    await foreign.evaluate((port) => fetch(`http://127.0.0.1:${port}/__bridge/external.js`,
      { mode: "no-cors", credentials: "include" }).then(() => "sent"), port);
    await Promise.all([foreign.waitForNavigation(), foreign.evaluate(() => document.getElementById("f").submit())]);
    for (let waited = 0; seen.length < 2 && waited < 10000; waited += 100) await sleep(100);
    assert.equal(seen.length, 2, JSON.stringify(seen));
    for (const answer of seen) assert.equal(answer.status, 403, answer.url);
    // The form's post, a navigation of the same site, carried the session's cookie.
    const posted = seen.find((answer) => answer.url.endsWith("/__bridge/callc"));
    assert.ok(posted.cookie.includes(`${cookie.name}=${cookie.value}`), `the cookie went along: ${JSON.stringify(seen)}`);
    await foreign.close();
  } finally {
    attacker.close();
  }
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
});

test("a reload, and a second tab of the same browser, keep the session", async () => {
  const { page } = first;
  await page.reload();
  await waitInPage(page, () => typeof window.external.callc === "function");
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
  const answer = await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc((value) => resolve(value), "ask_page", "getKeyInfo", "after reload");
  }));
  assert.equal(answer, "key of after reload");
  const second = await page.context().newPage();
  await second.goto(page.url());
  await waitInPage(second, () => typeof window.external.callc === "function");
  assert.equal(await second.evaluate(() => window.external.callc("thread")), "ui");
  await second.close();
});

test("after a restart the old launch address is refused and the new one opens the page", async () => {
  const oldLaunch = new URL(first.run.url);
  await first.browser.close();
  await first.run.stop();
  const run = await startProbe();
  const { browser, page } = await openPage(run.url);
  first = { run, browser, page };
  const launch = new URL(run.url);
  assert.notEqual(launch.pathname, oldLaunch.pathname);
  // The old run's token at the new run's address.
  const stranger = await (await browser.newContext()).newPage();
  assert.equal((await stranger.goto(`${launch.origin}${oldLaunch.pathname}`)).status(), 403);
  assert.equal(await raw(launch.port, { path: oldLaunch.pathname }), 403);
  assert.equal(await page.evaluate(() => window.external.callc("thread")), "ui");
});

test("without UiAddressFile the host writes its address nowhere", async () => {
  // The assistant under a name of its own (its settings are its own), with
  // the browser host and no browser to open: nothing may hold the address.
  const folder = join(out, "session-app");
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(folder, "QuietAssistant.exe"));
  writeSettings("QuietAssistant", { UiHost: "browser", UiLaunchBrowser: 0, CloseToTray: 1,
                                    ConfigUrl: windowsPath(join(out, "session-no-config.xml")) });
  const started = Date.now();
  // The host says on the debugger's output where it listens (never its token).
  const child = spawn(join(root, "scripts", "wine-run"), [wineState, join(folder, "QuietAssistant.exe")],
    { detached: true, stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, WINEDEBUG: "-all,+debugstr" } });
  let exited = null;
  let trace = "";
  child.stderr.on("data", (chunk) => { trace += chunk; });
  child.on("exit", (code) => { exited = code ?? -1; });
  try {
    await expectNoAddressFile(started, () => exited, () => trace);
  } finally {
    // Ended here: the next test's assistant shares its single-instance mutex.
    if (exited === null) process.kill(-child.pid, "SIGKILL");
    for (let waited = 0; exited === null && waited < 10000; waited += 100) await sleep(100);
  }
});

async function expectNoAddressFile(started, exitCode, debugOutput) {
  // Every file of the users' folders written since the start that holds an
  // address of the host, or has the name of the address file of old.
  const users = join(wineState, `prefix${process.env.SELVARINE_WINE_ARCH ?? "32"}`, "drive_c", "users");
  const holders = () => {
    const found = [];
    const walk = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        const path = join(dir, entry.name);
        if (entry.isDirectory()) {
          walk(path);
        } else if (entry.isFile() && statSync(path).mtimeMs >= started - 1000 && statSync(path).size < 1 << 20) {
          const text = readFileSync(path, "latin1");
          if (/http:\/\/127\.0\.0\.1:\d+\//.test(text) || entry.name === "browser-host.url") found.push(path);
        }
      }
    };
    walk(users);
    return found;
  };
  // Up once it listens (or once it has written an address after all).
  let port = null;
  for (let waited = 0; port === null && holders().length === 0; waited += 200) {
    assert.equal(exitCode(), null, "the assistant ended");
    assert.ok(waited < 60000, "the host did not come up");
    const listening = /browser host: listening on 127\.0\.0\.1:(\d+)/.exec(debugOutput());
    if (listening) port = Number(listening[1]);
    else await sleep(200);
  }
  assert.deepEqual(holders(), []);
  assert.doesNotMatch(debugOutput(), /launch\/[0-9a-f]/, "the token went to the debugger's output");
  // Its page refuses a browser that has no launch address.
  const browser = await launchBrowser();
  try {
    const page = await (await browser.newContext()).newPage();
    assert.equal((await page.goto(`http://127.0.0.1:${port}/`)).status(), 403);
  } finally {
    await browser.close();
  }
  assert.equal(exitCode(), null);
  assert.deepEqual(holders(), []);
}

test("a second start opens the running assistant's page again with a new launch address", async () => {
  const folder = join(out, "session-second-app");
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(folder, "ChenglanAssistant.exe"));
  const address = join(out, "session-second-address.txt");
  const config = join(out, "session-second-config.xml");
  writeFileSync(config, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_en="Security control (test)" type="plugin" flag="safe"/>
  <data name="home_url">https://localhost/</data>
</checkitems>`);
  const run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: { UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(address),
                ConfigUrl: windowsPath(config), CloseToTray: 1 },
    addressFile: address,
    folder,
  });
  const { browser, page } = await openPage(run.url);
  cleanups.push(async () => { await browser.close(); await run.stop(); });
  // The startup's check first, as a customer would wait for it.
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
  const ask = (tab) => within(15000, "load_settings",
    tab.evaluate(() => window.external.callc("load_settings", "E2eNothing", "none")));
  assert.equal(await ask(page), "none");
  const [oldCookie] = await page.context().cookies();

  // A second start ends by itself, and the running one opens its page again.
  const second = spawn(join(root, "scripts", "wine-run"), [wineState, join(folder, "ChenglanAssistant.exe")],
    { detached: true, stdio: "ignore" });
  let secondExited = null;
  second.on("exit", (code) => { secondExited = code ?? -1; });
  cleanups.push(async () => { if (secondExited === null) process.kill(-second.pid, "SIGKILL"); });
  let reopened = null;
  for (let waited = 0; reopened === null || secondExited === null; waited += 100) {
    assert.ok(waited < 60000, `second start ended: ${secondExited}; new address: ${reopened}`);
    const text = existsSync(address) ? readFileSync(address, "utf8").trim() : "";
    if (text !== "" && text !== run.url) reopened = text;
    await sleep(100);
  }
  assert.equal(run.exited(), null, "the running assistant stays");
  assert.match(new URL(reopened).pathname, /^\/launch\/[0-9a-f]{64}$/);
  assert.equal(new URL(reopened).port, new URL(run.url).port);

  // The new address opens the page (in the customer's browser, here the same
  // one); that page is the assistant's now, and the tab before it lets go.
  const tab = await page.context().newPage();
  await tab.goto(reopened);
  await waitInPage(tab, () => typeof window.external.callc === "function");
  assert.equal(await ask(tab), "none");
  assert.equal(await within(15000, "the old tab's call", page.evaluate(() =>
    typeof window.external.callc("load_settings", "E2eNothing", "none"))), "undefined");
  // The old session has ended: its cookie opens nothing, the new one does.
  const [newCookie] = await tab.context().cookies();
  assert.notEqual(newCookie.value, oldCookie.value);
  const port = new URL(run.url).port;
  const body = callcBody("load_settings", await within(15000, "the page's number", pageNumber(tab)),
                         ["E2eNothing", "none"]);
  const post = (cookie) => raw(port, { path: "/__bridge/callc", method: "POST", body, headers: {
    "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), Cookie: `${cookie.name}=${cookie.value}`,
  } });
  assert.equal(await within(15000, "the old cookie's call", post(oldCookie)), 403);
  assert.equal(await within(15000, "the new cookie's call", post(newCookie)), 200);
  // And the new address, as any launch address, is good once.
  const other = await launchBrowser();
  try {
    const stranger = await (await other.newContext()).newPage();
    assert.equal((await stranger.goto(reopened)).status(), 403);
  } finally {
    await other.close();
  }
  assert.equal(await ask(tab), "none");
});
