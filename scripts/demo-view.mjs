// Shows the assistant's page from the browser host in headless Chromium:
// waits for the startup's check, prints the page's status and summary lines,
// keeps a picture of the page, and quits the assistant through its quit button.
//   node scripts/demo-view.mjs <page address> <picture file>
import { chromium } from "../tests/e2e/node_modules/playwright-core/index.mjs";

const [url, picture] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const page = await (await browser.newContext({ viewport: { width: 802, height: 582 } })).newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.external.callc === "function");
  await page.waitForFunction(() => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 120000 }).catch(() => {});
  const lines = await page.evaluate(() => ({
    title: document.title,
    items: item_info.map((item) => item.name).join(", "),
    status: document.getElementById("check_text").textContent,
    summary: document.getElementById("check_result").textContent,
  }));
  console.log(`page:    ${lines.title}`);
  console.log(`items:   ${lines.items}`);
  console.log(`status:  ${lines.status}`);
  console.log(`summary: ${lines.summary}`);
  await page.screenshot({ path: picture });
  console.log(`picture: ${picture}`);
  await page.click("#ui_quit");
} finally {
  await browser.close();
}
