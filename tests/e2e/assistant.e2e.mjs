// The real program under Wine with "UiHost" = "browser", showing a test page in
// Chromium: the ordering rules of the bridge with the program's own commands,
// the configuration handed to the page during a synchronous call, and who may
// talk to the host.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { openPage, out, root, startProgram, windowsPath } from "./harness.mjs";

const addressFile = join(out, "assistant-address.txt");
const configFile = join(out, "assistant-config.xml");
let run, browser, page;

before(async () => {
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="网银控件" name_en="Banking control" type="plugin" keyid="096e0006"/>
  <item name="证书" name_en="Certificate tool" type="tool"/>
</checkitems>`);
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser",
      UiLaunchBrowser: 0,
      UiAddressFile: windowsPath(addressFile),
      UiTestPage: windowsPath(join(root, "tests", "e2e", "pages", "bridge-test.html")),
      ConfigUrl: windowsPath(configFile),
      CloseToTray: 1,
    },
    addressFile,
  });
  ({ browser, page } = await openPage(run.url));
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

test("the page shows, and a picture of it is kept", async () => {
  assert.equal(await page.title(), "Bridge test page");
  await page.screenshot({ path: join(out, "browser-host.png") });
});

test("ten asyncallc calls give ten callbacks, in order", async () => {
  const order = await page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    for (let i = 0; i < 10; i++) {
      window.external.callc("save_settings", "E2eOrder" + i, "value " + i);
    }
    for (let i = 0; i < 10; i++) {
      window.external.asyncallc((value) => {
        seen.push(value);
        if (seen.length === 10) resolve(seen);
      }, "load_settings", "E2eOrder" + i, "missing");
    }
  }));
  assert.deepEqual(order, Array.from({ length: 10 }, (_, i) => "value " + i));
});

test("a callback that is not a function still runs the command", async () => {
  const stored = await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc(7, "save_settings", "E2eNoCallback", "written");
    // Queued behind it: by the time this answers, the first has run.
    window.external.asyncallc(() => resolve(window.external.callc("load_settings", "E2eNoCallback", "absent")),
      "load_settings", "E2eNoCallback", "absent");
  }));
  assert.equal(stored, "written");
});

test("callc of an unknown command returns undefined", async () => {
  assert.equal(await page.evaluate(() => typeof window.external.callc("no_such_command", 1, 2)), "undefined");
});

test("get_config through callc hands the items to the page before callc returns", async () => {
  const calls = await page.evaluate(() => {
    record.length = 0;
    window.external.callc("get_config");
    return record.slice();
  });
  assert.deepEqual(calls, [
    "setItemInfo 0 name Banking control", "setItemInfo 0 type plugin", "setItemInfo 0 keyid 096e0006",
    "setItemInfo 0 flag ",
    "setItemInfo 1 name Certificate tool", "setItemInfo 1 type tool", "setItemInfo 1 keyid ",
    "setItemInfo 1 flag ",
    "isAnyKeyConnect",
  ]);
});

test("get_config through asyncallc calls the page before its own callback", async () => {
  const calls = await page.evaluate(() => new Promise((resolve) => {
    record.length = 0;
    window.external.asyncallc(() => { note("callback"); resolve(record.slice()); }, "get_config");
  }));
  assert.equal(calls.length, 10);
  assert.equal(calls.at(-2), "isAnyKeyConnect");
  assert.equal(calls.at(-1), "callback");
});

// A raw request to the host, with headers as a foreign program would send them.
function raw({ path, method = "POST", headers = {}, body = "" }) {
  const url = new URL(run.url);
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: url.port, path, method, headers }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    });
    req.on("error", reject);
    req.end(body);
  });
}

test("requests without the session, from another host or origin, or too large in body or headers are refused and run nothing", async () => {
  const url = new URL(run.url);
  // The session's cookie, which the launch address left in the browser.
  const [session] = await page.context().cookies();
  const cookie = `${session.name}=${session.value}`;
  const save = (value) => JSON.stringify({
    command: { type: "string", value: "save_settings" },
    args: [{ type: "string", value: "E2eIntruder" }, { type: "string", value }, { type: "empty" }, { type: "empty" }],
    seen: 0,
    page: pageNumber,
  });
  // The page's number, as its own requests carry it (the host answers only the newest page).
  const pageNumber = await page.evaluate(() => {
    let number;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (body) {
      if (typeof body === "string") number = JSON.parse(body).page;
      return send.call(this, body);
    };
    window.external.callc("no_such_command");
    XMLHttpRequest.prototype.send = send;
    return number;
  });
  const host = `127.0.0.1:${url.port}`;
  const path = "/__bridge/callc";
  const cases = [
    { what: "no cookie", headers: { Host: host } },
    { what: "wrong cookie", headers: { Host: host, Cookie: `${session.name}=${"0".repeat(64)}` } },
    { what: "the spent launch address", path: url.pathname, headers: { Host: host } },
    { what: "foreign Host", headers: { Host: "bank.example", Cookie: cookie } },
    { what: "localhost by name", headers: { Host: `localhost:${url.port}`, Cookie: cookie } },
    { what: "foreign Origin", headers: { Host: host, Cookie: cookie, Origin: "http://evil.example" } },
    { what: "cross-site fetch", headers: { Host: host, Cookie: cookie, "Sec-Fetch-Site": "cross-site" } },
    { what: "oversized body", headers: { Host: host, Cookie: cookie }, pad: 2 * 1024 * 1024 },
  ];
  for (const c of cases) {
    let body = save(c.what);
    if (c.pad) body = body.slice(0, -1) + `,"pad":"${"x".repeat(c.pad)}"}`;
    const headers = { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body), ...c.headers };
    assert.equal(await raw({ path: c.path ?? path, headers, body }), 403, c.what);
  }
  // The same request with the cookie, the host and no foreign origin is allowed.
  const allowed = save("allowed");
  assert.equal(await raw({ path,
    headers: { Host: host, Cookie: cookie, "Content-Type": "application/json",
               "Content-Length": Buffer.byteLength(allowed) },
    body: allowed }), 200);
  assert.equal(await page.evaluate(() => window.external.callc("load_settings", "E2eIntruder", "none")), "allowed");
  // Headers past the host's limit for one request (the body's and 64 KB):
  // it stops reading and runs nothing.
  const padding = Object.fromEntries(Array.from({ length: 160 }, (_, i) => [`X-Pad-${i}`, "x".repeat(8000)]));
  const padded = save("by oversized headers");
  const status = await raw({ path, body: padded, headers: {
    Host: host, Cookie: cookie, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(padded),
    ...padding,
  } }).catch(() => "no answer");
  assert.ok(status === 400 || status === "no answer", `oversized headers: ${status}`);
  const afterwards = await page.evaluate(() => window.external.callc("load_settings", "E2eIntruder", "none"));
  assert.equal(afterwards, "allowed", "no refused request wrote the setting");
});

test("ui_quit ends the program", async () => {
  await page.click("#ui_quit");
  assert.equal(await run.waitForExit(30000), 0);
});
