// The page's certificate update in Chromium through the browser host, against
// the real program under Wine and the local server's certificate-service
// stand-in: the "two codes" request the host makes for the page ("http_request"),
// the personal and the corporate branches, and the page's failure codes.
//
// Chromium has no certificate-enrolment control: the test gives the page's
// <object> elements the control's methods (a stand-in of the test's own, never
// part of the program) and records what the page asks of it. The key and its
// driver's state are set through the page's own functions.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, openPage, out, startProgram, windowsPath, waitInPage } from "./harness.mjs";

const serverState = process.env.SELVARINE_TEST_SERVER;
const addressFile = join(out, "certupdate-address.txt");
const configFile = join(out, "certupdate-config.xml");
const appFolder = join(out, "certupdate-app");

let ports = null;
const service = (path) => `http://127.0.0.1:${ports.http[0]}/certsvc/${path}`;
// The page posts to the certificate service itself, which its policy allows over HTTPS only.
const secureService = (path) => `https://127.0.0.1:${ports.https}/certsvc/${path}`;
async function control(path) {
  const answer = await fetch(`http://127.0.0.1:${ports.control}${path}`);
  assert.equal(answer.status, 200, `control ${path}`);
  return answer.json();
}
async function requestsFor(path) {
  const log = await control("/log");
  return log.requests.filter((request) => request.path.split("?")[0] === path);
}

// The enrolment control's methods, on every <object> of the page.
function installControlStandIn() {
  window.__cfca = { cn: "", calls: [] };
  const record = (...call) => window.__cfca.calls.push(call);
  const methods = {
    SelectSignCert(issuer, subject) { record("SelectSignCert", issuer, subject); return window.__cfca.cn ? "1" : ""; },
    GetSignCertInfo(name) { record("GetSignCertInfo", name); return name === "SubjectCN" ? window.__cfca.cn : ""; },
    GetCSPName() { return "EnterSafe Interpass3000 CSP for CLBank V1.0"; },
    CreatePKCS10(dn, csp, algorithm, length) {
      record("CreatePKCS10", dn, csp, algorithm, length);
      return `P10-${algorithm}-${length}`;
    },
    ImportCert(text) { record("ImportCert", text); return 0; },
  };
  for (const [name, method] of Object.entries(methods)) HTMLObjectElement.prototype[name] = method;
}

let running = null;
before(async () => {
  assert.ok(serverState, "SELVARINE_TEST_SERVER names the local server's state folder");
  ports = JSON.parse(readFileSync(join(serverState, "ports.json"), "utf8"));
  await control("/reset");
  mkdirSync(out, { recursive: true });
  writeFileSync(configFile, `<?xml version="1.0" encoding="UTF-8"?>
<checkitems>
  <item name="安全控件" name_en="Security control (test)" type="plugin" flag="safe"/>
  <item name="飞天驱动" name_en="FEITIAN driver" type="key" keyid="096e0713" flag="FT2"/>
  <data name="cert_id_url">${service("codes/personal")}</data>
  <data name="cert_id_url_corp">${service("codes/corporate")}</data>
  <data name="cert_data_url">${secureService("upload")}</data>
  <data name="cert_data_url_corp">${secureService("upload")}</data>
</checkitems>`);
  mkdirSync(appFolder, { recursive: true });
  copyFileSync(join(bin, "ChenglanAssistant.exe"), join(appFolder, "ChenglanAssistant.exe"));
  const run = await startProgram({
    program: "ChenglanAssistant.exe",
    settings: {
      UiHost: "browser", UiLaunchBrowser: 0, UiAddressFile: windowsPath(addressFile),
      ConfigUrl: windowsPath(configFile), CloseToTray: 1,
    },
    addressFile,
    folder: appFolder,
  });
  running = { run };
  const opened = await openPage(run.url, { ignoreHTTPSErrors: true });
  running.browser = opened.browser;
  running.page = opened.page;
  await opened.page.evaluate(installControlStandIn);
  await waitInPage(opened.page, () => typeof checking !== "undefined" && !checking && item_info.length === 2 &&
    document.getElementById("check_result").textContent !== "", null, { timeout: 60000 });
  // A key of the family selected and its driver installed: the update is offered.
  const offered = await opened.page.evaluate(() => {
    setKeyInfo(0, "selected", "1");
    on_check_answer('{ "index" : 1, "result" : 0}');
    is_can_Open_update();
    return !document.getElementById("update_cert").disabled;
  });
  assert.equal(offered, true);
});
after(async () => {
  if (ports) await control("/reset");
  if (running?.browser) await running.browser.close();
  if (running?.run) await running.run.stop();
});

