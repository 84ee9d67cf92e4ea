// The Windows Installer package as a bank deploys it, under Wine in a prefix
// of this test's own, made fresh: an administrator's quiet installation with
// a configuration address installs the programs, the shortcut, the
// registration and the settings; the installed assistant shows its page
// through the browser host with that configuration; it refuses an update
// package of another publisher; its own update runs the next version's package, which replaces the running program in place and
// keeps the settings, and the assistant restarts into it; the older package
// then refuses to downgrade; the removal leaves nothing the package or the
// program wrote but the per-user state the README lists.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { bin, openPage, out, pageDialogs, root, waitInPage, wineState, windowsPath } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const signing = process.env.SELVARINE_TEST_SIGNING_DIR;
const version = process.env.SELVARINE_VERSION;
const nextVersion = process.env.SELVARINE_NEXT_VERSION;
const state = join(out, "package-wine");
const prefix = join(state, "prefix32");
const programFolder = join(prefix, "drive_c", "Program Files", "Selvarine", "ChenglanAssistant");
const installedExe = join(programFolder, "ChenglanAssistant.exe");
const windowsExe = "C:\\Program Files\\Selvarine\\ChenglanAssistant\\ChenglanAssistant.exe";
const addressFile = join(state, "page-address.txt");
const machineKey = "HKLM\\Software\\Selvarine\\ChenglanAssistant\\Settings";
const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const packageOf = (v) => join(bin, `ChenglanAssistant-${v}.msi`);
const sha1Of = (path) => createHash("sha1").update(readFileSync(path)).digest("hex");
const display = readFileSync(join(wineState, "display"), "utf8").trim();
const wineEnv = { ...process.env, WINEPREFIX: prefix, WINEARCH: "win32", WINEDEBUG: "-all", DISPLAY: display };
delete wineEnv.LC_ALL;

function wine(args, { check = true, timeout = 120000 } = {}) {
  const result = spawnSync("wine", args, { env: wineEnv, encoding: "utf8", timeout });
  if (check && result.status !== 0) throw new Error(`wine ${args.join(" ")}: ${result.status} ${result.stderr}`);
  return result;
}
// Waits until every program of the prefix has ended and its server has
// written the registry to its files.
const settle = () => spawnSync("wineserver", ["-w"], { env: wineEnv, timeout: 60000 });
const regQuery = (key, name) => {
  const result = wine(["reg", "query", key, ...(name ? ["/v", name] : [])], { check: false });
  return result.status === 0 ? result.stdout : null;
};
const regValue = (key, name) => {
  const text = regQuery(key, name);
  const match = text && new RegExp(`^\\s*${name}\\s+REG_\\w+\\s+(.*?)\\s*$`, "m").exec(text);
  return match ? match[1] : null;
};
const msiexec = (...args) => wine(["msiexec", ...args], { check: false }).status;

// What the prefix holds: every file and folder of drive C:, and every
// registry value (times, which Wine writes on its own, left out).
function snapshot() {
  settle();
  const entries = new Set();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      entries.add(`file ${relative(join(prefix, "drive_c"), path)}${entry.isDirectory() ? "/" : ""}`);
      if (entry.isDirectory() && !entry.isSymbolicLink()) walk(path);
    }
  };
  walk(join(prefix, "drive_c"));
  for (const hive of ["system", "user", "userdef"]) {
    let key = "";
    for (const line of readFileSync(join(prefix, `${hive}.reg`), "latin1").split("\n")) {
      if (line.startsWith("[")) key = line.replace(/\] \d+$/, "]");
      else if (line.trim() !== "" && !line.startsWith("#")) entries.add(`${hive} ${key} ${line}`);
    }
  }
  return entries;
}

// Before, at most these may differ after the removal: the per-user state the
// README lists, Windows Installer's own (empty) package cache folder, the
// console's and the trust provider's defaults, and a device time Wine writes
// at every start.
const allowedAfterRemoval = [
  /^file users\/[^/]+\/AppData\/Local\/Selvarine(\/|$)/i,
  /^file users\/[^/]+\/(AppData\/Local\/Microsoft\/Windows\/)?(Temporary Internet Files|INetCache)(\/|$)/i,
  /^user \[Software\\\\Selvarine\\\\ChenglanAssistant(\\\\.*)?\] /,
  /^file windows\/Installer\/$/,
  // The console's defaults, which Windows writes for the user the first time
  // a console program runs (the removal's command interpreter).
  /^user \[Console\] /,
  // The trust provider's per-user default, which the system's verifier writes when it first runs.
  /^user \[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Wintrust\\\\Trust Providers\\\\Software Publishing\] "State"=/,
  /^system \[System\\\\CurrentControlSet\\\\Control\\\\Class\\\\[^\]]*\] "DriverDateData"=/,
];

