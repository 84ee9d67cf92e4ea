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
  // "Repair all": the checks it can repair, then every item not installed.
  await page.click("#id_do_fix_all");
  await waitInPage(page, () => item_info[0].status === 0 && document.getElementById("check_text").textContent ===
    texts.fix_done, null, { timeout: 120000 });
  assert.deepEqual(await itemRow(), { status: 0, text: "Installed" });
  assert.ok(keyExists(registration));
});
