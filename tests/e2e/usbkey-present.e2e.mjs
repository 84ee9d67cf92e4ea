// The assistant's own page in Chromium, shown by the test build of the
// program whose USB walk sees the fake device tree that a file describes,
// with the test provider registered under the Feitian key's provider name
// holding a certificate made here. At startup the page finds the key and
// shows its certificate's fields; pulling the key (the file changes, a
// device change is sent to the watcher window) makes the page rescan, and
// the key is no longer selected and its fields are gone.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, root, startProgram, wineState, windowsPath, waitInPage } from "./harness.mjs";

const program = "ChenglanAssistantUsbTest.exe";
const addressFile = join(out, "usbkey-present-address.txt");
const configFile = join(out, "usbkey-present-config.xml");
const treeFile = join(out, "usbkey-fake-tree.txt");
const cspFile = join(out, "usbkey-csp-containers.txt");
const certificateFile = join(out, "usbkey-key-certificate.der");
const feitianCsp = "EnterSafe Interpass3000 CSP for CLBank V1.0";
const providerKey = `HKLM\\Software\\Microsoft\\Cryptography\\Defaults\\Provider\\${feitianCsp}`;
// The key driver's detection: a value the test sets, so the driver counts as installed.
const driverKey = "HKCU\\Software\\Selvarine\\UsbKeyPageTest";
let run, browser, page;

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, ...args], { encoding: "utf8", timeout: 60000 });
  if (!mayFail) assert.equal(result.status, 0, `${args.join(" ")}: ${result.stderr}`);
  return result;
}

// What the page shows of the key, read from its elements and its key_info.
const shown = () => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  return {
    selected: key_info.map((key) => key.selected),
    status: text("uk_info_status"),
    insert: text("ukey_insert"),
    sn: text("ukey_sn"),
    issuer: text("ukey_issuer"),
    subject: text("ukey_subject"),
    date: text("ukey_date"),
    driverRowShown: !document.getElementById("driver_row").classList.contains("hidden"),
    updateOffered: !document.getElementById("update_cert").disabled,
  };
});

