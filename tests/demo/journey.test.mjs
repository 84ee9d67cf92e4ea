// The demo's journey as a newcomer meets it: scripts/demo.sh itself, in a
// fresh prefix of its own, with the demo bank's signed configuration over
// HTTPS and its page in headless Chromium under the page's own policy. What
// the demo prints is held to what the customer must see (every row after the
// startup's check, after "Fix all", after removing one control and installing
// it again; the status and summary lines; the assistant's end and its
// hand-over to the tray program; the console tool's report afterwards), and
// the prefix is looked at afterwards: the repairs and installations are
// really there. The demo's pictures stay
// in the demo folder (build/demo-journey) as this test's output.
//   node --test tests/demo/journey.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";

const root = join(import.meta.dirname, "..", "..");
const folder = join(root, "build", "demo-journey");
const prefix = join(folder, "prefix");
const checklist = JSON.parse(readFileSync(join(root, "page", "checklist.json"), "utf8"));
const controls = {
  antiphishing: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A70}",
  signing: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A72}",
  certificateUpdate: "{5E1A3C2B-7D4F-4B8E-9A61-2C3D4E5F6A73}",
};

// Runs the demo as a newcomer does, without a display (the demo makes its own).
function runDemo() {
  const env = { ...process.env, SELVARINE_DEMO_DIR: folder, LANG: "en_US.UTF-8", LC_ALL: "en_US.UTF-8" };
  delete env.DISPLAY;
  return new Promise((resolve) => {
    const child = spawn(join(root, "scripts", "demo.sh"), [], { cwd: root, env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "", stderr = "";
    child.stdout.on("data", (chunk) => { stdout += chunk; process.stdout.write(chunk); });
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    child.on("exit", (code) => resolve({ code, stdout, stderr }));
  });
}

// The demo's output in its sections: the lines after each "--- heading".
function sections(stdout) {
  const found = new Map();
  let lines = null;
  for (const line of stdout.split("\n")) {
    const heading = /^--- (.*)$/.exec(line);
    if (heading) {
      lines = [];
      found.set(heading[1], lines);
    } else if (lines) {
      lines.push(line);
    }
  }
  return found;
}

// A section's status and summary lines and its rows (name: answer).
function page(section) {
  assert.ok(section, "the section is missing");
  const value = (label) => section.find((line) => line.startsWith(label))?.slice(label.length).trim();
  const rows = {};
  for (const line of section) {
    const row = /^ {2}(.+?): (.*)$/.exec(line);
    if (row) rows[row[1]] = row[2];
  }
  return { status: value("status:"), summary: value("summary:"), rows };
}

// The rows as the page must show them: every check good or bad as given,
// every control by its state.
function expectedRows(bad, items) {
  const rows = {};
  for (const check of checklist.checks) rows[check.name.en] = bad.includes(check.type) ? check.bad.en : check.good.en;
  const states = checklist.item_status.en;
  for (const [name, state] of Object.entries(items)) rows[name] = states[state];
  return rows;
}
const installed = 0, disabled = 1, upgrade = 2, missing = 3;
const itemNames = {
  antiphishing: "Anti-phishing control",
  security: "Online banking security control",
  signing: "Online banking signing control",
  certificateUpdate: "Certificate update control",
};

function wine(args) {
  return spawnSync("wine", args, {
    encoding: "utf8", timeout: 60000,
    env: { ...process.env, WINEPREFIX: prefix, WINEARCH: "win32", WINEDEBUG: "-all", DISPLAY: "" },
  });
}
// A registry value's data as `reg query` shows it, or null when absent.
function registryValue(key, name) {
  const args = name === null ? ["reg", "query", key, "/ve"] : ["reg", "query", key, "/v", name];
  const result = wine(args);
  if (result.status !== 0) return null;
  const line = result.stdout.split(/\r?\n/).find((l) => /\sREG_\w+\s/.test(l));
  return line ? line.trim().split(/\s+REG_\w+\s+/)[1] ?? "" : null;
}
const keyExists = (key) => wine(["reg", "query", key]).status === 0;

test("the demo's journey: check, Fix all, one control removed and installed again, quit", { timeout: 1800000 },
  async () => {
    rmSync(folder, { recursive: true, force: true });
    const demo = await runDemo();
    const seen = sections(demo.stdout);
    assert.equal(demo.code, 0, `the demo ended with ${demo.code}: ${demo.stderr.split("\n").slice(-20).join("\n")}`);

    // The startup's check: what the demo's machine really has.
    const checked = page(seen.get("after the startup's check"));
    assert.equal(checked.status, "Check complete");
    assert.equal(checked.summary, checklist.summary.fail.en);
    assert.deepEqual(checked.rows, expectedRows(["registry", "host", "cfca", "iehomepage"], {
      [itemNames.antiphishing]: missing, [itemNames.security]: installed, [itemNames.signing]: upgrade,
      [itemNames.certificateUpdate]: disabled,
    }));

    // "Fix all": every step succeeded, every row is good and the summary says so.
    const repaired = page(seen.get("after Fix all"));
    assert.equal(repaired.status, "Repair complete");
    assert.equal(repaired.summary, checklist.summary.pass.en);
    const allGood = expectedRows([], {
      [itemNames.antiphishing]: installed, [itemNames.security]: installed, [itemNames.signing]: installed,
      [itemNames.certificateUpdate]: installed,
    });
    assert.deepEqual(repaired.rows, allGood);

    // One control removed from its row, then installed again.
    const removed = page(seen.get(`after removing the ${itemNames.antiphishing}`));
    assert.equal(removed.status, `${itemNames.antiphishing} uninstalled`);
    assert.equal(removed.summary, checklist.summary.fail.en);
    assert.deepEqual(removed.rows, { ...allGood, [itemNames.antiphishing]: checklist.item_status.en[missing] });
    const again = page(seen.get(`after installing the ${itemNames.antiphishing} again`));
    assert.equal(again.status, `${itemNames.antiphishing} installed`);
    assert.equal(again.summary, checklist.summary.pass.en);
    assert.deepEqual(again.rows, allGood);

    // Quit through the page: the assistant ends by itself and hands over to the tray program.
    assert.ok(seen.has("quitting through the page"));
    assert.match(demo.stdout, /^ChenglanAssistant\.exe ended with exit code 0$/m);
    assert.match(demo.stdout, /^it handed over to the tray program with: .*SysTray\.exe.*$/m);

    // The console tool over the same engine finds the machine as the page left it.
    assert.match(demo.stdout, /console tool .*reported exit code 0; /m);
    assert.equal(JSON.parse(readFileSync(join(folder, "check.json"), "utf8")).summary.passes, true);

    // The pictures it kept, as this test's output.
    for (const name of ["page.png", "page-repaired.png"]) {
      const path = join(folder, name);
      assert.ok(existsSync(path), `${path} is missing`);
      assert.deepEqual([...readFileSync(path).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47], `${path} is no picture`);
      assert.match(demo.stdout, new RegExp(`^picture: ${path}$`, "m"));
    }
    assert.equal(existsSync(join(folder, "page-stopped.png")), false);

    // What the repairs left in the prefix.
    assert.equal(registryValue("HKCU\\Software\\Selvarine\\ChenglanBank", "HomeUrl"), "https://localhost/");
    assert.equal(readFileSync(join(prefix, "drive_c", "windows", "system32", "drivers", "etc", "hosts"), "latin1"),
      "127.0.0.1 localhost\r\n");
    const certificates = readFileSync(join(root, "resources", "cfca", "certificates.txt"), "utf8").split("\n")
      .filter((line) => line && !line.startsWith("#")).map((line) => line.split("|"));
    assert.equal(certificates.length, 5);
    // The copies the program carries (the demo's build adds the stand-ins too), by their thumbprints.
    for (const [organization, store, , , , file] of certificates) {
      const thumbprint = createHash("sha1").update(readFileSync(join(root, "resources", "cfca", file))).digest("hex");
      assert.ok(keyExists(
        `HKCU\\Software\\Microsoft\\SystemCertificates\\${store}\\Certificates\\${thumbprint.toUpperCase()}`),
        `${organization} is not in the user's ${store} store`);
    }
    assert.equal(registryValue("HKCU\\SOFTWARE\\Policies\\Microsoft\\Internet Explorer\\Control Panel", "Homepage"),
      null);
    assert.notEqual(registryValue(
      "HKCU\\Software\\Microsoft\\Internet Explorer\\BrowserEmulation\\ClearableListData", "UserFilter"), null);
    // The controls: the anti-phishing one installed by its installer, the
    // signing one upgraded (its class names the upgrade's copy), the
    // certificate update one enabled again.
    const server = (clsid) => registryValue(`HKLM\\Software\\Classes\\CLSID\\${clsid}\\InprocServer32`, null);
    for (const clsid of [controls.antiphishing, controls.signing]) {
      assert.match(server(clsid) ?? "", new RegExp(`\\\\SelvarineDemo\\\\${clsid.replace(/[{}]/g, "\\$&")}\\\\control\\.dll$`, "i"));
      assert.ok(keyExists(`HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SelvarineDemo${clsid}`));
    }
    assert.equal(keyExists(
      `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\${controls.certificateUpdate}`), false);
  });
