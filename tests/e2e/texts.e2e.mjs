// What the customer reads, in Chromium through the browser host against the
// real program under Wine: the status lines of checks, repairs, installations
// and keys in each language's own word order, and the help tab's service line
// from the bank's configuration (with and without a number, and a number that
// is markup), pictured in the three languages.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { out, ownAssistant, root, wineState, waitInPage } from "./harness.mjs";

const configFile = join(out, "texts-config.xml");
const pictures = join(out, "texts");
mkdirSync(pictures, { recursive: true });
const pageTexts = JSON.parse(readFileSync(join(root, "page", "texts.json"), "utf8"));

// An item whose installer is nowhere (its installation fails), the home-page
// lock's group (its repair removes the policy below) and, when given, the
// bank's service number.
function writeConfig(servicePhone) {
  const data = servicePhone === undefined ? "" : `\n  <data name="service_phone">${servicePhone}</data>`;
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_tr="安全控件（繁）" name_en="Security control" type="plugin" flag="safe">
    <detect dtype="registry" type="reg_sz" name="Installed" value="yes">HKLM\\SOFTWARE\\Selvarine\\TextsE2E</detect>
    <installer sha1="${"0".repeat(40)}">NoSuchSetup.exe</installer>
  </item>
  <config type="iehomepage"/>
  <data name="home_url">https://localhost/</data>${data}
</checkitems>`);
}
const homepage = "HKCU\\Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
function reg(args) {
  return spawnSync(join(root, "scripts", "wine-run"), [wineState, "reg", ...args], { encoding: "utf8", timeout: 60000 });
}

const assistant = ownAssistant("texts", configFile, 1);
after(async () => {
  await assistant.close();
  reg(["delete", homepage, "/f"]);
});

// Every text the status line showed, from before the page's own scripts ran.
function recordStatusLines() {
  window.statusLines = [];
  document.addEventListener("DOMContentLoaded", () => {
    const line = document.getElementById("check_text");
    new MutationObserver(() => window.statusLines.push(line.textContent))
      .observe(line, { childList: true, characterData: true, subtree: true });
  });
}
const lastLine = (page) => page.evaluate(() => document.getElementById("check_text").textContent);
const helpLine = (page) => page.evaluate(() => {
  const line = document.getElementById("help_service");
  const link = line.querySelector("a");
  return { text: line.textContent, elements: [...line.querySelectorAll("*")].map((node) => node.tagName),
           href: link ? link.getAttribute("href") : null, target: link ? link.target : null };
});

test("the English status lines read as an English speaker writes them", async () => {
  writeConfig(undefined);
  assert.equal(reg(["add", homepage, "/v", "Homepage", "/t", "REG_DWORD", "/d", "1", "/f"]).status, 0);
  const { page } = await assistant.open({ locale: "en_US.UTF-8", initScript: recordStatusLines });
  // The startup's full check named each check as it went.
  const checking = await page.evaluate(() => statusLines.filter((line) => line.startsWith("Checking")));
  assert.deepEqual(checking, ["Checking registry...", "Checking HOSTS file...", "Checking CFCA root certificates...",
    "Checking IE security level...", "Checking home page lock...", "Checking compatibility view site...",
    "Checking trusted banking sites...", "Checking cache...", "Checking network connection...",
    "Checking banking service...", "Checking DNS resolution..."]);

  // A repair that succeeds: its line while it runs and after it.
  await page.evaluate(() => { statusLines.length = 0; });
  await page.click("#iehomepage_fix");
  await waitInPage(page, () => statusLines.includes("Home page lock repaired"), null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => statusLines), ["Repairing home page lock...", "Home page lock repaired"]);
  assert.equal(reg(["query", homepage, "/v", "Homepage"]).status, 1, "the policy is gone");

  // An installation that fails: its download first, then the item's line.
  await page.evaluate(() => { statusLines.length = 0; });
  await page.click("#safe_fix");
  await waitInPage(page, () => statusLines.includes("Security control could not be installed"), null,
    { timeout: 60000 });
  const install = await page.evaluate(() => statusLines);
  assert.equal(install.at(-1), "Security control could not be installed");
  assert.ok(install.includes("Download failed!"), JSON.stringify(install));
  await page.screenshot({ path: join(pictures, "install-failed-en.png") });

  // Without the bank's number the help tab's line stays as the page has it.
  assert.deepEqual(await helpLine(page), { text: pageTexts.en.help_3, elements: [], href: null, target: null });

  // The lines of every kind in the three languages, through the page's own
  // functions: English in its order, the Chinese lines as they always were.
  const lines = await page.evaluate(() => {
    const shown = texts;
    const all = {};
    for (const code of ["cn", "tr", "en"]) {
      texts = texts_all[code];
      const checks = make_checks(code);
      const find = (type) => checks.filter((c) => c.type === type)[0];
      const keys = make_keys(code);
      all[code] = [check_line(find("registry")), check_line(find("host")),
        repair_line(find("registry"), "doing"), repair_line(find("registry"), "done"),
        repair_line(find("host"), "failed"), repair_line(find("trust"), "doing"), repair_line(find("trust"), "done"),
        repair_line(find("compatibility"), "failed"), repair_line(find("cache"), "doing"),
        repair_line(find("cache"), "done"), repair_line(find("cache"), "failed"),
        item_line("X", "do_install", true), item_line("X", "do_install", false),
        item_line("X", "do_uninstall", true), item_line("X", "do_uninstall", false), key_inserted_line(keys[0])];
    }
    texts = shown;
    return all;
  });
  assert.deepEqual(lines, {
    en: ["Checking registry...", "Checking HOSTS file...", "Repairing registry...", "Registry repaired",
      "HOSTS file could not be repaired", "Adding trusted banking sites...", "Trusted banking sites added",
      "Compatibility view site could not be added", "Clearing cache...", "Cache cleared", "Cache could not be cleared",
      "X installed", "X could not be installed", "X uninstalled", "X could not be uninstalled",
      "FEITIAN 2nd generation inserted"],
    cn: ["正在检测 注册表", "正在检测 HOST文件", "正在修复 注册表", "修复 注册表成功", "修复 HOST文件失败",
      "正在加入 网银可信站点", "加入 网银可信站点成功", "加入 兼容性站点加入失败", "正在清除 缓存", "清除 缓存成功",
      "清除 缓存失败", "X 安装成功", "X 安装失败", "X 卸载成功", "X 卸载失败", "飞天二代已插入"],
    tr: ["正在檢測 登錄檔", "正在檢測 HOST文件", "正在修復 登錄檔", "修復 登錄檔成功", "修復 HOST文件失敗",
      "正在加入 網銀信任網站", "加入 網銀信任網站成功", "加入 相容性網站加入失敗", "正在清除 快取", "清除 快取成功",
      "清除 快取失敗", "X 安裝成功", "X 安裝失敗", "X 卸載成功", "X 卸載失敗", "飛天二代已插入"],
  });
  // A name of the configuration is put in as it is, braces and all.
  assert.equal(await page.evaluate(() => item_line("{name} $& $1", "do_install", true)), "{name} $& $1 installed");
  await assistant.close();
});

test("the help tab names the bank's service line and its number, in each language", async () => {
  writeConfig("95 588-1234");
  const cases = [
    ["zh_CN.UTF-8", "cn", "zh-CN", "如检测仍不通过，请拨打澄岚银行客服热线 95 588-1234 咨询。"],
    ["zh_TW.UTF-8", "tr", "zh-TW", "如檢測仍不通過，請撥打澄嵐銀行客服熱線 95 588-1234 諮詢。"],
    ["en_US.UTF-8", "en", "en", "If the check still fails, call the Chenglan Bank customer service line on 95 588-1234."],
  ];
  for (const [locale, code, picture, text] of cases) {
    const { page } = await assistant.open({ locale });
    assert.equal(await page.evaluate(() => lang), code);
    await page.evaluate(() => select_tab(4));
    assert.deepEqual(await helpLine(page), { text, elements: ["A"], href: "tel:95588-1234", target: "_blank" });
    await page.screenshot({ path: join(pictures, `help-tab-service-line-${picture}.png`) });
    // The number is a link of the page's keyboard order, in the page's link colour.
    const link = await page.evaluate(() => {
      const node = document.querySelector("#help_service a");
      node.focus();
      return { focused: document.activeElement === node, text: node.textContent, className: node.className };
    });
    assert.deepEqual(link, { focused: true, text: "95 588-1234", className: "service_number" });
    if (code === "en") {
      // The bank's text is never markup, and a link only when it is a plain number.
      const shown = async (phone) => {
        writeConfig(phone);
        await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
        await page.evaluate(() => show_service_line());
        return helpLine(page);
      };
      const before = "If the check still fails, call the Chenglan Bank customer service line on ";
      const markup = "&lt;img src=x onerror=&quot;window.ran=1&quot;&gt;&lt;b&gt;95588&lt;/b&gt;";
      assert.deepEqual(await shown(markup), { text: `${before}<img src=x onerror="window.ran=1"><b>95588</b>.`,
        elements: ["SPAN"], href: null, target: null });
      assert.equal(await page.evaluate(() => window.ran), undefined);
      await page.screenshot({ path: join(pictures, "help-tab-service-line-markup-en.png") });
      assert.deepEqual(await shown("+86 (10) 95588"), { text: `${before}+86 (10) 95588.`, elements: ["SPAN"],
        href: null, target: null });
      assert.deepEqual(await shown("  +86 10 9558-8  "), { text: `${before}+86 10 9558-8.`, elements: ["A"],
        href: "tel:+86109558-8", target: "_blank" });
      assert.deepEqual(await shown("- -"), { text: `${before}- -.`, elements: ["SPAN"], href: null, target: null });
      // Blank, or none at all: the page's own line again.
      assert.deepEqual(await shown("   "), { text: pageTexts.en.help_3, elements: [], href: null, target: null });
      await shown("95588");
      assert.deepEqual(await shown(undefined), { text: pageTexts.en.help_3, elements: [], href: null, target: null });
    }
    await assistant.close();
  }
});
