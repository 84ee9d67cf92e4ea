// The folder the assistant is started from is the user's: a program planted
// there under the name of a system program never runs. Here the assistant
// starts with a current folder holding "msiexec.exe" (a stand-in that records
// its starts), and the page removes an item whose uninstall registration is
// the standard "MsiExec.exe /X{...}": the system's msiexec runs (and finds no
// such product), the planted one does not.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, startProgram, waitInPage, wineState, windowsPath } from "./harness.mjs";

const addressFile = join(out, "startfolder-address.txt");
const appFolder = join(out, "startfolder-app");
const userFolder = join(out, "startfolder-user");
const configFile = join(out, "startfolder-config.xml");
const planted = join(userFolder, "msiexec.exe");
const registration = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineStartFolderE2E";
const detected = "HKCU\\Software\\Selvarine\\StartFolderE2E";

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(process.env.SELVARINE_ROOT, "scripts", "wine-run"), [wineState, ...args],
    { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}

let run, browser, page;

before(async () => {
  rmSync(userFolder, { recursive: true, force: true });
  mkdirSync(userFolder, { recursive: true });
  mkdirSync(appFolder, { recursive: true });
  copyFileSync(join(bin, "StandIn.exe"), planted);
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(appFolder, "ChenglanAssistant.exe"));
  wine(["reg", "add", registration, "/v", "UninstallString", "/t", "REG_SZ", "/d",
        "MsiExec.exe /X{12345678-1234-1234-1234-123456789012}", "/f"]);
  wine(["reg", "add", detected, "/v", "Installed", "/t", "REG_DWORD", "/d", "1", "/f"]);
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="防钓鱼控件" name_en="Anti-phishing control" type="plugin" flag="antiphishing">
    <detect dtype="registry" type="reg_dword" name="Installed" value="1">${detected}</detect>
    <uninstaller type="regid">SelvarineStartFolderE2E</uninstaller>
  </item>
</checkitems>`);
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: windowsPath(configFile), CloseToTray: 1, TraceCommands: 1,
    },
    addressFile,
    folder: appFolder,
    cwd: userFolder,
  });
  ({ browser, page } = await openPage(run.url));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 1 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
});

after(async () => {
  await browser?.close();
  await run?.stop();
  wine(["reg", "delete", registration, "/f"], { mayFail: true });
  wine(["reg", "delete", detected, "/f"], { mayFail: true });
});

test("the page's removal never runs the msiexec.exe planted in the starting folder", async () => {
  assert.equal(await page.evaluate(() => item_info[0].status), 0, "the item shows as installed");
  await page.click("#antiphishing_uninstall");
  // The removal's answer and the check after it: the item is still there, as
  // the registration's uninstaller was the system's msiexec, which knows no
  // such product (the planted one would have ended with 0 as well).
  await waitInPage(page, () => document.getElementById("check_text").textContent ===
    item_line(item_info[0].name, "do_uninstall", false), null, { timeout: 90000 });
  assert.equal(await page.evaluate(() => item_info[0].status), 0);
  assert.equal(existsSync(`${planted}.record`), false, "the planted msiexec.exe ran");
});
