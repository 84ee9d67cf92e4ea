// The demo's journey through the assistant's page, in headless Chromium under
// the page's own content policy, as a customer meets it: the startup's check,
// "Fix all", removing one control and installing it again, and quitting
// through the page. After each step it prints the page's status and summary
// lines and every row's answer; it keeps a picture after the check and one
// after "Fix all". A wait that runs out is an error: it then prints what the
// page showed, keeps a picture of it and exits with 1.
//   node scripts/demo-view.mjs <launch address> <picture folder>
// (the launch address is good for one use: the page is opened once, here).
import { join } from "node:path";
import { openPage, waitInPage } from "../tests/e2e/harness.mjs";

const [url, pictures] = process.argv.slice(2);
// The startup downloads the configuration and runs 11 checks and 6 items;
// "Fix all" downloads and runs two installers.
const longWait = { timeout: 180000 };

// What the page shows: its lines and every row of a check or a control.
const seen = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id)?.textContent ?? "";
  return {
    status: text("check_text"),
    cause: text("check_cause"),
    summary: text("check_result"),
    rows: check_info.map((c) => [c.name, text(c.type + "_status")])
      .concat(item_info.filter((item) => item.type !== "key").map((item) => [item.name, text(item.flag + "_status")])),
  };
});

async function show(page, heading) {
  const lines = await seen(page);
  console.log(`--- ${heading}`);
  console.log(`status:  ${lines.status}`);
  // Why the step on the status line failed, when the page says it.
  if (lines.cause) console.log(`cause:   ${lines.cause}`);
  console.log(`summary: ${lines.summary}`);
  for (const [name, answer] of lines.rows) console.log(`  ${name}: ${answer}`);
}

async function picture(page, name) {
  const path = join(pictures, name);
  await page.screenshot({ path });
  console.log(`picture: ${path}`);
}

// The status line once the item command has answered, either way.
const itemCommandAnswered = (page, index, command) =>
  waitInPage(page, ({ index, command }) => {
    const line = document.getElementById("check_text").textContent;
    const name = item_info[index].name;
    return line === item_line(name, command, true) || line === item_line(name, command, false);
  }, { index, command }, longWait);

const { browser, page } = await openPage(url);
let failure = null;
try {
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length > 0 &&
    document.getElementById("check_result").textContent !== "", null, longWait);
  await show(page, "after the startup's check");
  await picture(page, "page.png");

  // The click runs the page's handler, which starts the repairs at once.
  await page.click("#id_do_fix_all");
  await waitInPage(page, () => !fixing, null, longWait);
  await show(page, "after Fix all");
  await picture(page, "page-repaired.png");

  // One control removed from its row and installed again.
  const index = await page.evaluate(() => item_info.findIndex((item) => item.flag === "antiphishing"));
  const name = await page.evaluate((i) => item_info[i].name, index);
  await page.click("#antiphishing_uninstall");
  await itemCommandAnswered(page, index, "do_uninstall");
  await show(page, `after removing the ${name}`);
  await page.click("#antiphishing_fix");
  await itemCommandAnswered(page, index, "do_install");
  await show(page, `after installing the ${name} again`);

  console.log("--- quitting through the page");
  await page.click("#ui_quit", { noWaitAfter: true });
} catch (error) {
  failure = error;
  console.log(`--- the demo stopped: ${error.message}`);
  await show(page, "what the page showed then");
  await picture(page, "page-stopped.png");
} finally {
  await browser.close();
}
if (failure) process.exit(1);
