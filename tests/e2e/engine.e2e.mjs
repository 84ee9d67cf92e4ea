// The check engine through the page: the real program under Wine loads a
// bank's configuration from the local test server (a registry group and items
// detected by their controls), the page's full check shows the real answers
// and the summary follows them, and repairs clicked on the page change the
// prefix's registry until the rows turn good.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const addressFile = join(out, "engine-address.txt");
const appFolder = join(out, "engine-app");
const settingsKey = "HKCU\\Software\\Selvarine\\EngineE2E";
const controls = {
  security: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A71}",  // registered by the stand-in DLL
  signing: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A72}",   // registered by it too, then disabled
  missing: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A7F}",   // never registered
};
const addonSettings = (clsid) => `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\${clsid}`;

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(process.env.SELVARINE_ROOT, "scripts", "wine-run"), [wineState, ...args],
    { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}
function queryValue(key, name) {
  const result = wine(["reg", "query", key, "/v", name], { mayFail: true });
  if (result.status !== 0) return null;
  const line = result.stdout.split(/\r?\n/).find((l) => l.trim().startsWith(name));
  return line ? line.trim().split(/\s+/).slice(2).join(" ") : null;
}
const keyExists = (key) => wine(["reg", "query", key], { mayFail: true }).status === 0;

// The bank's configuration, as its server would send it.
const config = `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <config type="registry">
    <entry type="reg_dword" name="ScriptEnabled" value="1">${settingsKey}</entry>
    <entry type="reg_dword" name="SecureProtocols" mask="2048" value="2048">${settingsKey}</entry>
    <entry type="reg_sz" name="BankHome" value="https://localhost/">${settingsKey}</entry>
  </config>
  <item name="安全控件" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="clsid" version="&gt;=6.0">${controls.security}</detect>
  </item>
  <item name="签名控件" name_en="Signing control" type="plugin" flag="sign">
    <detect dtype="clsid" version="&gt;=7.0">${controls.security}</detect>
  </item>
  <item name="证书更新控件" name_en="Certificate update control" type="plugin" flag="cert_update">
    <detect dtype="clsid">${controls.signing}</detect>
  </item>
  <item name="防钓鱼控件" name_en="Anti-phishing control" type="plugin" flag="antiphishing">
    <detect dtype="clsid">${controls.missing}</detect>
  </item>
</checkitems>`;

let run, browser, page, dll;

before(async () => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  mkdirSync(join(serverState, "root", "engine-e2e"), { recursive: true });
  writeFileSync(join(serverState, "root", "engine-e2e", "config.xml"), config);

  // The prefix: the stand-in controls registered, one of them disabled in the
  // browser's add-on settings, the bank's registry values partly set.
  mkdirSync(appFolder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(appFolder, "ChenglanAssistant.exe"));
  copyFileSync(join(bin, "TestControl.dll"), join(appFolder, "TestControl.dll"));
  dll = windowsPath(join(appFolder, "TestControl.dll"));
  wine(["regsvr32", "/s", dll]);
  wine(["reg", "delete", settingsKey, "/f"], { mayFail: true });
  wine(["reg", "add", settingsKey, "/v", "ScriptEnabled", "/t", "REG_DWORD", "/d", "1", "/f"]);
  wine(["reg", "add", settingsKey, "/v", "SecureProtocols", "/t", "REG_DWORD", "/d", "160", "/f"]);
  wine(["reg", "add", settingsKey, "/v", "BankHome", "/t", "REG_SZ", "/d", "https://localhost/", "/f"]);
  wine(["reg", "add", addonSettings(controls.signing), "/v", "Flags", "/t", "REG_DWORD", "/d", "1", "/f"]);

  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: `http://127.0.0.1:${ports.http[0]}/files/engine-e2e/config.xml`, CloseToTray: 1,
    },
    addressFile,
    folder: appFolder,
  });
  ({ browser, page } = await openPage(run.url));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 4 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
});

after(async () => {
  await browser?.close();
  await run?.stop();
  if (dll) wine(["regsvr32", "/s", "/u", dll], { mayFail: true });
  wine(["reg", "delete", settingsKey, "/f"], { mayFail: true });
  wine(["reg", "delete", addonSettings(controls.signing), "/f"], { mayFail: true });
});

const rows = () => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const shown = (id) => !document.getElementById(id).classList.contains("hidden");
  return {
    registry: { status: check_info[0].status, text: text("registry_status"), repair: shown("registry_fix") },
    items: item_info.map((item) => ({ flag: item.flag, status: item.status, text: text(item.flag + "_status") })),
    checks: check_info.map((c) => [c.type, c.status]),
    summary: text("check_result"),
    pass: texts.pass,
    fail: texts.fail,
  };
});

// The page's rule, applied to what the rows show (no key item here).
function expectedSummary(state) {
  const passes = state.checks.every(([, ok]) => ok) && state.items.every((item) => item.status === 0);
  return passes ? state.pass : state.fail;
}

