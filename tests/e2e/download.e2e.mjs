// A download that stalls, seen and ended from the page: the real program
// under Wine fetches an installer from the local test server, which sends
// half of it and then nothing. The page's progress line says how long no data
// has come, counting up; the page's cancel (from the keyboard) ends the
// installation, which is reported as cancelled, with no file left behind.
// "Fix all" cancelled during its first installation starts nothing after it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { out, ownAssistant, waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const configFile = join(out, "download-config.xml");
const fixAllConfigFile = join(out, "download-fixall-config.xml");
const pictures = join(out, "download");
mkdirSync(pictures, { recursive: true });
let ports;

// Items whose installers stall after half of their bytes (the server holds
// the connection 30 s); each installer has a path of its own.
const clsid = (n) => `{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6B0${n}}`;
const item = (n, flag, name, nameEn) => `<item name="${name}" name_en="${nameEn}" type="plugin" flag="${flag}">
    <detect dtype="clsid" version="&gt;=2.0">${clsid(n)}</detect>
    <installer sha1="${"0".repeat(40)}" command="&quot;%1&quot; install ${clsid(n)}">http://127.0.0.1:${ports.http[0]}/stalling-${n}/200000.stall30</installer>
  </item>`;
function writeConfig(file, items) {
  writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  ${items.join("\n  ")}
</checkitems>`);
}
const requested = async (n) => {
  const log = await (await fetch(`http://127.0.0.1:${ports.control}/log`)).json();
  return log.requests.filter((request) => request.path.startsWith(`/stalling-${n}/`)).length;
};

let assistant, fixAllAssistant;
before(() => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  writeConfig(configFile, [item(1, "antiphishing", "防钓鱼控件", "Anti-phishing control")]);
  writeConfig(fixAllConfigFile, [item(1, "antiphishing", "防钓鱼控件", "Anti-phishing control"),
    item(2, "safe", "安全控件", "Security control")]);
  assistant = ownAssistant("download", configFile, 1);
  fixAllAssistant = ownAssistant("download-fixall", fixAllConfigFile, 2);
});
after(async () => {
  await assistant?.close();
  await fixAllAssistant?.close();
});

const line = (page) => page.evaluate(() => document.getElementById("check_text").textContent);
const cancelShown = (page) => page.evaluate(() => {
  const button = document.getElementById("id_cancel_install");
  return !/\bhidden\b/.test(button.className) && button.offsetWidth > 0;
});
// The seconds the progress line says no data has come for, or null.
const waitedSeconds = (page) => page.evaluate(() => {
  const pattern = new RegExp(texts.no_data.replace(/[()（）]/g, "\\$&").replace("{seconds}", "(\\d+)"));
  const found = pattern.exec(document.getElementById("check_text").textContent);
  return found ? Number(found[1]) : null;
});
function downloadFolderFiles(name = "download") {
  const folder = join(out, `${name}-app`, "Download");
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.includes("stall")) : [];
}

// Waits until the line has counted up to `seconds`; the values it showed, in order.
async function countedUpTo(page, seconds) {
  const seen = [];
  const started = Date.now();
  while (!(seen.length && seen[seen.length - 1] >= seconds)) {
    const value = await waitedSeconds(page);
    if (value !== null && seen[seen.length - 1] !== value) seen.push(value);
    if (Date.now() - started > 30000) throw new Error(`the line never counted up to ${seconds}: ${seen}`);
    await sleep(100);
  }
  return seen;
}

const expected = {
  cn: { locale: "zh_CN.UTF-8", waiting: (name, n) => `正在下载${name}（${n}秒未收到数据）`, cancelled: "安装已取消",
        button: "取消安装" },
  tr: { locale: "zh_TW.UTF-8", waiting: (name, n) => `正在下載${name}（${n}秒未收到資料）`, cancelled: "安裝已取消",
        button: "取消安裝" },
  en: { locale: "en_US.UTF-8", waiting: (name, n) => `Downloading ${name} (no data for ${n} s)`,
        cancelled: "installation cancelled", button: "Cancel installation" },
};

