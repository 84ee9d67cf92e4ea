// Shows the assistant's page from the browser host in headless Chromium:
// waits for the startup's check, prints the page's status and summary lines
// and every row's answer, keeps a picture of the page, presses "Fix all" and
// prints the rows again once the repairs have answered (a second picture),
// and quits the assistant through its quit button.
//   node scripts/demo-view.mjs <launch address> <picture file>
// (the launch address is good for one use: the page is opened once, here).
import { chromium } from "../tests/e2e/node_modules/playwright-core/index.mjs";

const [url, picture] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });

const show = (page, heading) => page.evaluate(() => {
  const text = (id) => document.getElementById(id)?.textContent ?? "";
  return {
    title: document.title,
    status: text("check_text"),
    summary: text("check_result"),
    checks: check_info.map((c) => `${c.name}: ${text(c.type + "_status")}`),
    items: item_info.filter((item) => item.type !== "key").map((item) => `${item.name}: ${text(item.flag + "_status")}`),
  };
}).then((lines) => {
  console.log(`--- ${heading}`);
  console.log(`page:    ${lines.title}`);
  console.log(`status:  ${lines.status}`);
  console.log(`summary: ${lines.summary}`);
  console.log(`checks:  ${lines.checks.join("; ")}`);
  console.log(`items:   ${lines.items.join("; ")}`);
});

try {
  const page = await (await browser.newContext({ viewport: { width: 802, height: 582 } })).newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.external.callc === "function");
  await page.waitForFunction(() => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 120000 }).catch(() => {});
  await show(page, "after the startup's check");
  await page.screenshot({ path: picture });
  console.log(`picture: ${picture}`);

  await page.click("#id_do_fix_all");
  await page.waitForFunction(() => document.getElementById("check_text").textContent === texts.fix_done, null,
    { timeout: 120000 }).catch(() => {});
  await show(page, "after Fix all");
  const repaired = picture.replace(/\.png$/, "-repaired.png");
  await page.screenshot({ path: repaired });
  console.log(`picture: ${repaired}`);
  await page.click("#ui_quit");
} finally {
  await browser.close();
}