test("the full check shows the real registry answer and the items' states", async () => {
  const state = await rows();
  // SecureProtocols lacks bit 11: the registry check fails and offers its repair.
  assert.deepEqual(state.registry, { status: false, text: "Changed", repair: true });
  assert.deepEqual(state.items, [
    { flag: "safe", status: 0, text: "Installed" },
    { flag: "sign", status: 2, text: "Upgrade available" },
    { flag: "cert_update", status: 1, text: "Disabled" },
    { flag: "antiphishing", status: 3, text: "Not installed" },
  ]);
  // Checks whose routines belong to later work, and "cache" (always shown good).
  const checks = Object.fromEntries(state.checks);
  assert.equal(checks.cache, true);
  for (const type of ["host", "cfca", "iehomepage", "compatibility", "trust", "url", "dns"])
    assert.equal(checks[type], false, type);
  // A fresh prefix's zones are at their recommended levels.
  assert.equal(checks.level, true);
  assert.equal(state.summary, expectedSummary(state));
  assert.equal(state.summary, state.fail);
  await page.screenshot({ path: join(out, "engine-full-check.png") });
});

// Another program of the user made the repair lock first (here on its
// machine-wide name: Wine has no private namespaces): the repair clicked on
// the page does not run and the status line says why at once.
test("a repair whose lock another program holds is not run and the status line says why", async () => {
  const ready = join(out, "engine-lock-holder.ready");
  rmSync(ready, { force: true });
  const holder = spawn(join(root, "scripts", "wine-run"),
    [wineState, join(bin, "MutexHolder.exe"), "Global\\Selvarine.ChenglanAssistant.Repair", "user", windowsPath(ready)],
    { detached: true, stdio: "ignore" });
  try {
    for (let waited = 0; !existsSync(ready); waited += 100) {
      assert.ok(waited < 30000, "the holder program did not take the lock");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const clicked = Date.now();
    await page.click("#registry_fix");
    // The line the repair ends with: why it did not run, or its outcome.
    const line = await waitInPage(page, () => {
      const text = document.getElementById("check_text").textContent;
      const registry = find_check("registry");
      return [texts.repair_blocked, repair_line(registry, "done"), repair_line(registry, "failed")].includes(text)
        ? text : null;
    }, null, { timeout: 10000 });
    assert.ok(Date.now() - clicked < 10000);
    assert.equal(line, "Another program is blocking the assistant's repairs. Restart the computer and try again");
    assert.equal(await page.evaluate(() => document.getElementById("check_text").className.indexOf("bad") >= 0), true);
    assert.equal(queryValue(settingsKey, "SecureProtocols"), "0xa0", "nothing was repaired");
    assert.equal((await rows()).registry.status, false);
    await page.screenshot({ path: join(out, "engine-repair-lock-blocked.png") });
  } finally {
    try { process.kill(-holder.pid, "SIGKILL"); } catch { /* already gone */ }
    await new Promise((resolve) => { if (holder.exitCode !== null) resolve(); else holder.on("exit", resolve); });
  }
});

test("a registry repair clicked on the page writes the prefix and the row turns good", async () => {
  assert.equal(queryValue(settingsKey, "SecureProtocols"), "0xa0");
  await page.click("#registry_fix");
  await waitInPage(page, () => check_info[0].status === true, null, { timeout: 30000 });
  // Bit 11 set, the others kept.
  assert.equal(queryValue(settingsKey, "SecureProtocols"), "0x8a0");
  const state = await rows();
  assert.deepEqual(state.registry, { status: true, text: "OK", repair: false });
  assert.equal(state.summary, expectedSummary(state));
  assert.equal(await page.evaluate(() => document.getElementById("check_text").textContent), "Registry repaired");

  // The next full check keeps it good.
  await page.evaluate(() => new Promise((resolve) => do_check_all(resolve)));
  assert.equal((await rows()).registry.status, true);
});

test("repairing a disabled control re-enables it", async () => {
  assert.ok(keyExists(addonSettings(controls.signing)));
  await page.click("#cert_update_fix");
  await waitInPage(page, () => item_info[2].status === 0, null, { timeout: 30000 });
  assert.equal(keyExists(addonSettings(controls.signing)), false);
  const state = await rows();
  assert.deepEqual(state.items[2], { flag: "cert_update", status: 0, text: "Installed" });
  assert.equal(state.summary, expectedSummary(state));
});

test("answers parse whatever the type text holds", async () => {
  const answers = await page.evaluate(() => Promise.all(['reg"istry\\', "x".repeat(400)].map((type) =>
    new Promise((resolve) => asyncallc((text) => resolve([text.length, JSON.parse(text)]), "do_check", type)))));
  assert.deepEqual(answers[0][1], { type: 'reg"istry\\', result: false });
  assert.ok(answers[1][0] <= 255);
  assert.equal(answers[1][1].type, "x".repeat(223));
});
