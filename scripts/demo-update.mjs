// The demo's update, taken: opens the page of the assistant that was started
// again (its startup's check finds the bank's update, which the demo takes in
// the page's dialog), waits for the restarted assistant's page, shows its
// status, keeps a picture and quits it through its quit button.
//   node scripts/demo-update.mjs <page address file> <picture file> <offer's text file>
import { readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "../tests/e2e/node_modules/playwright-core/index.mjs";

const [addressFile, picture, offerFile] = process.argv.slice(2);
const address = () => { try { return readFileSync(addressFile, "utf8").trim(); } catch { return ""; } };
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const first = address();
  const context = await browser.newContext({ viewport: { width: 802, height: 582 } });
  const old = await context.newPage();
  // The offer is the browser's own dialog: taken ("Update now" is its OK).
  old.on("dialog", (dialog) => {
    const message = dialog.message();
    const taken = message.includes("Immediate application or not");
    if (taken && offerFile) writeFileSync(offerFile, message + "\n");
    console.log(`the page asks: ${message.split(/\n+/).join(" / ")} -> ${taken ? "OK" : "Cancel"}`);
    (taken ? dialog.accept() : dialog.dismiss()).catch((error) => console.log(`the dialog: ${error.message}`));
  });
  await old.goto(first);
  let next = "";
  for (let waited = 0; waited < 180000 && !next; waited += 200) {
    const now = address();
    if (now && now !== first) next = now;
    else await sleep(200);
  }
  if (!next) throw new Error("the assistant did not restart into the update");
  console.log(`restarted: the new version's page is ${next}`);
  const page = await context.newPage();
  await page.goto(next);
  for (let waited = 0; waited < 120000; waited += 200) {
    const done = await page.evaluate(() => typeof checking !== "undefined" && !checking &&
      document.getElementById("check_result").textContent !== "");
    if (done) break;
    await sleep(200);
  }
  console.log(`its status: ${await page.evaluate(() => document.getElementById("check_text").textContent)}`);
  await page.screenshot({ path: picture });
  console.log(`picture: ${picture}`);
  await page.click("#ui_quit");
} finally {
  await browser.close();
}
