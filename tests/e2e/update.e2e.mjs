// The assistant's own update through the page: the real program under Wine
// loads a configuration whose app info finds it outdated (its file must have
// the next version and that version's SHA-1) and names the next version,
// built beside it, on the local test server. The silent check after loading
// offers the update, which is declined; asked again from the page it is taken:
// the next version is downloaded, checked and moved over the running program,
// and the assistant restarts into it without starting the tray program. A
// later mandatory update whose file is missing is announced, fails in the
// page, and leaves the assistant running.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { bin, openPage, out, pageDialogs, root, startProgram, startShellStandIn, wineState, windowsPath,
  waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const nextVersion = process.env.SELVARINE_NEXT_VERSION;
const addressFile = join(out, "update-address.txt");
const appFolder = join(out, "update-app");
const program = join(appFolder, "ChenglanAssistant.exe");
const trayRecord = join(appFolder, "SysTray.record");
const servedName = "ChenglanAssistant-next.exe";
const servedPath = `/files/update-e2e/${servedName}`;
const updateKey = "HKLM\\SOFTWARE\\Selvarine\\UpdateE2E";

function wine(args, { mayFail = false } = {}) {
  const result = spawnSync(join(root, "scripts", "wine-run"), [wineState, ...args], { encoding: "utf8", timeout: 60000 });
  if (result.status !== 0 && !mayFail) throw new Error(`wine ${args.join(" ")}: ${result.stderr}`);
  return result;
}

const sha1Of = (path) => createHash("sha1").update(readFileSync(path)).digest("hex");

// The host's boxes come to the page: inside the page's synchronous call as the
// browser's own dialog, answered here.
const dialogs = pageDialogs();

async function serverRequests(path) {
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  const answer = await fetch(`http://127.0.0.1:${ports.control}/log`);
  return (await answer.json()).requests.filter((request) => request.path === path).length;
}

// The Linux processes of the prefix that run the program of this test's folder.
function programProcesses() {
  const found = [];

  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let commandLine = "";
    try { commandLine = readFileSync(`/proc/${name}/cmdline`, "latin1"); } catch { continue; }
    // Wine shows a process started from Linux under its program's Linux path,
    // one started by a Windows process under the Windows path.
    const shown = commandLine.split("\0")[0].trim();
    if (shown === program || shown.toLowerCase() === windowsPath(program).toLowerCase()) found.push(Number(name));
  }
  return found;
}

// Whether the process maps the file with this inode (Wine maps a program's image from its file).
function mapsInode(pid, inode) {
  try {
    return readFileSync(`/proc/${pid}/maps`, "utf8").split("\n").some((line) => line.split(/\s+/)[4] === String(inode));
  } catch { return false; }
}

async function waitFor(condition, ms, what) {
  for (let waited = 0; waited <= ms; waited += 100) {
    const value = await condition();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

let run, browser, page, oldSha1, nextSha1, firstOffer, writeConfig, newInstance = null, newBrowser = null;

let shell;

before(async () => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state");
  // The tray program starts as the desktop user, whom the shell's stand-in provides.
  shell = await startShellStandIn();
  assert.ok(nextVersion, "SELVARINE_NEXT_VERSION names the next version");
  const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  const served = join(serverState, "root", "update-e2e");
  mkdirSync(served, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistantNext.exe"), join(served, servedName));
  nextSha1 = sha1Of(join(served, servedName));
  rmSync(appFolder, { recursive: true, force: true });
  mkdirSync(appFolder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), program);
  copyFileSync(join(bin, "SysTray.exe"), join(appFolder, "SysTray.exe"));
  oldSha1 = sha1Of(program);
  assert.notEqual(oldSha1, nextSha1);
  writeConfig = ({ imperative, version, sha1, remote }) => writeFileSync(join(served, "config.xml"),
    `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="http://127.0.0.1:${ports.http[0]}/files/update-e2e/">
  <appinfo imperative="${imperative}">
    <detect dtype="file" version="&gt;=${version}" sha1="${sha1.toUpperCase()}" remote="${remote}">${windowsPath(program)}</detect>
  </appinfo>
</checkitems>`);
  writeConfig({ imperative: "0", version: nextVersion, sha1: nextSha1, remote: servedName });
  // The silent check right after loading asks at once.
  const offer = dialogs.expect("Immediate application or not", false, 90000);
  run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: `http://127.0.0.1:${ports.http[0]}/files/update-e2e/config.xml`, CloseToTray: 0,
    },
    addressFile,
    folder: appFolder,
  });
  ({ browser, page } = await openPage(run.url, { onDialog: dialogs.handler }));
  firstOffer = await offer;
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
});