// One update with the certificate of that CN; what the page showed and asked.
async function updateWith(cn) {
  return running.page.evaluate((subject) => {
    window.__cfca.cn = subject;
    window.__cfca.calls = [];
    document.getElementById("update_cert").click();
    return { status: document.getElementById("idUpdateCertInfo").textContent, calls: window.__cfca.calls };
  }, cn);
}

const query = (cn) =>
  `?USBKey=${cn}&flag=1&currentBusinessCode=10000300&channel=1101&responseFormat=JSON&EMP_SID=`;

test("a personal certificate: the two codes, one request, the upload and the import", async () => {
  await control("/reset");
  const cn = "1234567890123";
  const seen = await updateWith(cn);
  assert.equal(seen.status, "Certificate updated");

  // The host's request, as the service saw it: the page's URL with its
  // parameters in order, a GET with the header block of the host.
  const asked = await requestsFor("/certsvc/codes/personal");
  assert.equal(asked.length, 1);
  assert.equal(asked[0].method, "GET");
  assert.equal(asked[0].path, "/certsvc/codes/personal" + query(cn));
  const headers = Object.fromEntries(asked[0].headers);
  assert.equal(headers["Host"], "ebank.chenglanbank.example");
  assert.equal(headers["Content-Length"], "0");
  assert.match(headers["User-Agent"], /^Mozilla\/4\.0 \(compatible; MSIE 7\.0;/);
  assert.equal((await requestsFor("/certsvc/codes/corporate")).length, 0);

  // One request for a single certificate, the answer's fields in the upload.
  const requests = seen.calls.filter((call) => call[0] === "CreatePKCS10");
  assert.deepEqual(requests, [["CreatePKCS10", `CN=${cn},OU=Personal,O=Chenglan Bank`,
    "EnterSafe Interpass3000 CSP for CLBank V1.0", "RSA", "2048"]]);
  const uploads = await requestsFor("/certsvc/upload");
  assert.equal(uploads.length, 1);
  const form = new URLSearchParams(uploads[0].body);
  assert.equal(form.get("certRefKey"), `REF-P-${cn}`);
  assert.equal(form.get("certAuthKey"), `AUTH-P-${cn}`);
  assert.equal(form.get("customerId"), "C890123");
  assert.equal(form.get("userId"), "U890123");
  assert.deepEqual(seen.calls.at(-1), ["ImportCert", `CERTIFICATE-FOR-CN=${cn},OU=Personal,O=Chenglan Bank`]);
});

test("a corporate certificate: the corporate service and a double certificate", async () => {
  for (const cn of ["5555019000", "5555080001"]) {  // characters 5 to 7 "019", characters 5 and 6 "08"
    await control("/reset");
    const seen = await updateWith(cn);
    assert.equal(seen.status, "Certificate updated", cn);
    const asked = await requestsFor("/certsvc/codes/corporate");
    assert.equal(asked.length, 1, cn);
    assert.equal(asked[0].path, "/certsvc/codes/corporate" + query(cn));
    assert.equal((await requestsFor("/certsvc/codes/personal")).length, 0);
    const requests = seen.calls.filter((call) => call[0] === "CreatePKCS10").map((call) => [call[3], call[4]]);
    assert.deepEqual(requests, [["RSA", "2048"], ["SM2", "256"]]);
    const form = new URLSearchParams((await requestsFor("/certsvc/upload"))[0].body);
    assert.equal(form.get("p10"), "P10-RSA-2048|P10-SM2-256");
    assert.equal(form.get("customerId"), null);
  }
});

test("the page's failure codes for a short, an empty and a non-JSON answer", async () => {
  const cases = [["short", "100002"], ["empty", "100003"], ["notjson", "100001"]];
  for (const [answer, code] of cases) {
    await control("/reset");
    await control(`/certsvc/${answer}`);
    const seen = await updateWith("1234567890123");
    assert.equal(seen.status, `Certificate update failed, code ${code}`, answer);
    assert.equal((await requestsFor("/certsvc/codes/personal")).length, 1, answer);
    assert.equal(seen.calls.filter((call) => call[0] === "CreatePKCS10").length, 0, answer);
    assert.equal((await requestsFor("/certsvc/upload")).length, 0, answer);
  }
});
