// A failed repair or installation says why, in Chromium through the browser
// host against the real program under Wine: the hosts file made read-only
// before its repair, an installer the local server refuses with a status or
// serves with the wrong digest. The page shows the failure's cause on a line
// under the status line, in its language; the console tool's JSON names the
// same cause in the repair's detail.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, out, ownAssistant, root, waitInPage, wineState, windowsPath } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const pictures = join(out, "causes");
mkdirSync(pictures, { recursive: true });
const configFile = join(out, "causes-config.xml");
const mapped = "causes-e2e.chenglan.example";
const hosts = "C:\\windows\\system32\\drivers\\etc\\hosts";
const clsid = "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A9C}";

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, ...args], { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}
// The prefix's hosts file, as a Windows program reads and writes it.
const hostsOnDisk = () => join(process.env.SELVARINE_WINE_STATE, "prefix32", "drive_c", "windows", "system32",
  "drivers", "etc", "hosts");
let savedHosts = null;

// Two items whose installers fail, and the hosts check of one mapped name.
function writeConfig(http) {
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="防钓鱼控件" name_tr="防釣魚控件" name_en="Anti-phishing control" type="plugin" flag="antiphishing">
    <detect dtype="clsid">${clsid}</detect>
    <installer command="&quot;%1&quot; install ${clsid}">${http}/status/503</installer>
  </item>
  <item name="安全控件" name_tr="安全控件" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="clsid">${clsid}</detect>
    <installer sha1="${"0".repeat(40)}" command="&quot;%1&quot; install ${clsid}">${http}/files/causes-e2e/Setup.exe</installer>
  </item>
  <config type="host"><entry>${mapped}</entry></config>
</checkitems>`);
}

const assistant = ownAssistant("causes", configFile, 2);

before(() => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  const served = join(serverState, "root", "causes-e2e");
  mkdirSync(served, { recursive: true });
  copyFileSync(join(bin, "TestInstaller.exe"), join(served, "Setup.exe"));
  writeConfig(`http://127.0.0.1:${ports.http[0]}`);
  savedHosts = readFileSync(hostsOnDisk());
});

after(async () => {
  await assistant.close();
  wine(["attrib", "-r", hosts], { mayFail: true });
  if (savedHosts) writeFileSync(hostsOnDisk(), savedHosts);
});

// The hosts file maps the bank's name, and is read-only.
function readOnlyHosts() {
  wine(["attrib", "-r", hosts], { mayFail: true });
  writeFileSync(hostsOnDisk(), `127.0.0.1 ${mapped}\r\n`);
  wine(["attrib", "+r", hosts]);
}

const lines = (page) => page.evaluate(() => ({
  status: document.getElementById("check_text").textContent,
  cause: document.getElementById("check_cause").textContent,
  causeClass: document.getElementById("check_cause").className,
}));
// Clicks a row's button as the customer does and waits for the step's last
// status line: the row's name in it, no longer busy.
async function afterRepair(page, selector, name) {
  await page.click(selector);
  await waitInPage(page, (shown) => {
    const status = document.getElementById("check_text");
    return status.textContent.includes(shown) && !/\bbusy\b/.test(status.className);
  }, name, { timeout: 90000 });
}

test("a failed repair and two failed installations say why under the status line", async () => {
  readOnlyHosts();
  const { page } = await assistant.open({ locale: "en_US.UTF-8" });
  assert.equal(await page.evaluate(() => find_check("host").status), false, "the mapped name fails the check");

  await afterRepair(page, "#host_fix", "HOSTS file");
  assert.deepEqual(await lines(page), {
    status: await page.evaluate(() => repair_line(find_check("host"), "failed")),
    cause: "The file is read-only. Clear its read-only attribute and try again",
    causeClass: "cause_line bad",
  });
  await page.screenshot({ path: join(pictures, "repair-failed-read-only-hosts-en.png") });
  // The file was left as it was.
  assert.equal(readFileSync(hostsOnDisk(), "utf8"), `127.0.0.1 ${mapped}\r\n`);

  await afterRepair(page, "#antiphishing_fix", "Anti-phishing control");
  assert.deepEqual(await lines(page), {
    status: await page.evaluate(() => item_line("Anti-phishing control", "do_install", false)),
    cause: "The server answered with an error (503)",
    causeClass: "cause_line bad",
  });
  await page.screenshot({ path: join(pictures, "install-failed-server-error-en.png") });

  await afterRepair(page, "#safe_fix", "Security control");
  assert.deepEqual(await lines(page), {
    status: await page.evaluate(() => item_line("Security control", "do_install", false)),
    cause: "The downloaded installer failed its check and was not run",
    causeClass: "cause_line bad",
  });

  // The next status line takes the cause away.
  await page.evaluate(() => new Promise((resolve) => do_check_all(resolve)));
  assert.deepEqual(await lines(page), { status: await page.evaluate(() => texts.check_done), cause: "",
    causeClass: "cause_line" });
  await assistant.close();
});