after(async () => {
  await browser?.close();
  await newBrowser?.close();
  await run?.stop();
  wine(["reg", "delete", updateKey, "/f"], { mayFail: true });
  // The new instance is no child of this test's, and holds its output open: ended by its process id.
  for (const pid of programProcesses()) {
    try { process.kill(pid, "SIGKILL"); } catch { /* gone */ }
  }
  await shell?.stop();
});

test("the silent check offers the update; declined, nothing is fetched and the assistant stays as it is", async () => {
  // A question: the browser's confirm (its OK and Cancel stand for "Update now" and "Update later").
  assert.equal(firstOffer.type, "confirm");
  assert.match(firstOffer.message, /Found update/);
  assert.match(firstOffer.message, /An update has been released to the application/);
  assert.equal(await serverRequests(servedPath), 0);
  assert.equal(sha1Of(program), oldSha1);
  assert.equal(run.exited(), null);
});

test("asked again and taken: the next version replaces the running one and starts without the tray program", async () => {
  await page.evaluate(() => {
    window.seen = { widths: [], texts: [] };
    const bar = document.getElementById("progressbar");
    new MutationObserver(() => seen.widths.push(bar.style.width)).observe(bar, { attributes: true });
    const line = document.getElementById("check_text");
    new MutationObserver(() => seen.texts.push(line.textContent)).observe(line, { childList: true, subtree: true,
                                                                               characterData: true });
  });
  const oldUrl = run.url;
  const offer = dialogs.expect("Immediate application or not", true);
  // The page's own wrapper: a synchronous call that returns once the box is answered.
  await page.evaluate(() => check_update(true));
  assert.equal((await offer).type, "confirm");

  // The old instance ends by itself, and the new one shows its page.
  assert.equal(await run.waitForExit(90000), 0, `the old instance did not end; its folder: ${readdirSync(appFolder)}`);
  const newUrl = await waitFor(() => {
    const text = existsSync(addressFile) ? readFileSync(addressFile, "utf8").trim() : "";
    return text !== "" && text !== oldUrl ? text : null;
  }, 60000, "the new instance's page address");
  const seen = await page.evaluate(() => seen);
  assert.ok(seen.widths.length > 0, "the bar followed the download");
  assert.ok(seen.texts.includes("Updating the assistant..."), JSON.stringify(seen.texts));
  assert.ok(!seen.texts.includes("Update failed"), JSON.stringify(seen.texts));

  // Fetched once, checked, moved into place; the old file stepped aside until the next restart.
  assert.equal(await serverRequests(servedPath), 1);
  assert.equal(sha1Of(program), nextSha1);
  assert.equal(existsSync(program + ".download"), false);
  // The running program could not be deleted, only renamed: it waits under ".old" for its delayed deletion.
  assert.equal(sha1Of(program + ".old"), oldSha1);
  assert.equal(existsSync(trayRecord), false, "the ending instance started the tray program");

  // The running assistant is the new file.
  const pids = await waitFor(() => { const p = programProcesses(); return p.length ? p : null; }, 30000,
                             "the new instance's process");
  assert.equal(pids.length, 1, `instances: ${pids}`);
  const newPid = pids[0];
  assert.ok(mapsInode(newPid, statSync(program).ino), "the new instance maps the new file");

  // It finds itself current: the page's check shows the latest-version box.
  ({ browser: newBrowser, page } = await openPage(newUrl, { onDialog: dialogs.handler }));
  await waitInPage(page, () => typeof checking !== "undefined" && !checking &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 90000 });
  // The customer's own way to ask: the help tab's "check for updates" link.
  const latest = dialogs.expect("The application is the latest version.", true);
  await page.evaluate(() => select_tab(4));
  await page.click("#check_update_link", { noWaitAfter: true });
  const box = await latest;
  assert.equal(box.type, "alert");
  assert.match(box.message, /No need to update/);
  await page.screenshot({ path: join(out, "update-restarted.png") });
  newInstance = newPid;
});

