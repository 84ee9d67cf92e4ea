// Installing and removing an item through the page: the real program under
// Wine loads a configuration whose control is missing and whose installer, a
// stand-in of ours pinned by its SHA-1, comes from the local test server. The
// page's repair downloads and runs it with the progress bar following, and
// the row turns "installed"; the page's removal runs its uninstall registration.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const addressFile = join(out, "install-address.txt");
const appFolder = join(out, "install-app");
const clsid = "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A7E}";
const registration = `HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineDemo${clsid}`;

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(process.env.SELVARINE_ROOT, "scripts", "wine-run"), [wineState, ...args],
    { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}
const keyExists = (key) => wine(["reg", "query", key], { mayFail: true }).status === 0;
function removeControl() {
  wine(["reg", "delete", `HKLM\\Software\\Classes\\CLSID\\${clsid}`, "/f"], { mayFail: true });
  wine(["reg", "delete", registration, "/f"], { mayFail: true });
}

let run, browser, page;

before(async () => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  const served = join(serverState, "root", "install-e2e");
  mkdirSync(served, { recursive: true });
  copyFileSync(join(bin, "TestInstaller.exe"), join(served, "ControlSetup.exe"));
  const sha1 = createHash("sha1").update(readFileSync(join(served, "ControlSetup.exe"))).digest("hex");
  writeFileSync(join(served, "config.xml"), `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="防钓鱼控件" name_en="Anti-phishing control" type="plugin" flag="antiphishing">
    <detect dtype="clsid" version="&gt;=2.0">${clsid}</detect>
    <installer sha1="${sha1.toUpperCase()}" command="&quot;%1&quot; install ${clsid}">ControlSetup.exe</installer>
    <uninstaller type="regid">SelvarineDemo${clsid}</uninstaller>
  </item>
</checkitems>`);
  removeControl();
  mkdirSync(appFolder, { recursive: true });
  // No copy of an earlier run to reuse: this one downloads.
  rmSync(join(appFolder, "Download"), { recursive: true, force: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(appFolder, "ChenglanAssistant.exe"));
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: `http://127.0.0.1:${ports.http[0]}/files/install-e2e/config.xml`, CloseToTray: 1,
    },
    addressFile,
    folder: appFolder,
  });
  ({ browser, page } = await openPage(run.url));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 1 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
  // The progress bar's widths, as the host's setProgress calls set them.
  await page.evaluate(() => {
    window.barWidths = [];
    const bar = document.getElementById("progressbar");
    new MutationObserver(() => barWidths.push(bar.style.width)).observe(bar, { attributes: true });
  });
});

after(async () => {
  await browser?.close();
  await run?.stop();
  removeControl();
});

const itemRow = () => page.evaluate(() => ({
  status: item_info[0].status,
  text: document.getElementById("antiphishing_status").textContent,
}));

test("the page's repair installs the missing control with the progress bar following", async () => {
  assert.deepEqual(await itemRow(), { status: 3, text: "Not installed" });
  await page.click("#antiphishing_fix");
  await waitInPage(page, () => item_info[0].status === 0, null, { timeout: 90000 });
  assert.deepEqual(await itemRow(), { status: 0, text: "Installed" });
  assert.ok(keyExists(registration));
  // The bar moved with the download and ended full.
  const widths = await page.evaluate(() => barWidths);
  assert.ok(widths.length > 0, "the bar moved");
  assert.equal(widths[widths.length - 1], "324px");
  assert.match(await page.evaluate(() => document.getElementById("check_text").textContent), /Anti-phishing/);
  await page.screenshot({ path: join(out, "install-installed.png") });
});

test("the page's removal runs the control's uninstall registration", async () => {
  await page.click("#antiphishing_uninstall");
  await waitInPage(page, () => item_info[0].status === 3, null, { timeout: 90000 });
  assert.deepEqual(await itemRow(), { status: 3, text: "Not installed" });
  assert.equal(keyExists(registration), false);
});

test("the page's one-click repair installs the missing control again", async () => {
  assert.deepEqual(await itemRow(), { status: 3, text: "Not installed" });
  // This configuration has no group for the checks: their repairs fail.
  const badChecks = () => page.evaluate(() => check_info.filter((c) => c.opr && !c.status).length);
  const failing = await badChecks();
  assert.ok(failing > 0);
  // "Repair all": the checks it can repair, then every item not installed.
  await page.click("#id_do_fix_all");
  await waitInPage(page, () => !fixing, null, { timeout: 120000 });
  assert.deepEqual(await itemRow(), { status: 0, text: "Installed" });
  assert.ok(keyExists(registration));
  assert.equal(await badChecks(), failing);
  assert.equal(await page.evaluate(() => document.getElementById("check_text").textContent),
    `Repair incomplete: ${failing} of ${failing + 1} steps failed`);
});

