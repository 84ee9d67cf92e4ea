// The real program under Wine with its own page in Chromium: its USB watcher
// window, found by its title, makes the page rescan on a device change; the
// key commands answer through the page host. Wine has no USB host
// controllers: no key is ever attached.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const addressFile = join(out, "usbkey-address.txt");
const configFile = join(out, "usbkey-config.xml");
let run, browser, page;

function sendDeviceChanges(count) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, join(bin, "SendDeviceChange.exe"), String(count)],
                           { encoding: "utf8", timeout: 60000 });
  assert.equal(result.status, 0, `SendDeviceChange: ${result.stderr}`);
}

before(async () => {
  mkdirSync(out, { recursive: true });
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
</checkitems>`);
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser",
      UiLaunchBrowser: 0,
      UiAddressFile: windowsPath(addressFile),
      ConfigUrl: windowsPath(configFile),
      CloseToTray: 1,
    },
    addressFile,
  });
  ({ browser, page } = await openPage(run.url));
  // The startup's full check has ended; from here on the page's calls from the
  // host are written down, and then run as the page has them.
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 1 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 60000 });
  await page.evaluate(() => {
    window.record = [];
    const wrap = (name, line) => {
      const original = window[name];
      window[name] = function () { record.push(line(...arguments)); return original.apply(this, arguments); };
    };
    wrap("isAnyKeyConnect", () => "isAnyKeyConnect");
    wrap("setKeyInfo", (index, name, value) => `setKeyInfo ${index} ${name} ${value}`);
    wrap("getKeyInfo", (index, name) => `getKeyInfo ${index} ${name}`);
    wrap("is_can_Open_update", () => "is_can_Open_update");
  });
});

after(async () => {
  await browser?.close();
  await run?.stop();
});

test("a burst of device changes sent to the watcher window makes the page rescan once", async () => {
  await page.evaluate(() => { record.length = 0; });
  sendDeviceChanges(5);
  await waitInPage(page, () => record.includes("isAnyKeyConnect"), null, { timeout: 10000 });
  // Well past the quiet time: still one rescan for the burst, whose
  // detections (one per key family) found nothing; then the page itself
  // weighs the certificate update again.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const rescan = ["isAnyKeyConnect", "setKeyInfo 0 selected 0", "setKeyInfo 1 selected 0", "is_can_Open_update"];
  assert.deepEqual(await page.evaluate(() => record.slice()), rescan);
  assert.equal(await page.evaluate(() => document.getElementById("uk_info_status").textContent), "U-Key not inserted");

  await page.evaluate(() => { record.length = 0; });
  sendDeviceChanges(1);
  await waitInPage(page, () => record.length === 4, null, { timeout: 10000 });
  assert.deepEqual(await page.evaluate(() => record.slice()), rescan);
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
