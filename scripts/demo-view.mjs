// Shows the assistant's page from the browser host in headless Chromium, keeps
// a picture of it, and quits the assistant through the page's own quit button.
//   node scripts/demo-view.mjs <page address> <picture file>
import { chromium } from "../tests/e2e/node_modules/playwright-core/index.mjs";

const [url, picture] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const page = await (await browser.newContext({ viewport: { width: 802, height: 582 } })).newPage();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.external.callc === "function");
  await page.screenshot({ path: picture });
  console.log(`the page "${await page.title()}" is pictured in ${picture}`);
  if (await page.$("#ui_quit")) await page.click("#ui_quit");
} finally {
  await browser.close();
}