let before_, config, serverBase, assistant = null, browser = null, page = null, firstUrl;

function startInstalled() {
  rmSync(addressFile, { force: true });
  const child = spawn("wine", [windowsExe], { env: wineEnv, detached: true, stdio: "ignore" });
  let exited = null;
  child.on("exit", (code) => { exited = code ?? -1; });
  return { child, exited: () => exited };
}

async function waitFor(condition, ms, what) {
  for (let waited = 0; waited <= ms; waited += 100) {
    const value = await condition();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}
const pageAddress = () => (existsSync(addressFile) ? readFileSync(addressFile, "utf8").trim() : "");

// The assistant's boxes come to its page (the browser's own dialog inside a synchronous call).
const dialogs = pageDialogs();

// Waits for a box of the prefix showing `text` (the installer's own) and presses `button`.
function answerBox(text, button, ms = 90000) {
  return new Promise((resolve) => {
    const child = spawn("wine", [join(bin, "DialogWatch.exe"), text, String(ms), String(button)],
                        { env: wineEnv, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    child.stdout.on("data", (chunk) => { stdout += chunk; });
    child.on("exit", (status) => resolve({ status, stdout }));
  });
}

before(async () => {
  assert.ok(serverState && version && nextVersion, "the test server and both versions are named");
  rmSync(state, { recursive: true, force: true });
  mkdirSync(state, { recursive: true });
  const made = spawnSync("wineboot", ["--init"], { env: { ...wineEnv, DISPLAY: "", WINEDLLOVERRIDES: "mscoree=" },
                                                   timeout: 120000 });
  assert.equal(made.status, 0, "the prefix was made");
  settle();
  // What only a test sets: where the host writes its address (outside the
  // prefix) and no browser of its own; no Linux menu entries for shortcuts.
  wine(["reg", "add", machineKey, "/v", "UiLaunchBrowser", "/t", "REG_DWORD", "/d", "0", "/f"]);
  wine(["reg", "add", machineKey, "/v", "UiAddressFile", "/t", "REG_SZ", "/d", windowsPath(addressFile), "/f"]);
  wine(["reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "winemenubuilder.exe", "/t", "REG_SZ", "/d", "", "/f"]);
  before_ = snapshot();

  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  const served = join(serverState, "root", "package-e2e");
  mkdirSync(served, { recursive: true });
  copyFileSync(packageOf(nextVersion), join(served, `ChenglanAssistant-${nextVersion}.msi`));
  // The same package signed by another publisher of the same name.
  const unsigned = join(state, "next-unsigned.msi");
  rmSync(join(served, "foreign.msi"), { force: true });
  for (const args of [["remove-signature", "-in", packageOf(nextVersion), "-out", unsigned],
                      ["sign", "-certs", join(signing, "foreign.crt"), "-key", join(signing, "foreign.key"), "-h", "sha256",
                       "-in", unsigned, "-out", join(served, "foreign.msi")]]) {
    const signed = spawnSync("osslsigncode", args, { encoding: "utf8" });
    assert.equal(signed.status, 0, `osslsigncode ${args[0]}: ${signed.stdout}${signed.stderr}`);
  }
  serverBase = `http://127.0.0.1:${ports.http[0]}/files/package-e2e/`;
  config = join(served, "config.xml");
  writeConfig(version);
});

// The bank's configuration: one item, and the assistant current from `wanted` on;
// its update is the next version's package, pinned by its digest.
function writeConfig(wanted, packageName = `ChenglanAssistant-${nextVersion}.msi`) {
  const served = join(serverState, "root", "package-e2e", packageName);
  writeFileSync(config, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="${serverBase}">
  <appinfo imperative="1">
    <detect dtype="file" version="&gt;=${wanted}">${windowsExe}</detect>
    <installer sha1="${sha1Of(served)}" parameter="/qn">${packageName}</installer>
  </appinfo>
  <item name="Package test item" name_tr="Package test item" name_en="Package test item" type="plugin" flag="safe">
    <detect dtype="clsid">{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A7F}</detect>
  </item>
</checkitems>`);
}

after(async () => {
  await browser?.close();
  spawnSync("wineserver", ["-k"], { env: wineEnv });
});

test("a quiet installation with a configuration address installs the programs, shortcut, registration and settings", () => {
  const status = msiexec("/i", windowsPath(packageOf(version)), "/qn", `CONFIGURL=${serverBase}config.xml`,
                         "UIHOST=browser");
  assert.equal(status, 0);
  assert.equal(sha1Of(installedExe), sha1Of(join(bin, "ChenglanAssistant.exe")));
  assert.equal(sha1Of(join(programFolder, "ChenglanCheck.exe")), sha1Of(join(bin, "ChenglanCheck.exe")));
  // Wine puts a per-machine shortcut into the user's Start menu; Windows into all users'.
  const menus = [join(prefix, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs"),
                 ...readdirSync(join(prefix, "drive_c", "users")).map((user) =>
                   join(prefix, "drive_c", "users", user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs"))];
  const shortcut = menus.map((dir) => join(dir, "Chenglan Bank online banking assistant.lnk")).find(existsSync);
  assert.ok(shortcut, "a Start-menu shortcut");
  assert.ok(readFileSync(shortcut, "latin1").includes("ChenglanAssistant.exe"), "the shortcut names the assistant");

  const registration = wine(["reg", "query", uninstallKey, "/s"]).stdout;
  const ours = registration.split(/\r?\n\r?\n/).filter((block) => block.includes("Chenglan Bank online banking assistant"));
  assert.equal(ours.length, 1, registration);
  assert.match(ours[0], /DisplayVersion\s+REG_SZ\s+1\.0\.0/);
  assert.match(ours[0], /Publisher\s+REG_SZ\s+Selvarine/);
  const productIcon = /"ProductIcon"="([^"]+)"/.exec(readFileSync(join(prefix, "system.reg"), "latin1"));
  assert.ok(productIcon, "the registration's icon");
  const iconPath = join(prefix, "drive_c", productIcon[1].replaceAll("\\\\", "/").replace(/^C:\//i, ""));
  assert.deepEqual(readFileSync(iconPath), readFileSync(join(root, "resources", "icon", "assistant.ico")));

  assert.equal(regValue(machineKey, "ConfigUrl"), `${serverBase}config.xml`);
  assert.equal(regValue(machineKey, "UiHost"), "browser");
  // Not given: not written.
  assert.equal(regValue(machineKey, "ConfigSigningKey"), null);
  assert.equal(regValue(machineKey, "AllowUserConfigUrl"), null);
});

test("the installed assistant shows its page through the browser host with that configuration", async () => {
  assistant = startInstalled();
  firstUrl = await waitFor(pageAddress, 60000, "the page address");
  ({ browser, page } = await openPage(firstUrl, { onDialog: dialogs.handler }));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
  assert.deepEqual(await page.evaluate(() => item_info.map((item) => item.name)), ["Package test item"]);
  assert.equal(assistant.exited(), null);
});

test("a package of another publisher is refused: the page shows the failure and nothing restarts", async () => {
  // Pinned by its digest in the configuration, as an attacker who controls it would.
  writeConfig(nextVersion, "foreign.msi");
  await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
  await page.evaluate(() => {
    window.seen = [];
    const line = document.getElementById("check_text");
    new MutationObserver(() => seen.push(line.textContent)).observe(line, { childList: true, subtree: true,
                                                                         characterData: true });
  });
  const box = dialogs.expect("Need immediate application", true);
  const checked = page.evaluate(() => check_update(false));
  assert.equal((await box).type, "alert", "the update was announced");
  await checked;
  await waitInPage(page, () => seen.includes("Update failed"), null, { timeout: 60000 });
  assert.equal(sha1Of(installedExe), sha1Of(join(bin, "ChenglanAssistant.exe")));
  assert.equal(existsSync(installedExe + ".old"), false, "the running file stepped back");
  assert.equal(pageAddress(), firstUrl);
  assert.equal(assistant.exited(), null);
});

test("its update runs the next package, which replaces the running program in place; the settings stay", async () => {
  // The bank publishes the next version; the page loads the configuration again and checks, as after its start.
  writeConfig(nextVersion);
  await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
  const box = dialogs.expect("Need immediate application", true);
  const checked = page.evaluate(() => check_update(false));
  assert.equal((await box).type, "alert", "the mandatory update was announced");
  await checked;
  const newUrl = await waitFor(() => { const url = pageAddress(); return url && url !== firstUrl ? url : null; },
                               120000, "the restarted assistant's page");
  assert.equal(await waitFor(() => assistant.exited() !== null, 30000, "the old instance's end"), true);
  assert.equal(sha1Of(installedExe), sha1Of(join(bin, "ChenglanAssistantNext.exe")));
  // The running file stood aside while the package ran.
  assert.equal(sha1Of(installedExe + ".old"), sha1Of(join(bin, "ChenglanAssistant.exe")));
  const registration = wine(["reg", "query", uninstallKey, "/s"]).stdout.split(/\r?\n\r?\n/)
    .filter((block) => block.includes("Chenglan Bank online banking assistant"));
  assert.equal(registration.length, 1, "one registration");
  assert.match(registration[0], new RegExp(`DisplayVersion\\s+REG_SZ\\s+${nextVersion.replaceAll(".", "\\.")}`));
  assert.equal(regValue(machineKey, "ConfigUrl"), `${serverBase}config.xml`);
  assert.equal(regValue(machineKey, "UiHost"), "browser");

  await browser.close();
  ({ browser, page } = await openPage(newUrl, { onDialog: dialogs.handler }));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
  const latest = dialogs.expect("The application is the latest version.", true);
  const asked = page.evaluate(() => check_update(true));
  assert.equal((await latest).type, "alert", "the new version finds itself current");
  await asked;
  await browser.close();
  browser = null;
  spawnSync("wineserver", ["-k"], { env: wineEnv });
  settle();
});

test("the older package refuses to downgrade, with its message", async () => {
  // With the basic interface, as an administrator runs it by hand, the refusal shows its message.
  const installing = spawn("wine", ["msiexec", "/i", windowsPath(packageOf(version)), "/qb"], { env: wineEnv });
  const ended = new Promise((resolve) => installing.on("exit", (code) => resolve(code)));
  const box = await answerBox("A newer version of the Chenglan Bank online banking assistant is already installed", 1);
  assert.equal(box.status, 0, `no refusal shown: ${box.stdout}`);
  assert.match(box.stdout, /Remove it first to install this older version\./);
  // 1603, the installation failed; Wine hands Linux only its low byte.
  assert.equal(await ended, 1603 & 0xff);
  assert.equal(sha1Of(installedExe), sha1Of(join(bin, "ChenglanAssistantNext.exe")));
  const registration = wine(["reg", "query", uninstallKey, "/s"]).stdout;
  assert.match(registration, new RegExp(`DisplayVersion\\s+REG_SZ\\s+${nextVersion.replaceAll(".", "\\.")}`));
  assert.doesNotMatch(registration, new RegExp(`DisplayVersion\\s+REG_SZ\\s+${version.replaceAll(".", "\\.")}\\s`));
});

test("the removal leaves nothing the package or the program wrote but the listed per-user state", () => {
  assert.equal(msiexec("/x", windowsPath(packageOf(nextVersion)), "/qn"), 0);
  const after_ = snapshot();
  const added = [...after_].filter((entry) => !before_.has(entry));
  const removed = [...before_].filter((entry) => !after_.has(entry));
  console.log(`what differs from before the installation (${added.length} added, ${removed.length} gone):`);
  for (const entry of added) console.log(`  + ${entry}`);
  for (const entry of removed) console.log(`  - ${entry}`);
  const unexpected = [...added, ...removed].filter((entry) => !allowedAfterRemoval.some((rule) => rule.test(entry)));
  assert.deepEqual(unexpected, []);
  assert.equal(existsSync(join(prefix, "drive_c", "Program Files", "Selvarine")), false);
  assert.equal(regValue(machineKey, "ConfigUrl"), null);
});
