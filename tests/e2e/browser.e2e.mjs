// The browser-settings, network and cache rows through the page: the real
// program under Wine loads a configuration with "trust", "compatibility",
// "iehomepage", "dns" and "url" groups from the local test server, the page's
// full check shows what Wine really answers, the home-page repair clicked on
// the page unlocks it, and the cache button shows the completion box in the
// page, which the keyboard closes. Wine cannot write zone mappings or copy
// zone templates, so the prefix carries the zone map and levels a repaired
// machine would have.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, pageBox, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const addressFile = join(out, "browser-address.txt");
const appFolder = join(out, "browser-app");
const internetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const trustedSite = `${internetSettings}\\ZoneMap\\Domains\\trusted.chenglan-e2e.example`;
const compatibility = "HKCU\\Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData";
const homepage = "HKCU\\Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
const levels = { 3: 0x11500, 2: 0x10500, 4: 0x12000 };

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(process.env.SELVARINE_ROOT, "scripts", "wine-run"), [wineState, ...args],
    { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}
const valueExists = (key, name) => wine(["reg", "query", key, "/v", name], { mayFail: true }).status === 0;
const addDword = (key, name, value) => wine(["reg", "add", key, "/v", name, "/t", "REG_DWORD", "/d", String(value), "/f"]);

function config(port) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="trust">
    <entry>http://trusted.chenglan-e2e.example</entry>
  </config>
  <config type="compatibility">
    <entry>chenglan-e2e.example</entry>
  </config>
  <config type="iehomepage"/>
  <config type="dns">
    <entry ip="127.0.0.1">127.0.0.1</entry>
  </config>
  <config type="url">
    <entry>http://127.0.0.1:${port}/</entry>
  </config>
</checkitems>`;
}

let run, browser, page;

function cleanPrefix() {
  wine(["reg", "delete", trustedSite, "/f"], { mayFail: true });
  wine(["reg", "delete", compatibility, "/v", "UserFilter", "/f"], { mayFail: true });
  wine(["reg", "delete", homepage, "/f"], { mayFail: true });
}

before(async () => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  mkdirSync(join(serverState, "root", "browser-e2e"), { recursive: true });
  writeFileSync(join(serverState, "root", "browser-e2e", "config.xml"), config(ports.http[0]));

  cleanPrefix();
  addDword(trustedSite, "*", 2);
  for (const [zone, template] of Object.entries(levels)) {
    addDword(`${internetSettings}\\Zones\\${zone}`, "CurrentLevel", template);
    addDword(`${internetSettings}\\Zones\\${zone}`, "RecommendedLevel", template);
  }
  addDword(homepage, "Homepage", 1);

  mkdirSync(appFolder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(appFolder, "ChenglanAssistant.exe"));
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: `http://127.0.0.1:${ports.http[0]}/files/browser-e2e/config.xml`, CloseToTray: 1,
    },
    addressFile,
    folder: appFolder,
  });
  ({ browser, page } = await openPage(run.url));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
});

after(async () => {
  await browser?.close();
  await run?.stop();
  cleanPrefix();
});

const checks = () => page.evaluate(() => Object.fromEntries(check_info.map((c) => [c.type, {
  ok: c.status, text: document.getElementById(c.type + "_status").textContent,
  fix: !document.getElementById(c.type + "_fix").classList.contains("hidden"),
}])));

test("the full check shows the real answers of the browser, network and cache rows", async () => {
  const rows = await checks();
  assert.deepEqual(rows.trust, { ok: true, text: "Added", fix: false });
  // "compatibility" repairs during the check: the list is written.
  assert.equal(rows.compatibility.ok, true);
  assert.ok(valueExists(compatibility, "UserFilter"));
  assert.equal(rows.level.ok, true);
  assert.equal(rows.iehomepage.ok, false);
  assert.equal(rows.iehomepage.fix, true);
  for (const type of ["connection", "dns", "url"]) assert.equal(rows[type].ok, true, type);
  assert.equal(rows.cache.ok, true);
  await page.screenshot({ path: join(out, "browser-full-check.png") });
});

test("the home-page repair clicked on the page removes the lock", async () => {
  assert.ok(valueExists(homepage, "Homepage"));
  await page.click("#iehomepage_fix");
  await waitInPage(page, () => check_info.find((c) => c.type === "iehomepage").status === true, null,
                             { timeout: 30000 });
  assert.equal(valueExists(homepage, "Homepage"), false);
});

test("a site mapped to another zone fails the trust row; Wine's zone manager cannot move it", async () => {
  const answer = await page.evaluate(() => new Promise((resolve) =>
    asyncallc((text) => resolve(JSON.parse(text)), "do_check", "trust")));
  assert.deepEqual(answer, { type: "trust", result: true });  // the configured site is still trusted
  addDword(trustedSite, "*", 4);  // now in Restricted sites
  const after = await page.evaluate(() => new Promise((resolve) =>
    asyncallc((text) => resolve(JSON.parse(text)), "do_check", "trust")));
  // In Restricted sites now; "trust" repairs during the check, but Wine's zone mapping is a stub.
  assert.deepEqual(after, { type: "trust", result: false });
});

test("the cache button shows the completion box in the page, answered from the keyboard", async () => {
  await page.click("#cache_fix");
  // A box of the queued repair: the page's own dialog, with the desktop box's texts and its one button.
  const box = await pageBox(page, "Clean completed", { timeout: 60000 });
  assert.equal(box.heading, "Completed");
  assert.equal(box.text, "Clean completed");
  assert.deepEqual(box.buttons, ["OK"]);
  assert.equal(box.focused, "OK");
  await page.keyboard.press("Enter");
  await waitInPage(page, () => !document.querySelector(".host_box"));
  await waitInPage(page, () => document.getElementById("check_text").textContent === "Cache cleared", null,
                   { timeout: 30000 });
  assert.equal((await checks()).cache.ok, true);
});