before(async () => {
  mkdirSync(out, { recursive: true });
  // A certificate whose serial encodes with a leading zero byte (its high bit is set).
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(out, "usbkey-key.pem"),
    "-subj", "/C=CN/O=Chenglan Bank/CN=Key Holder", "-set_serial", "0x8a0b0c", "-days", "30",
    "-outform", "DER", "-out", certificateFile], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  writeFileSync(cspFile, `c1||${windowsPath(certificateFile)}\n`);
  // An unrelated device and the Feitian key.
  writeFileSync(treeFile, "046DC077\n096E0713\n");
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2">
    <detect dtype="registry" type="reg_dword" name="Driver" value="1">${driverKey}</detect>
  </item>
</checkitems>`);
  wine(["reg", "add", driverKey, "/v", "Driver", "/t", "REG_DWORD", "/d", "1", "/f"]);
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
      ConfigUrl: windowsPath(configFile),
      CloseToTray: 1,
    },
    addressFile,
  });
  ({ browser, page } = await openPage(run.url));
  // The startup's full check (after the configuration and its key detection) has ended.
  await waitInPage(page, () => typeof checking !== "undefined" && !checking && item_info.length === 1 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 60000 });
});

after(async () => {
  await browser?.close();
  await run?.stop();
  wine(["reg", "delete", providerKey, "/f"], { mayFail: true });
  wine(["reg", "delete", driverKey, "/f"], { mayFail: true });
  delete process.env.SELVARINE_FAKE_USB_TREE;
  delete process.env.SELVARINE_TEST_CSP_FILE;
});

test("the attached key's certificate is on the page, and a pulled key leaves it", async () => {
  const present = await shown();
  assert.deepEqual(present.selected, [1, 0], "the Feitian key is attached, the Haitai key is not");
  assert.equal(present.status, "FEITIAN 2nd generation inserted");
  assert.equal(present.insert, "FEITIAN 2nd generation inserted");
  assert.equal(present.sn, "008a0b0c");
  assert.equal(present.issuer, "CN=Key Holder, O=Chenglan Bank, C=CN");
  assert.equal(present.subject, "CN=Key Holder, O=Chenglan Bank, C=CN");
  // The program's UI language is English here (LANG en_US): the dates read "... to ...".
  assert.match(present.date, /^\d{4}\/\d\d\/\d\d to \d{4}\/\d\d\/\d\d$/);
  assert.equal(present.driverRowShown, true, "the attached key's driver row is shown");
  assert.equal(present.updateOffered, true, "a selected key whose driver is installed is offered the update");
  assert.equal(await page.evaluate(() => key_info[0].sn), "008a0b0c");
  await page.click("#one2");  // the certificate tab, for the picture
  await page.screenshot({ path: join(out, "usbkey-present.png") });

  // The key now holds another certificate (as after the page's certificate
  // update): "update_key_info" with the entry's index reads it again through
  // the entry's provider, without a walk, and the page shows it.
  const renewed = join(out, "usbkey-key-certificate-renewed.der");
  const remade = spawnSync("openssl", ["req", "-x509", "-key", join(out, "usbkey-key.pem"),
    "-subj", "/C=CN/O=Chenglan Bank/CN=Key Holder Renewed", "-set_serial", "0x0d0e0f", "-days", "30",
    "-outform", "DER", "-out", renewed], { encoding: "utf8" });
  assert.equal(remade.status, 0, remade.stderr);
  writeFileSync(cspFile, `c1||${windowsPath(renewed)}\n`);
  // Queued, as the page issues the key commands, so that the page's own
  // getKeyInfo can answer the host meanwhile.
  const updated = await page.evaluate(() => new Promise((resolve) => {
    window.external.asyncallc((answer) => resolve({
      answer,
      sn: document.getElementById("ukey_sn").textContent,
      subject: document.getElementById("ukey_subject").textContent,
    }), "update_key_info", 0);
  }));
  assert.deepEqual(updated, { answer: 0, sn: "0d0e0f", subject: "CN=Key Holder Renewed, O=Chenglan Bank, C=CN" });

  // Every rescan and every key field the host sets from here on.
  await page.evaluate(() => {
    window.rescans = 0;
    window.keyCalls = [];
    const rescan = window.isAnyKeyConnect, set = window.setKeyInfo, offer = window.is_can_Open_update;
    window.isAnyKeyConnect = function () { rescans++; return rescan.apply(this, arguments); };
    window.setKeyInfo = function (index, name, value) { keyCalls.push(`${index} ${name} ${value}`); return set.apply(this, arguments); };
    window.is_can_Open_update = function () { keyCalls.push("offer weighed"); return offer.apply(this, arguments); };
  });
  // The key is pulled: the tree changes and the system tells the watcher.
  writeFileSync(treeFile, "046DC077\n");
  const sent = spawnSync(join(root, "scripts", "wine-run"), [wineState, join(bin, "SendDeviceChange.exe"), "3"],
                         { encoding: "utf8", timeout: 60000 });
  assert.equal(sent.status, 0, sent.stderr);
  // The rescan's answers for both families have come, and the page has
  // weighed the certificate update after the last of them.
  await waitInPage(page, () => rescans >= 1 && keyCalls.includes("0 selected 0") && keyCalls.includes("1 selected 0") &&
    keyCalls.at(-1) === "offer weighed", null, { timeout: 15000 });
  const gone = await shown();
  assert.deepEqual(gone, {
    selected: [0, 0], status: "U-Key not inserted", insert: "", sn: "", issuer: "", subject: "", date: "",
    driverRowShown: false, updateOffered: false,
  });
  // No certificate was pushed for a key that is not there.
  const calls = await page.evaluate(() => keyCalls);
  assert.ok(calls.every((call) => / selected 0$/.test(call) || call === "offer weighed"), calls.join("\n"));
  await page.screenshot({ path: join(out, "usbkey-pulled.png") });
});