test("Fix all names the first failed step and its cause under its count", async () => {
  readOnlyHosts();
  const { page } = await assistant.open({ locale: "en_US.UTF-8" });
  // Only the hosts row and the two items are left to repair.
  await page.evaluate(() => {
    for (const check of check_info) if (check.type !== "host") on_check_answer(`{ "type" : "${check.type}", "result" : true}`);
  });
  await page.click("#id_do_fix_all");
  await waitInPage(page, () => !fixing, null, { timeout: 120000 });
  const seen = await lines(page);
  assert.equal(seen.status, await page.evaluate(() => fix_all_text(3, 3)));
  assert.equal(seen.cause, "HOSTS file: The file is read-only. Clear its read-only attribute and try again");
  await assistant.close();
});

test("the cause line in the page's three languages", async () => {
  const expected = {
    cn: { host: "HOST文件", cause: "文件被设为只读，请取消只读属性后重试", item: "防钓鱼控件", server: "服务器返回错误（503）" },
    tr: { host: "HOST文件", cause: "文件被設為唯讀，請取消唯讀屬性後重試", item: "防釣魚控件", server: "伺服器傳回錯誤（503）" },
    en: { host: "HOSTS file", cause: "The file is read-only. Clear its read-only attribute and try again",
          item: "Anti-phishing control", server: "The server answered with an error (503)" },
  };
  for (const [locale, code] of [["zh_CN.UTF-8", "cn"], ["zh_TW.UTF-8", "tr"], ["en_US.UTF-8", "en"]]) {
    readOnlyHosts();
    const { page } = await assistant.open({ locale });
    assert.equal(await page.evaluate(() => lang), code);
    // The failure line is the page's own (its words in this language), the cause line under it.
    await afterRepair(page, "#host_fix", expected[code].host);
    let seen = await lines(page);
    assert.equal(seen.status, await page.evaluate(() => repair_line(find_check("host"), "failed")), code);
    assert.equal(seen.cause, expected[code].cause, code);
    await page.screenshot({ path: join(pictures, `repair-failed-read-only-hosts-${code}.png`) });
    await afterRepair(page, "#antiphishing_fix", expected[code].item);
    seen = await lines(page);
    assert.equal(seen.status, await page.evaluate((name) => item_line(name, "do_install", false), expected[code].item),
      code);
    assert.equal(seen.cause, expected[code].server, code);
    await page.screenshot({ path: join(pictures, `install-failed-server-error-${code}.png`) });
    await assistant.close();
  }
});

test("the console tool's JSON names the same causes in its repairs' detail", () => {
  readOnlyHosts();
  const folder = join(out, "causes-app");
  const run = (args) => {
    const result = spawnSync(join(root, "scripts", "wine-run"),
      [wineState, join(bin, "ChenglanCheck.exe"), "--json", "--config", windowsPath(configFile), ...args],
      { encoding: "utf8", timeout: 120000, env: { ...process.env, LANG: "en_US.UTF-8" } });
    return { code: result.status, document: JSON.parse(result.stdout) };
  };
  mkdirSync(folder, { recursive: true });
  const repaired = run(["--fix", "host"]);
  assert.equal(repaired.code, 3, "a repair was tried and failed");
  assert.deepEqual(repaired.document.repairs.map(({ type, result, cause, detail }) => ({ type, result, cause, detail })), [
    { type: "host", result: "failed", cause: "file_read_only",
      detail: "The file is read-only. Clear its read-only attribute and try again" },
  ]);
  const installed = run(["--install", "0"]);
  assert.equal(installed.code, 3);
  assert.deepEqual(installed.document.repairs.map(({ index, cause, cause_number, detail }) =>
    ({ index, cause, cause_number, detail })), [
    { index: 0, cause: "server_error", cause_number: 503, detail: "The server answered with an error (503)" },
  ]);
});
