// The assistant's boxes reach its page in the browser (the real program under
// Wine, its page in Chromium): a box raised while the page waits in a
// synchronous call is the browser's own dialog; one raised by a queued command
// is a dialog in the page, used from the keyboard. The configuration box at
// startup, answered in the page, ends the program, and the page then says that
// the assistant has closed. A page that goes away while a box asks answers No.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, pageBox, pageDialogs, root, startProgram, waitInPage, windowsPath } from "./harness.mjs";

const folder = join(out, "boxes-app");
const program = join(folder, "ChenglanAssistant.exe");
const addressFile = join(out, "boxes-address.txt");
const texts = JSON.parse(readFileSync(join(root, "page", "texts.json"), "utf8"));
const locales = { cn: "zh_CN.UTF-8", tr: "zh_TW.UTF-8", en: "en_US.UTF-8" };

// Where the update's file would come from: every request is counted, none answered with a file.
let server, serverPort, requests = [];

before(async () => {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), program);
  server = createServer((request, response) => {
    requests.push(request.url);
    response.statusCode = 404;
    response.end();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  serverPort = server.address().port;
});

after(async () => {
  await new Promise((resolve) => server?.close(resolve));
});

// The assistant in `lang` with the configuration at `configFile`, its page
// open with `dialogs` answering the browser's own dialogs.
async function start(lang, configFile, dialogs) {
  const saved = process.env.LANG;
  process.env.LANG = locales[lang];
  try {
    const run = await startProgram({
      program: "ChenglanAssistant.exe",
      settings: { UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
                  ConfigUrl: windowsPath(configFile), CloseToTray: 0 },
      addressFile,
      folder,
    });
    const opened = await openPage(run.url, { onDialog: dialogs.handler });
    return { run, ...opened };
  } finally {
    process.env.LANG = saved;
  }
}

// A configuration whose update is optional (the program's own file is older
// than what it asks for), its file on this test's server.
function updateConfig() {
  const file = join(out, "boxes-update.xml");
  writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="http://127.0.0.1:${serverPort}/">
  <appinfo imperative="0">
    <detect dtype="file" version="&gt;=99.0" sha1="${"0".repeat(40)}" remote="next.exe">${windowsPath(program)}</detect>
  </appinfo>
</checkitems>`);
  return file;
}

test("the configuration box at startup is a dialog in the page; answered, the program ends and the page says so",
  async () => {
    for (const lang of ["cn", "tr", "en"]) {
      const dialogs = pageDialogs();
      const { run, browser, page } = await start(lang, join(out, "boxes-no-such-config.xml"), dialogs);
      try {
        // Raised by the queued configuration load: the page's own dialog, reachable by keyboard and screen reader.
        const shown = await pageBox(page, "", { timeout: 60000 });
        assert.equal(shown.role, "dialog", lang);
        assert.equal(shown.modal, "true", lang);
        assert.ok(shown.labelledBy.includes("host_box_title") && shown.describedBy === "host_box_text", lang);
        assert.equal(shown.buttons.length, 1, lang);
        assert.equal(shown.focused, shown.buttons[0], `${lang}: the focus is on the box's button`);
        if (lang === "en") {
          assert.equal(shown.heading, "Error");
          assert.match(shown.text, /^Failed to obtain the configuration, please check your network\.\n./);
          assert.deepEqual(shown.buttons, ["OK"]);
        }
        // The rest of the page takes no input meanwhile; the program waits for the answer.
        assert.equal(await page.evaluate(() => document.querySelector("div[role=main]").inert), true, lang);
        await page.screenshot({ path: join(out, `boxes-config-${lang}.png`) });
        assert.equal(run.exited(), null, `${lang}: the program ended before the box was answered`);
        await page.keyboard.press("Enter");
        assert.notEqual(await run.waitForExit(30000), null, `${lang}: the program did not end after the box`);
        // No endless progress line: the page says that the assistant has closed.
        const closed = await waitInPage(page, () => {
          const line = document.getElementById("host_closed");
          return line && !line.classList.contains("hidden") && line.textContent;
        }, null, { timeout: 15000 });
        assert.equal(closed, texts[lang].host_closed, lang);
        assert.equal(await page.evaluate(() => document.getElementById("check_text").classList.contains("hidden")),
          true, lang);
        await page.screenshot({ path: join(out, `boxes-closed-${lang}.png`) });
        assert.deepEqual(dialogs.unexpected, [], lang);
      } finally {
        await browser.close();
        await run.stop();
      }
    }
  });