test("a mandatory update whose installer fails its digest runs nothing and restarts nothing; the page says it failed",
  async () => {
    assert.ok(newInstance, "the restarted instance runs");
    // The bank's update, detected by a registry value that the detection's
    // repair could write itself; its installer is not the one it pins.
    const ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
    copyFileSync(join(bin, "TestInstaller.exe"), join(serverState, "root", "update-e2e", "UpdateSetup.exe"));
    wine(["reg", "delete", updateKey, "/f"], { mayFail: true });
    writeFileSync(join(serverState, "root", "update-e2e", "config.xml"), `<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="http://127.0.0.1:${ports.http[0]}/files/update-e2e/">
  <appinfo imperative="1">
    <detect dtype="registry" type="reg_sz" name="Version" value="99.0">${updateKey}</detect>
    <installer sha1="${"1".repeat(40)}" command="&quot;%1&quot; update">UpdateSetup.exe</installer>
  </appinfo>
</checkitems>`);
    await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
    await page.evaluate(() => {
      window.seen = { texts: [] };
      const line = document.getElementById("check_text");
      new MutationObserver(() => seen.texts.push(line.textContent)).observe(line, { childList: true, subtree: true,
                                                                                 characterData: true });
    });
    const announced = dialogs.expect("Need immediate application", true);
    await page.evaluate(() => check_update(false));
    assert.equal((await announced).type, "alert");
    await waitInPage(page, () => seen.texts.includes("Update failed"), null, { timeout: 60000 });
    // The update thread has ended: a second check asks again instead of saying one runs.
    const again = dialogs.expect("Need immediate application", true);
    await page.evaluate(() => check_update(false));
    assert.equal((await again).type, "alert", "the update is still offered");
    await waitInPage(page, () => seen.texts.filter((text) => text === "Update failed").length >= 2, null,
      { timeout: 60000 });
    assert.equal(await serverRequests("/files/update-e2e/UpdateSetup.exe"), 2);
    // Nothing ran, nothing was written, nothing restarted.
    assert.equal(existsSync(join(appFolder, "Download", "UpdateSetup.exe")), false);
    assert.equal(existsSync(join(appFolder, "Download", "UpdateSetup.exe.record")), false);
    assert.equal(wine(["reg", "query", updateKey, "/v", "Version"], { mayFail: true }).status === 0, false);
    assert.deepEqual(programProcesses(), [newInstance]);
    assert.equal(sha1Of(program), nextSha1);
  });

test("a mandatory update whose download fails is announced, the page shows the failure and the assistant stays", async () => {
  assert.ok(newInstance, "the restarted instance runs");
  // The bank publishes a version after this one, mandatory, whose file the server does not have.
  writeConfig({ imperative: "1", version: "99.0", sha1: "0".repeat(40), remote: "ChenglanAssistant-missing.exe" });
  await page.evaluate(() => new Promise((resolve) => window.external.asyncallc(resolve, "get_config")));
  await page.evaluate(() => {
    window.seen = { texts: [] };
    const line = document.getElementById("check_text");
    new MutationObserver(() => seen.texts.push(line.textContent)).observe(line, { childList: true, subtree: true,
                                                                               characterData: true });
  });
  const announced = dialogs.expect("Need immediate application", true);
  // The silent check, as the page makes it after loading: the box reports the update, which then runs.
  await page.evaluate(() => check_update(false));
  const box = await announced;
  assert.match(box.message, /Found update/);
  assert.equal(box.type, "alert", "a mandatory update asks nothing");
  await waitInPage(page, () => seen.texts.includes("Update failed"), null, { timeout: 60000 });
  assert.equal(await serverRequests("/files/update-e2e/ChenglanAssistant-missing.exe"), 1);
  // Nothing restarted and nothing changed.
  assert.deepEqual(programProcesses(), [newInstance]);
  assert.equal(sha1Of(program), nextSha1);
  assert.equal(existsSync(program + ".download"), false);

  // Quit normally it hands over to the tray program, which records its start.
  await page.click("#ui_quit");
  await waitFor(() => !existsSync(`/proc/${newInstance}`), 30000, "the new instance to end");
  await waitFor(() => existsSync(trayRecord), 30000, "the tray program's record");
});
