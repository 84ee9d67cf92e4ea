// End-to-end harness: a Windows program of the build under Wine showing its
// page through the browser host, and headless Chromium on that page.
//
//   const run = await startProgram({ program: "ChenglanAssistant.exe", settings, page });
//   const { browser, page } = await openPage(run.url);
//   ...
//   await run.stop();   // ends the program and everything it started
//
// Environment (set by ctest): SELVARINE_ROOT, SELVARINE_WINE_STATE,
// SELVARINE_BIN, SELVARINE_E2E_OUT, SELVARINE_WINE_ARCH.
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { chromium } from "playwright-core";

export const root = process.env.SELVARINE_ROOT;
export const wineState = process.env.SELVARINE_WINE_STATE;
export const bin = process.env.SELVARINE_BIN;
export const out = process.env.SELVARINE_E2E_OUT;
// A suite run alone finds its output folder too.
if (out) mkdirSync(out, { recursive: true });
const wineRun = join(root ?? ".", "scripts", "wine-run");

// The Windows form of a Linux path (Wine's Z: drive).
export function windowsPath(path) {
  return "Z:" + path.replaceAll("/", "\\");
}

function wine(args, options = {}) {
  const result = spawnSync(wineRun, [wineState, ...args], { encoding: "utf8", timeout: 60000, ...options });
  if (result.status !== 0) throw new Error(`wine ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout;
}

// The settings an administrator sets machine-wide (HKLM): the host's switches
// and the configuration source. The program ignores them per user.
const machineSettings = new Set(["UiHost", "UiLaunchBrowser", "UiAddressFile", "UiTestPage", "EnvelopeKeyFile",
                                 "ConfigUrl", "AllowUserConfigUrl"]);

// Writes the program's settings (<root>\Software\Selvarine\<program>\Settings,
// HKLM for the machine's, HKCU for the rest): strings as given, numbers as
// DWORDs; both keys are emptied first.
export function writeSettings(program, settings) {
  const key = (root) => `${root}\\Software\\Selvarine\\${program}\\Settings`;
  for (const root of ["HKCU", "HKLM"]) {
    spawnSync(wineRun, [wineState, "reg", "delete", key(root), "/f"], { encoding: "utf8" });
  }
  for (const [name, value] of Object.entries(settings)) {
    const type = typeof value === "number" ? "REG_DWORD" : "REG_SZ";
    const root = machineSettings.has(name) ? "HKLM" : "HKCU";
    wine(["reg", "add", key(root), "/v", name, "/t", type, "/d", String(value), "/f"]);
  }
}

// Starts a program of the build (from `folder`, the build's bin folder unless
// given; its current folder `cwd` when given). `args` follow the program;
// `settings` are written first for `settingsName` (the program's name without
// ".exe"). Resolves once the browser host has written its address.
export async function startProgram({ program, args = [], settings = null, settingsName = null, addressFile,
                                     folder = bin, cwd = undefined }) {
  mkdirSync(out, { recursive: true });
  rmSync(addressFile, { force: true });
  if (settings) writeSettings(settingsName ?? program.replace(/\.exe$/i, ""), settings);
  const child = spawn(wineRun, [wineState, join(folder, program), ...args], {
    detached: true,
    cwd,
    stdio: ["ignore", "ignore", "pipe"],
    env: { ...process.env },
  });
  let errors = "";
  child.stderr.on("data", (chunk) => { errors += chunk; });
  let exited = null;
  child.on("exit", (code) => { exited = code ?? -1; });

  for (let waited = 0; !existsSync(addressFile) || readFileSync(addressFile, "utf8").trim() === ""; waited += 100) {
    if (exited !== null) throw new Error(`${program} ended (${exited}) before showing its page: ${errors}`);
    if (waited > 60000) {
      process.kill(-child.pid, "SIGKILL");
      throw new Error(`${program} wrote no page address within 60 s`);
    }
    await sleep(100);
  }
  const url = readFileSync(addressFile, "utf8").trim();
  return {
    url,
    child,
    exited: () => exited,
    // Waits for the program to end by itself (for example after "quit").
    async waitForExit(ms = 30000) {
      for (let waited = 0; exited === null && waited < ms; waited += 100) await sleep(100);
      return exited;
    },
    async stop() {
      if (exited === null) {
        try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
        for (let waited = 0; exited === null && waited < 10000; waited += 100) await sleep(100);
      }
    },
  };
}

// The desktop shell's stand-in (tools/FakeShell): programs then find a desktop
// user to start the tray program, the key tools and browsers as. Resolves
// once its window is the desktop's shell window; `stop()` ends it. Suites
// that use it take the ctest lock "desktop_shell".
export async function startShellStandIn() {
  mkdirSync(out, { recursive: true });
  const ready = join(out, `shell-ready-${process.pid}`);
  rmSync(ready, { force: true });
  const child = spawn(wineRun, [wineState, join(bin, "ShellStandIn.exe"), windowsPath(ready)],
    { detached: true, stdio: "ignore" });
  let exited = null;
  child.on("exit", (code) => { exited = code ?? -1; });
  for (let waited = 0; !existsSync(ready); waited += 100) {
    if (exited !== null) throw new Error(`the shell's stand-in ended (${exited}) before it was the shell`);
    if (waited > 30000) {
      process.kill(-child.pid, "SIGKILL");
      throw new Error("the shell's stand-in did not become the shell within 30 s");
    }
    await sleep(100);
  }
  return {
    async stop() {
      if (exited === null) {
        try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
        for (let waited = 0; exited === null && waited < 10000; waited += 100) await sleep(100);
      }
      rmSync(ready, { force: true });
    },
  };
}

