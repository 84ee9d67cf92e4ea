// The real program under Wine: its USB watcher window, found by its title,
// makes the page rescan on a device change; the key commands answer through
// the page host. Wine has no USB host controllers: no key is ever attached.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const addressFile = join(out, "usbkey-address.txt");
let run, browser, page;

function sendDeviceChanges(count) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, join(bin, "SendDeviceChange.exe"), String(count)],
                           { encoding: "utf8", timeout: 60000 });
  assert.equal(result.status, 0, `SendDeviceChange: ${result.stderr}`);
}

before(async () => {
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser",
      UiLaunchBrowser: 0,
      UiAddressFile: windowsPath(addressFile),
      UiTestPage: windowsPath(join(root, "tests", "e2e", "pages", "usbkey-test.html")),
      ConfigUrl: windowsPath(join(out, "usbkey-no-config.xml")),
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

test("a burst of device changes sent to the watcher window makes the page rescan once", async () => {
  await page.evaluate(() => { record.length = 0; });
  sendDeviceChanges(5);
  await waitInPage(page, () => record.includes("isAnyKeyConnect"), null, { timeout: 10000 });
  // Well past the quiet time: still one rescan for the burst.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await page.evaluate(() => record.slice()), ["isAnyKeyConnect"]);

  sendDeviceChanges(1);
  await waitInPage(page, () => record.length === 2, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => record.slice()), ["isAnyKeyConnect", "isAnyKeyConnect"]);
});

test("is_key_connect finds no key under Wine and marks the entry unselected", async () => {
  const result = await page.evaluate(() => {
    record.length = 0;
    const answer = window.external.callc("is_key_connect", "0x096E0713", 0);
    return { answer, calls: record.slice() };
  });
  assert.deepEqual(result, { answer: false, calls: ["setKeyInfo 0 selected 0"] });
});

test("Get_SM_info without the vendor's provider answers the empty text", async () => {
  const answers = await page.evaluate(() => [
    window.external.callc("Get_SM_info", "EnterSafe Interpass3000 CSP for CLBank V1.0"),
    window.external.callc("Get_SM_info", 5),
  ]);
  assert.deepEqual(answers, ["", undefined]);
});