for (const [code, texts] of Object.entries(expected)) {
  test(`${code}: a stalled download says for how long no data came, and the page's cancel ends it as cancelled`,
    async () => {
      const { page } = await assistant.open({ locale: texts.locale });
      const name = await page.evaluate(() => item_info[0].name);
      assert.equal(await page.evaluate(() => item_info[0].status), 3);
      assert.equal(await cancelShown(page), false, "no cancel before a download runs");
      await page.click("#antiphishing_fix");

      const seen = await countedUpTo(page, 3);
      for (let i = 1; i < seen.length; i++) assert.ok(seen[i] > seen[i - 1], `counting up: ${seen}`);
      assert.ok(seen[0] <= 2, `from the first seconds: ${seen}`);
      const shown = await waitedSeconds(page);
      assert.equal(await line(page), texts.waiting(name, shown));
      assert.equal(await cancelShown(page), true);
      assert.equal(await page.evaluate(() => document.getElementById("id_cancel_install").textContent), texts.button);
      await page.screenshot({ path: join(pictures, `download-waiting-${code}.png`) });

      // From the keyboard: the button takes the focus and Enter presses it.
      await page.focus("#id_cancel_install");
      const pressed = Date.now();
      await page.keyboard.press("Enter");
      const cancelled = `${name} ${texts.cancelled}`;
      await waitInPage(page, (text) => document.getElementById("check_text").textContent === text, cancelled,
        { timeout: 10000 });
      const seconds = (Date.now() - pressed) / 1000;
      console.log(`${code}: the cancelled installation was reported after ${seconds.toFixed(1)} s`);
      assert.ok(seconds < 8, "the server would hold the rest for 30 s");
      assert.equal(await page.evaluate(() => installing), false);
      assert.doesNotMatch(await page.evaluate(() => document.getElementById("check_text").className), /\bbad\b/,
        "cancelled is not shown as failed");
      assert.equal(await page.evaluate(() => item_info[0].status), 3);
      assert.equal(await cancelShown(page), false);
      assert.equal(await page.evaluate(() => document.getElementById("progressbar").style.width), "0px");
      // The focus left the vanished button for a neutral control, never a removal.
      assert.equal(await page.evaluate(() => document.activeElement.id), "id_do_check_all");
      assert.deepEqual(downloadFolderFiles(), [], "no partial file is left");
      await page.screenshot({ path: join(pictures, `download-cancelled-${code}.png`) });
    });
}

test("Fix all: the cancel ends the installation running and starts nothing queued after it", async () => {
  await assistant.close();
  const reset = await fetch(`http://127.0.0.1:${ports.control}/reset`);
  assert.equal(reset.status, 200);
  const { page } = await fixAllAssistant.open({ locale: "en_US.UTF-8" });
  assert.deepEqual(await page.evaluate(() => item_info.map((entry) => entry.status)), [3, 3]);
  // Only the items are to repair: the check rows are set good by the page's own answer function.
  await page.evaluate(() => {
    for (const check of check_info) on_check_answer(`{ "type" : "${check.type}", "result" : true}`);
  });
  await page.click("#id_do_fix_all");
  await countedUpTo(page, 2);
  await page.click("#id_cancel_install");
  await waitInPage(page, () => !fixing, null, { timeout: 15000 });
  assert.equal(await line(page), "Anti-phishing control installation cancelled");
  // Nothing more starts: the second item's installer is never asked for.
  await sleep(3000);
  assert.equal(await page.evaluate(() => installing), false);
  assert.equal(await requested(1), 1);
  assert.equal(await requested(2), 0);
  assert.deepEqual(await page.evaluate(() => item_info.map((entry) => entry.status)), [3, 3]);
  assert.deepEqual(downloadFolderFiles("download-fixall"), []);
});