// Waits until `predicate(arg)` is truthy in the page, asking from here every
// 50 ms (the page's policy refuses the text evaluation that the browser's own
// in-page polling needs); its value, or a time-out error after `timeout` ms.
export async function waitInPage(page, predicate, arg, { timeout = 30000 } = {}) {
  const started = Date.now();
  for (;;) {
    const value = await page.evaluate(predicate, arg);
    if (value) return value;
    if (Date.now() - started > timeout) throw new Error(`waited ${timeout} ms in the page for ${predicate}`);
    await sleep(50);
  }
}

// `initScript`: a function run in the page before any of its own scripts;
// `ignoreHTTPSErrors`: the browser takes the local test server's certificates;
// any other option goes to the browser context (for example bypassCSP, so that
// a test may inject its own scripts into the page despite its content policy).
// `onDialog`: receives the page's own dialogs (the browser's alert and confirm)
// from the start; without it the browser dismisses them.
export async function openPage(url, { initScript, ignoreHTTPSErrors = false, onDialog, ...contextOptions } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.SELVARINE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const context = await browser.newContext({ viewport: { width: 802, height: 582 }, ignoreHTTPSErrors,
    ...contextOptions });
  const page = await context.newPage();
  const messages = [];
  page.on("console", (message) => messages.push(message.text()));
  if (initScript) await page.addInitScript(initScript);
  if (onDialog) page.on("dialog", onDialog);
  await page.goto(url);
  await waitInPage(page, () => typeof window.external.callc === "function");
  return { browser, page, messages };
}

// The assistant from a folder of its own under `out` (its Log.log, beside the
// exe, is then written by it alone), through the browser host with
// `configFile` of `items` items. `open` starts it in `locale`, opens its page with
// `pageOptions` (as `openPage` takes them) and resolves once the startup's
// full check has ended, closing first one left open by a test that failed;
// `commands()` are the commands its log traced, in order.
export function ownAssistant(name, configFile, items) {
  const folder = join(out, `${name}-app`);
  mkdirSync(folder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(folder, "ChenglanAssistant.exe"));
  const addressFile = join(out, `${name}-address.txt`);
  const logFile = join(folder, "Log.log");
  let running = null;
  async function close() {
    if (!running) return;
    await running.browser.close();
    await running.run.stop();
    running = null;
  }
  async function open({ locale = "en_US.UTF-8", args = [], ...pageOptions } = {}) {
    await close();
    const saved = process.env.LANG;
    process.env.LANG = locale;
    try {
      const run = await startProgram({
        program: "ChenglanAssistant.exe",
        args,
        settings: {
          UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
          ConfigUrl: windowsPath(configFile), CloseToTray: 1, TraceCommands: 1,
        },
        addressFile,
        folder,
      });
      const { browser, page, messages } = await openPage(run.url, pageOptions);
      running = { run, browser };
      await waitInPage(page, (count) => typeof checking !== "undefined" && !checking && item_info.length === count &&
        document.getElementById("check_result").textContent !== "", items, { timeout: 60000 });
      return { run, browser, page, messages };
    } finally {
      process.env.LANG = saved;
    }
  }
  const commands = () =>
    readFileSync(logFile, "utf8").split(/\r?\n/).map((line) => /command (\S+)/.exec(line)?.[1]).filter(Boolean);
  return { open, close, commands, logFile };
}

// The page's own dialogs, answered as a test expects them: `expect(text,
// accept)` resolves with the next dialog whose message holds `text` once it
// is accepted (OK) or dismissed (Cancel); `handler` goes to openPage's
// onDialog. A dialog nobody expects is dismissed and kept in `unexpected`.
export function pageDialogs() {
  const waiting = [];
  const unexpected = [];
  function handler(dialog) {
    const message = dialog.message();
    const at = waiting.findIndex((entry) => message.includes(entry.text));
    if (at < 0) {
      unexpected.push(message);
      dialog.dismiss().catch((error) => unexpected.push(`not dismissed: ${error.message}`));
      return;
    }
    const [entry] = waiting.splice(at, 1);
    if (entry.accept === null) return entry.resolve({ type: dialog.type(), message, dialog });
    (entry.accept ? dialog.accept() : dialog.dismiss())
      .then(() => entry.resolve({ type: dialog.type(), message }), entry.reject);
  }
  // accept: true (OK), false (Cancel), null (left open: the test decides).
  function expect(text, accept, ms = 90000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no dialog with "${text}" within ${ms} ms`)), ms);
      waiting.push({ text, accept, resolve: (value) => { clearTimeout(timer); resolve(value); }, reject });
    });
  }
  return { handler, expect, unexpected };
}

// The in-page dialog of a box from elsewhere in the program: waits for one
// whose text holds `text` and resolves with what it shows and where the focus is.
export async function pageBox(page, text, { timeout = 90000 } = {}) {
  return waitInPage(page, (wanted) => {
    const box = document.querySelector(".host_box");
    if (!box || !box.textContent.includes(wanted)) return null;
    const part = (name) => box.querySelector(name)?.textContent ?? "";
    return {
      role: box.getAttribute("role"), modal: box.getAttribute("aria-modal"),
      labelledBy: box.getAttribute("aria-labelledby"), describedBy: box.getAttribute("aria-describedby"),
      title: part(".host_box_title"), heading: part(".host_box_heading"), text: part(".host_box_text"),
      buttons: [...box.querySelectorAll("button")].map((button) => button.textContent),
      focused: box.contains(document.activeElement) ? document.activeElement.textContent : null,
    };
  }, text, { timeout });
}
