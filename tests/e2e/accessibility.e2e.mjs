// The page for every customer, in Chromium through the browser host against
// the real program under Wine: an automated accessibility audit (axe-core) in
// the three languages and in each state the customer sees, and the whole
// page driven by the keyboard alone, with pictures of its focused states.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { out, ownAssistant, root, wineState, waitInPage } from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const configFile = join(out, "a11y-config.xml");
const pictures = join(out, "a11y");
mkdirSync(pictures, { recursive: true });
writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_tr="安全控件（繁）" name_en="Security control (test)" type="plugin" flag="safe"/>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
  <config type="iehomepage"/>
  <data name="home_url">https://localhost/</data>
  <data name="service_phone">95 588-1234</data>
</checkitems>`);
// The home-page lock a policy sets, which the "iehomepage" row's repair removes.
const homepage = "HKCU\\Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
function reg(args) {
  return spawnSync(join(root, "scripts", "wine-run"), [wineState, "reg", ...args], { encoding: "utf8", timeout: 60000 });
}
const homepageLocked = () => reg(["query", homepage, "/v", "Homepage"]).status === 0;

const assistant = ownAssistant("a11y", configFile, 2);
const { close: closeAssistant, commands: commandsInLog, logFile } = assistant;
// The content policy of the host's answers would refuse the audit's script;
// the keyboard runs under the policy the customer's browser applies.
const openAssistant = (locale, { audit = true } = {}) => assistant.open({ locale, bypassCSP: audit });
after(async () => {
  await closeAssistant();
  reg(["delete", homepage, "/f"]);
});

// Every rule of axe-core's default run (WCAG 2.0, 2.1 A and AA and its best
// practices) on the whole document.
async function audit(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    const result = await axe.run(document, { resultTypes: ["violations"] });
    const ids = (list) => list.map((rule) => rule.id);
    return {
      violations: result.violations.map((rule) => ({ id: rule.id, impact: rule.impact,
        nodes: rule.nodes.map((node) => `${node.target.join(" ")}: ${node.failureSummary}`) })),
      checked: [...ids(result.passes), ...ids(result.violations), ...ids(result.incomplete)].sort(),
      applied: result.passes.length + result.violations.length + result.incomplete.length,
      incomplete: result.incomplete.map((rule) => `${rule.id} (${rule.nodes.length})`),
    };
  });
}

// The states the customer sees, reached through the page's own functions the
// host calls (setProgress with the host's arguments) and its tabs.
const states = [
  ["after the full check", () => {}],
  ["during an installation", () => setProgress(40, 0, true)],
  ["while installing after the download", () => setProgress(100, 0, true)],
  ["during the self-update", () => setProgress(50, -1, true)],
  ["after a failed download", () => setProgress(10, 0, false)],
  ["after a failed self-update", () => setProgress(30, -1, false)],
  ["certificates tab", () => select_tab(2)],
  ["quick links tab", () => select_tab(3)],
  ["help tab", () => select_tab(4)],
];

test("the audit finds no violation in any language or state", async () => {
  const languages = [["zh_CN.UTF-8", "cn"], ["zh_TW.UTF-8", "tr"], ["en_US.UTF-8", "en"]];
  const everChecked = new Set();
  for (const [locale, code] of languages) {
    const { page } = await openAssistant(locale);
    // The full check's real answers: some rows pass, some fail, and the summary says so.
    const rows = await page.evaluate(() => ({
      lang,
      good: document.querySelectorAll("#check_rows .state.ok").length,
      bad: document.querySelectorAll(".rows .state.bad").length,
      summaryBad: document.getElementById("check_result").className.includes("bad"),
    }));
    assert.equal(rows.lang, code);
    assert.ok(rows.good > 0 && rows.bad > 0 && rows.summaryBad, `passing and failing rows: ${JSON.stringify(rows)}`);
    for (const [name, drive] of states) {
      await page.evaluate(drive);
      const result = await audit(page);
      for (const id of result.checked) everChecked.add(id);
      console.log(`${code} ${name}: ${result.applied} rules applied, left for review: ${
        result.incomplete.length ? result.incomplete.join(" ") : "none"}`);
      assert.deepEqual(result.violations, [], `${code}, ${name}`);
      if (name === "after a failed download") {
        await page.focus("#id_do_fix_all");
        await page.screenshot({ path: join(pictures, `failed-download-focus-fix-all-${code}.png`) });
      }
    }
    // The progress bar's value follows the host's percentages.
    assert.equal(await page.evaluate(() => document.querySelector("[role=progressbar]").getAttribute("aria-valuenow")),
      "30");
    await closeAssistant();
  }
  console.log(`rules checked (${everChecked.size}): ${[...everChecked].sort().join(" ")}`);
});

test("the keyboard alone switches tabs, checks, repairs a failing row and quits", async () => {
  rmSync(logFile, { force: true });
  assert.equal(reg(["add", homepage, "/v", "Homepage", "/t", "REG_DWORD", "/d", "1", "/f"]).status, 0);
  const { run, page } = await openAssistant("en_US.UTF-8", { audit: false });
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  const selected = () => page.evaluate(() => [...document.querySelectorAll("[role=tab]")]
    .filter((tab) => tab.getAttribute("aria-selected") === "true").map((tab) => tab.id + " " + tab.className));
  const shownPane = () => page.evaluate(() => [...document.querySelectorAll("[role=tabpanel]")]
    .filter((pane) => pane.offsetWidth > 0).map((pane) => pane.id));
  // Presses Tab (or Shift+Tab) until the focus is on an element the test wants, at most `limit` times.
  async function tabTo(wanted, { back = false, limit = 40 } = {}) {
    for (let presses = 0; presses < limit; presses++) {
      await page.keyboard.press(back ? "Shift+Tab" : "Tab");
      if (await page.evaluate(wanted)) return;
    }
    assert.fail(`no focus on the wanted element after ${limit} presses (at ${await focused()})`);
  }
  const picture = (name) => page.screenshot({ path: join(pictures, `${name}.png`) });
  const before = commandsInLog().length;

  // From the page's load: the window's buttons come first, then the tabs.
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "ui_mini_img");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "ui_quit_img");
  await picture("focus-quit-button");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "one1");
  // Tabs: Tab moves between them, Enter and Space select, arrows move and select.
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "one2");
  await page.keyboard.press("Enter");
  assert.deepEqual([await selected(), await shownPane()], [["one2 tab current"], ["pane2"]]);
  await picture("focus-tab-certificates");
  await page.keyboard.press("ArrowRight");
  assert.deepEqual([await focused(), await selected(), await shownPane()], ["one3", ["one3 tab current"], ["pane3"]]);
  // Past the last tab, the shown pane's first link.
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("data-link")), "personal_url");
  await picture("focus-quick-link");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(), "one4");
  await page.keyboard.press("Space");
  assert.deepEqual([await selected(), await shownPane()], [["one4 tab current"], ["pane4"]]);
  await page.keyboard.press("Home");
  assert.deepEqual([await focused(), await selected(), await shownPane()], ["one1", ["one1 tab current"], ["pane1"]]);
  // Escape closes nothing and does nothing.
  await page.keyboard.press("Escape");
  assert.equal(await focused(), "one1");
  assert.equal(run.exited(), null);
  // Switching tabs is the page's own business: the host heard nothing.
  assert.deepEqual(commandsInLog().slice(before), []);

  // The full check: from the tabs to "Check all", Enter.
  await tabTo(() => document.activeElement.id === "id_do_check_all");
  await picture("focus-check-all");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => checking), true);
  await waitInPage(page, () => !checking && document.getElementById("check_text").textContent === texts.check_done,
    null, { timeout: 60000 });
  const check = commandsInLog().slice(before);
  assert.equal(check.filter((c) => c === "is_key_connect").length, 2);
  assert.equal(check.filter((c) => c === "do_check").length, 11 + 2);
  assert.equal(check.at(-1), "save_settings");
  assert.equal(await focused(), "id_do_check_all");

  // A failing row's repair: Tab on to the home-page lock's repair button, Space.
  await tabTo(() => document.activeElement.id === "iehomepage_fix");
  const row = await page.evaluate(() => {
    const names = (node) => node.getAttribute("aria-labelledby").split(" ")
      .map((id) => document.getElementById(id).textContent).join(" ");
    const buttons = [...document.querySelectorAll("button")].filter((button) => button.offsetWidth > 0);
    return { bad: document.getElementById("iehomepage_status").className.includes("bad"),
      // Read as one sentence: the row's name and state; the button with what it repairs.
      row: names(document.getElementById("iehomepage_row")), button: names(document.activeElement),
      next: buttons[buttons.indexOf(document.activeElement) + 1]?.id };
  });
  // Another row's button follows: the focus must not go there once this one is gone.
  assert.ok(row.next && row.next !== "id_do_check_all", `the next button: ${row.next}`);
  assert.deepEqual([row.bad, row.row, row.button], [true, "Home page lock Locked", "Repair Home page lock"]);
  assert.equal(homepageLocked(), true);
  await picture("focus-repair-failing-row");
  const beforeRepair = commandsInLog().length;
  await page.keyboard.press("Space");
  // The line after the repair (while it runs: "Repairing home page lock...").
  await waitInPage(page, () => document.getElementById("check_text").textContent.startsWith("Home page lock "),
    null, { timeout: 30000 });
  assert.deepEqual(commandsInLog().slice(beforeRepair), ["do_fix", "do_check"]);
  const repaired = await page.evaluate(() => ({
    line: document.getElementById("check_text").textContent,
    state: document.getElementById("iehomepage_status").textContent,
    buttonShown: document.getElementById("iehomepage_fix").offsetWidth > 0,
    focused: document.activeElement.id }));
  // The lock is gone; the row reads good; its button went, and the focus
  // to the full check's button: not to nowhere, nor to another row's button.
  assert.equal(homepageLocked(), false);
  assert.deepEqual(repaired, { line: "Home page lock repaired", state: "Not locked", buttonShown: false,
    focused: "id_do_check_all" });
  await picture("focus-after-repair");

  // Back up to the window's buttons: minimise, then quit.
  await tabTo(() => document.activeElement.id === "ui_mini_img", { back: true });
  await picture("focus-minimise-button");
  const beforeQuit = commandsInLog().length;
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "ui_quit_img");
  await page.keyboard.press("Enter");
  assert.equal(await run.waitForExit(), 0, "the program ended");
  // Minimise is the page's command; quit is a click on the window's quit
  // button, which the host hears as its chrome ("ui_notify") and ends the
  // program, with the page's own "quit" after it if the program still runs.
  const [minimise, ...quit] = commandsInLog().slice(beforeQuit);
  assert.equal(minimise, "mini_size");
  assert.equal(quit[0], "ui_notify");
  assert.ok(quit.every((c) => c === "ui_notify" || c === "quit"), quit.join(" "));
  await closeAssistant();
});
