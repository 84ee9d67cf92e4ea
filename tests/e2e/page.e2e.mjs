// The assistant's own page, in Chromium through the browser host, against the
// real program under Wine: the startup sequence, the start tabs, the labels,
// the items of a configuration in each language, the item rows and the
// summary rule, and a picture of the page in each language.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { out, ownAssistant } from "./harness.mjs";

const configFile = join(out, "page-config.xml");
writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_tr="安全控件（繁）" name_en="Security control (test)" type="plugin" flag="safe"/>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
  <data name="home_url">https://localhost/</data>
</checkitems>`);

// The startup's full check has ended when the page has both items and a summary.
const { open: openAssistant, close: closeAssistant, commands: commandsInLog, logFile } =
  ownAssistant("page", configFile, 2);
after(closeAssistant);

test("the startup sequence reaches the host in order", async () => {
  rmSync(logFile, { force: true });
  await openAssistant();
  const commands = commandsInLog();
  // Startup, in the order of the page's script.
  assert.deepEqual(commands.slice(0, 6),
    ["IsExistProcess", "do_extra_startup", "get_version", "get_version", "do_check", "get_config"]);
  // After the configuration: the key detections it triggers, the update check
  // of its callback, then the full check (every check type and both items) and
  // the first start saved as over.
  const rest = commands.slice(6);
  assert.ok(rest.includes("check_update"));
  assert.ok(rest.filter((c) => c === "is_key_connect").length >= 2);
  assert.equal(rest.filter((c) => c === "do_check").length, 11 + 2);
  assert.equal(rest.at(-1), "save_settings");
  await closeAssistant();
});

test("the page's own inline code runs under its policy, and nothing of it is refused", async () => {
  const { page } = await openAssistant({
    initScript: () => {
      window.refusedCode = [];
      document.addEventListener("securitypolicyviolation",
        (event) => window.refusedCode.push(`${event.effectiveDirective} ${event.sample}`));
    },
  });
  const inline = await page.evaluate(() => {
    // The body's inline handler refuses the wheel.
    const wheel = new Event("mousewheel", { cancelable: true });
    document.body.dispatchEvent(wheel);
    return { lang: typeof lang, wheelRefused: wheel.defaultPrevented };
  });
  assert.deepEqual(inline, { lang: "string", wheelRefused: true });
  // Refused: only the script library's feature probes (handlers "t" that it
  // sets on a detached element and never runs).
  const refused = await page.evaluate(() => window.refusedCode);
  assert.deepEqual(refused.filter((line) => line !== "script-src-attr t"), []);
  await closeAssistant();
});

test("each start command selects its tab", async () => {
  const cases = [["ukey", "one2"], ["quicklink", "one3"], ["scan", "one1"], ["help", "one4"], [null, "one1"]];
  for (const [argument, tab] of cases) {
    const { page } = await openAssistant({ args: argument ? [argument] : [] });
    const current = await page.evaluate(() => document.querySelector(".tab.current").id);
    assert.equal(current, tab, `start command ${argument}`);
    await closeAssistant();
  }
});

test("labels, items, rows and the summary rule", async () => {
  const { page } = await openAssistant();
  // The labels show get_version's answers, reduced.
  const labels = await page.evaluate(() => ({
    sys: document.getElementById("sys").textContent, ie: document.getElementById("ie").textContent,
    sysAnswer: callc("get_version", "sysversion", ""), ieAnswer: callc("get_version", "ieversion", ""),
  }));
  const systems = ["Windows 8", "Windows 7", "Windows Vista", "Windows 2008", "Windows 2003", "Windows XP",
    "Windows 2000", "Windows 10", "Windows 11"];
  assert.equal(labels.sys, systems.find((name) => labels.sysAnswer.includes(name)) ?? labels.sysAnswer);
  assert.equal(labels.ie, "IE" + /(\d+)/.exec(labels.ieAnswer)[1]);

  // The configured items, with the English names; no key attached: no driver row.
  const rows = await page.evaluate(() => ({
    safe: document.getElementById("safe_name").textContent,
    driverHidden: document.getElementById("driver_row").classList.contains("hidden"),
    items: item_info.map((item) => [item.name, item.type, item.flag]),
  }));
  assert.equal(rows.safe, "Security control (test)");
  assert.equal(rows.driverHidden, true);
  assert.deepEqual(rows.items, [["Security control (test)", "plugin", "safe"], ["FEITIAN driver", "key", "FT2"]]);

  // A check answer of status 3: "Not installed" with an install button.
  const row = await page.evaluate(() => {
    on_check_answer('{ "index" : 0, "result" : 3}');
    return { status: document.getElementById("safe_status").textContent,
      install: !document.getElementById("safe_fix").classList.contains("hidden"),
      icon: document.getElementById("safe_img").className };
  });
  assert.deepEqual(row, { status: "Not installed", install: true, icon: "status_icon false" });

  // The summary rule, fed through the page's own functions.
  const summary = await page.evaluate(() => {
    const results = {};
    const allGood = () => {
      for (const c of check_info) on_check_answer(`{ "type" : "${c.type}", "result" : true}`);
      on_check_answer('{ "index" : 0, "result" : 0}');
    };
    allGood();
    results.passing = [show_summary(), document.getElementById("check_result").textContent];
    on_check_answer('{ "type" : "host", "result" : false}');
    results.badCheck = show_summary();
    allGood();
    on_check_answer('{ "index" : 1, "result" : 3}');
    results.unselectedKeyItemIgnored = show_summary();
    key_info[0].selected = 1;
    results.selectedKeyItemCounts = show_summary();
    key_info[0].selected = 0;
    on_check_answer('{ "index" : 0, "result" : 2}');
    results.itemNotInstalled = [show_summary(), document.getElementById("check_result").textContent];
    return results;
  });
  assert.deepEqual(summary.passing,
    [true, "Your computer meets the security requirements: you can log in to online banking"]);
  assert.equal(summary.badCheck, false);
  assert.equal(summary.unselectedKeyItemIgnored, true);
  assert.equal(summary.selectedKeyItemCounts, false);
  assert.deepEqual(summary.itemNotInstalled,
    [false, "Sorry, your computer does not meet the security requirements. Please repair it"]);
  await closeAssistant();
});

test("the functions the host calls update the page", async () => {
  const { page } = await openAssistant();
  const seen = await page.evaluate(() => {
    const width = () => document.getElementById("progressbar").style.width;
    const line = () => document.getElementById("check_text").textContent;
    const results = {};
    // setProgress: clamped, 324 pixels at 100 percent, self-update and item texts.
    setProgress(150); results.clampedHigh = width();
    setProgress(-5); results.clampedLow = width();
    setProgress(50, -1, true); results.selfUpdating = [width(), line()];
    setProgress(100, -1, true); results.selfDone = line();
    setProgress(30, -1, false); results.selfFailed = line();
    setProgress(40, 0, true); results.downloading = line();
    setProgress(100, 0, true); results.installing = line();
    setProgress(10, 0, false); results.downloadFailed = line();
    // A key family selected: its fields, its driver row, the certificate update offer.
    setKeyInfo(0, "selected", "1");
    setKeyInfo(0, "sn", "2A0F");
    setKeyInfo(0, "issuer", "");
    results.key = [document.getElementById("uk_info_status").textContent,
      document.getElementById("ukey_sn").textContent, document.getElementById("ukey_issuer").textContent];
    results.cspname = getKeyInfo(1, "cspname");
    results.missing = getKeyInfo(5, "sn");
    on_check_answer('{ "index" : 1, "result" : 0}');
    results.driverShown = !document.getElementById("driver_row").classList.contains("hidden");
    is_can_Open_update();
    results.updateOffered = !document.getElementById("update_cert").disabled;
    // Every part of the window's chrome buttons has an id, so that pressing on
    // one of them is a click and never the start of a window drag.
    results.chromeParts = [...document.querySelectorAll("#ui_mini, #ui_mini *, #ui_quit, #ui_quit *")]
      .map((element) => element.id);
    return results;
  });
  assert.equal(seen.clampedHigh, "324px");
  assert.equal(seen.clampedLow, "0px");
  assert.deepEqual(seen.selfUpdating, ["162px", "Updating the assistant..."]);
  assert.equal(seen.selfDone, "Update complete");
  assert.equal(seen.selfFailed, "Update failed");
  assert.equal(seen.downloading, "Downloading Security control (test)");
  assert.equal(seen.installing, "Installing Security control (test)");
  assert.equal(seen.downloadFailed, "Download failed!");
  assert.deepEqual(seen.key, ["FEITIAN 2nd generation inserted", "2A0F",
    "Please check that the driver is installed correctly!"]);
  assert.equal(seen.cspname, "Haitai HaiKey 3000 CSP For CLBank");
  assert.equal(seen.missing, undefined);
  assert.equal(seen.driverShown, true);
  assert.equal(seen.updateOffered, true);
  assert.deepEqual(seen.chromeParts, ["ui_mini", "ui_mini_img", "ui_quit", "ui_quit_img"]);
  await closeAssistant();
});

test("the page in each language, pictured", async () => {
  // A system the page names whole (no short name of its own): its bitness in the page's language.
  const server = "Microsoft Windows Server 2019 (build 17763) 64位";
  const cases = [["zh_CN.UTF-8", "cn", "安全控件", server], ["zh_TW.UTF-8", "tr", "安全控件（繁）", server],
    ["en_US.UTF-8", "en", "Security control (test)", "Microsoft Windows Server 2019 (build 17763) 64-bit"]];
  for (const [locale, code, itemName, system] of cases) {
    const { page } = await openAssistant({ locale });
    const seen = await page.evaluate((text) => ({ lang, item: document.getElementById("safe_name").textContent,
      width: document.body.offsetWidth, height: document.body.offsetHeight, system: short_system(text),
      label: document.getElementById("sys").textContent }), server);
    assert.equal(seen.lang, code);
    assert.equal(seen.item, itemName);
    assert.equal(seen.system, system);
    // This prefix's kernel is version 10.0: named so on every page.
    assert.equal(seen.label, "Windows 10");
    assert.deepEqual([seen.width, seen.height], [802, 582]);
    await page.screenshot({ path: join(out, `page-${code}.png`) });
    await closeAssistant();
  }
});