test("the update's question at startup is the browser's confirm; a queued command's question is the page's dialog",
  async () => {
    const dialogs = pageDialogs();
    const offer = dialogs.expect("Immediate application or not", false);
    const { run, browser, page } = await start("en", updateConfig(), dialogs);
    try {
      // The page's silent check after loading waits in a synchronous call: the browser's own dialog, declined.
      const asked = await offer;
      assert.equal(asked.type, "confirm");
      for (const part of ["Found update", "An update has been released to the application"])
        assert.ok(asked.message.includes(part), asked.message);
      await waitInPage(page, () => typeof checking !== "undefined" && !checking, null, { timeout: 60000 });
      // The page's own "messagebox": an alert, and the call returns once it is closed.
      const notice = dialogs.expect("A notice of the page", true);
      await page.evaluate(() => msgbox("A notice of the page", 1));
      assert.equal((await notice).type, "alert");

      // The same question from a queued command: the page's dialog, with the desktop box's buttons.
      const answered = page.evaluate(() => new Promise((resolve) =>
        asyncallc(() => resolve(true), "check_update", false)));
      const box = await pageBox(page, "Immediate application or not");
      assert.equal(box.role, "alertdialog");
      assert.equal(box.heading, "Found update");
      assert.deepEqual(box.buttons, ["Update now", "Update later"]);
      assert.equal(box.focused, "Update now");
      // Tab goes round the box's buttons only.
      await page.keyboard.press("Tab");
      assert.equal((await pageBox(page, "")).focused, "Update later");
      await page.keyboard.press("Tab");
      assert.equal((await pageBox(page, "")).focused, "Update now");
      await page.screenshot({ path: join(out, "boxes-question-en.png") });
      // Escape answers the last button: later, nothing is fetched.
      await page.keyboard.press("Escape");
      assert.equal(await answered, true);
      assert.equal(await page.evaluate(() => document.querySelector(".host_box")), null);
      assert.deepEqual(requests, []);
      assert.equal(run.exited(), null);
      assert.deepEqual(dialogs.unexpected, []);
    } finally {
      await browser.close();
      await run.stop();
    }
  });

test("a browser's dialog read for longer than the page may stay silent is still answered by the customer",
  async () => {
    requests = [];
    const dialogs = pageDialogs();
    const offer = dialogs.expect("Immediate application or not", null);
    const { run, browser } = await start("en", updateConfig(), dialogs);
    try {
      const { dialog } = await offer;
      // The page's script waits in the dialog, so it asks the host for nothing; its held request keeps it in touch.
      await new Promise((resolve) => setTimeout(resolve, 12000));
      await dialog.accept();
      // Taken: the update's file is asked for (the server has none).
      for (let waited = 0; waited < 30000 && !requests.includes("/next.exe"); waited += 100)
        await new Promise((resolve) => setTimeout(resolve, 100));
      assert.ok(requests.includes("/next.exe"), `the customer's late answer was not taken: ${requests}`);
    } finally {
      await browser.close();
      await run.stop();
    }
  });

test("a page that goes away while the browser's dialog asks answers No: nothing is fetched, and the program ends",
  async () => {
    requests = [];
    const dialogs = pageDialogs();
    const offer = dialogs.expect("Immediate application or not", null);
    const { run, browser } = await start("en", updateConfig(), dialogs);
    try {
      const asked = await offer;
      assert.equal(asked.type, "confirm");
      // The customer closes the browser instead of answering.
      await browser.close();
      // The box answers No; with its page gone the program ends by itself (as it would not while a box is open).
      assert.notEqual(await run.waitForExit(60000), null, "the program stayed: the box never ended");
      assert.deepEqual(requests, [], "the update was taken");
    } finally {
      await run.stop();
    }
  });