// The status line after "Fix all" says how its steps went, as the engine
// answered them. Each case is a configuration of two items, loaded afresh and
// checked; then the check rows are set good through the page's own answer
// function, so that the steps of "Fix all" are the items' (the checks'
// repairs in this shared prefix are other suites' business).
// Two items of a configuration loaded afresh and checked: the anti-phishing
// control by its class, the other by a registry value that the detect entry's
// repair can write.
const valueKey = "HKLM\\SOFTWARE\\Selvarine\\InstallE2E";
const control = (installer) => `<item name="防钓鱼控件" name_en="Anti-phishing control" type="plugin" flag="antiphishing">
    <detect dtype="clsid" version="&gt;=2.0">${clsid}</detect>${installer}
    <uninstaller type="regid">SelvarineDemo${clsid}</uninstaller>
  </item>`;
const valued = (installer) => `<item name="安全控件" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="registry" type="reg_sz" name="Installed" value="yes">${valueKey}</detect>${installer}
  </item>`;
const installer = (name, digest) =>
  `<installer sha1="${digest}" command="&quot;%1&quot; install ${clsid}">${name}</installer>`;
const servedSha1 = () =>
  createHash("sha1").update(readFileSync(join(serverState, "root", "install-e2e", "ControlSetup.exe"))).digest("hex");
async function loadItems(items) {
  writeFileSync(join(serverState, "root", "install-e2e", "config.xml"), `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  ${items.join("\n  ")}
</checkitems>`);
  await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
  await page.evaluate(() => new Promise((resolve) => do_check_all(resolve)));
  return page.evaluate(() => item_info.map((item) => item.status));
}

test("the status line after Fix all: every step good, one failed, all failed", async () => {
  const sha1 = servedSha1();
  const wrong = "0".repeat(40);
  const cases = [
    { what: "every step good", items: [control(installer("ControlSetup.exe", sha1)), valued("")],
      line: "Repair complete", kind: "ok", states: [0, 0], value: true },
    { what: "one step failed", items: [control(installer("ControlSetup.exe", sha1)), valued(installer("ControlSetup.exe", wrong))],
      line: "Repair incomplete: 1 of 2 steps failed", kind: "bad", states: [0, 3], value: false },
    { what: "all failed", items: [control(installer("NoSuchSetup.exe", sha1)), valued(installer("ControlSetup.exe", wrong))],
      line: "Repair incomplete: 2 of 2 steps failed", kind: "bad", states: [3, 3], value: false },
  ];
  for (const c of cases) {
    removeControl();
    wine(["reg", "delete", valueKey, "/f"], { mayFail: true });
    assert.deepEqual(await loadItems(c.items), [3, 3], c.what);
    await page.evaluate(() => {
      for (const check of check_info) on_check_answer(`{ "type" : "${check.type}", "result" : true}`);
    });
    await page.click("#id_do_fix_all");
    await waitInPage(page, () => !fixing, null, { timeout: 120000 });
    const seen = await page.evaluate(() => ({
      line: document.getElementById("check_text").textContent,
      kind: document.getElementById("check_text").className,
      states: item_info.map((item) => item.status),
    }));
    assert.equal(seen.line, c.line, c.what);
    assert.match(seen.kind, new RegExp(`\\b${c.kind}\\b`), c.what);
    assert.deepEqual(seen.states, c.states, c.what);
    assert.equal(wine(["reg", "query", valueKey, "/v", "Installed"], { mayFail: true }).status === 0, c.value, c.what);
  }
  wine(["reg", "delete", valueKey, "/f"], { mayFail: true });
  // The failure line in the page's three languages.
  const lines = await page.evaluate(() => {
    const shown = texts;
    const all = {};
    for (const code of ["cn", "tr", "en"]) {
      texts = texts_all[code];
      all[code] = fix_all_text(1, 3);
    }
    texts = shown;
    return all;
  });
  assert.deepEqual(lines, {
    cn: "修复未完成：1项失败（共3项）", tr: "修復未完成：1項失敗（共3項）", en: "Repair incomplete: 1 of 3 steps failed",
  });
});

test("after an installation or a removal from the keyboard the focus stays on the row, never on another's removal",
  async () => {
    removeControl();
    wine(["reg", "add", valueKey, "/v", "Installed", "/t", "REG_SZ", "/d", "yes", "/f"]);
    // The next row is installed: its removal button shows.
    assert.deepEqual(await loadItems([control(installer("ControlSetup.exe", servedSha1())), valued("")]), [3, 0]);
    const focused = () => page.evaluate(() => document.activeElement.id);
    const line = (text) => waitInPage(page, (wanted) => document.getElementById("check_text").textContent === wanted,
      text, { timeout: 90000 });
    await page.focus("#antiphishing_fix");
    await page.keyboard.press("Enter");
    await line("Anti-phishing control installed");
    // Its own new button removes: the focus goes to the full check's button.
    assert.equal(await focused(), "id_do_check_all");
    await page.focus("#antiphishing_uninstall");
    await page.keyboard.press("Enter");
    await line("Anti-phishing control uninstalled");
    assert.equal(await focused(), "antiphishing_fix");
    await page.screenshot({ path: join(out, "install-focus-after-removal.png") });
    wine(["reg", "delete", valueKey, "/f"], { mayFail: true });
  });
