// The test build of the program, whose USB walk sees the fake device tree
// that a file describes, with the test provider registered under the Feitian
// key's provider name holding a certificate made here: the key's certificate
// reaches the page; pulling the key (the file changes, a device change is
// sent to the watcher window) makes the page rescan and find it gone.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const program = "ChenglanAssistantUsbTest.exe";
const addressFile = join(out, "usbkey-present-address.txt");
const treeFile = join(out, "usbkey-fake-tree.txt");
const cspFile = join(out, "usbkey-csp-containers.txt");
const certificateFile = join(out, "usbkey-key-certificate.der");
const feitianCsp = "EnterSafe Interpass3000 CSP for CLBank V1.0";
const providerKey = `HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\${feitianCsp}`;
let run, browser, page;

function wine(args) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, ...args], { encoding: "utf8", timeout: 60000 });
  assert.equal(result.status, 0, `${args.join(" ")}: ${result.stderr}`);
}

before(async () => {
  mkdirSync(out, { recursive: true });
  // A certificate whose serial encodes with a leading zero byte (its high bit is set).
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(out, "usbkey-key.pem"),
    "-subj", "/C=CN/O=Chenglan Bank/CN=Key Holder", "-set_serial", "0x8a0b0c", "-days", "30",
    "-outform", "DER", "-out", certificateFile], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  writeFileSync(cspFile, `c1||${windowsPath(certificateFile)}\n`);
  writeFileSync(treeFile, "046DC077\n096E0713\n");
  wine(["reg", "add", providerKey, "/v", "Image Path", "/t", "REG_SZ", "/d", windowsPath(join(bin, "SelvarineTestCsp.dll")), "/f"]);
  wine(["reg", "add", providerKey, "/v", "Type", "/t", "REG_DWORD", "/d", "1", "/f"]);
  process.env.SELVARINE_FAKE_USB_TREE = windowsPath(treeFile);
  process.env.SELVARINE_TEST_CSP_FILE = windowsPath(cspFile);
  run = await startProgram({
    program,
    settings: {
      UiHost: "browser",
      UiLaunchBrowser: 0,
      UiAddressFile: windowsPath(addressFile),
      UiTestPage: windowsPath(join(root, "tests", "e2e", "pages", "usbkey-test.html")),
      ConfigUrl: windowsPath(join(out, "usbkey-no-config.xml")),
      CloseToTray: 1,
    },
    addressFile,
  });
  ({ browser, page } = await openPage(run.url));
});

after(async () => {
  await browser?.close();
  await run?.stop();
  spawnSync(join(root, "scripts", "wine-run"), [wineState, "reg", "delete", providerKey, "/f"], { encoding: "utf8" });
  delete process.env.SELVARINE_FAKE_USB_TREE;
  delete process.env.SELVARINE_TEST_CSP_FILE;
});

test("an attached key's certificate reaches the page, and a pulled key is found gone", async () => {
  // As the page asks: queued, so that its own getKeyInfo can answer the host.
  const ask = () => page.evaluate(() => new Promise((resolve) => {
    record.length = 0;
    window.external.asyncallc((answer) => resolve({ answer, calls: record.slice() }), "is_key_connect", "0x096E0713", 0);
  }));
  const present = await ask();
  assert.equal(present.answer, true);
  assert.equal(present.calls.length, 7, present.calls.join("\n"));
  assert.deepEqual(present.calls.slice(0, 3), ["setKeyInfo 0 selected 1", "getKeyInfo 0 cspname", "setKeyInfo 0 sn 008a0b0c"]);
  assert.equal(present.calls[3], "setKeyInfo 0 issuer CN=Key Holder, O=Chenglan Bank, C=CN");
  assert.equal(present.calls[4], "setKeyInfo 0 subject CN=Key Holder, O=Chenglan Bank, C=CN");
  assert.match(present.calls[5], /^setKeyInfo 0 date \d{4}\/\d\d\/\d\d to \d{4}\/\d\d\/\d\d$/);
  assert.equal(present.calls[6], "is_can_Open_update");
  await page.screenshot({ path: join(out, "usbkey-present.png") });

  // The key is pulled: the tree changes and the system tells the watcher.
  writeFileSync(treeFile, "046DC077\n");
  await page.evaluate(() => { record.length = 0; });
  const sent = spawnSync(join(root, "scripts", "wine-run"), [wineState, join(bin, "SendDeviceChange.exe"), "3"],
                         { encoding: "utf8", timeout: 60000 });
  assert.equal(sent.status, 0, sent.stderr);
  await waitInPage(page, () => record.includes("isAnyKeyConnect"), null, { timeout: 10000 });
  const gone = await ask();
  assert.deepEqual(gone, { answer: false, calls: ["setKeyInfo 0 selected 0"] });
});
