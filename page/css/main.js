/* The certificate update: through the CFCA certificate-enrolment control in
   the key, with the bank's certificate servers named by the configuration. */

var cert_texts = {
  cn: { no_control: "证书控件不可用，请在网银助手中安装证书更新控件", select: "请选择要更新的证书",
        querying: "正在查询证书信息...", generating: "正在生成证书请求...", uploading: "正在申请证书...",
        importing: "正在导入证书...", done: "证书更新成功", failed: "证书更新失败，错误码：" },
  tr: { no_control: "證書控件不可用，請在網銀助手中安裝證書更新控件", select: "請選擇要更新的證書",
        querying: "正在查詢證書資訊...", generating: "正在產生證書請求...", uploading: "正在申請證書...",
        importing: "正在匯入證書...", done: "證書更新成功", failed: "證書更新失敗，錯誤碼：" },
  en: { no_control: "The certificate control is not available: install the certificate update control first",
        select: "Please select the certificate to update", querying: "Looking up the certificate...",
        generating: "Generating the certificate request...", uploading: "Requesting the certificate...",
        importing: "Importing the certificate...", done: "Certificate updated", failed: "Certificate update failed, code " }
};

var CFCA_CLASS_32 = "049A930E-C769-4AEA-87F8-0FFEA7849487";
var CFCA_CLASS_64 = "F43C0DCD-E0DA-4194-BF62-3A452FD57105";

function cert_text(name) { return (cert_texts[lang] || cert_texts.cn)[name]; }
function cert_status(text, kind) { if (window.set_text) set_text("idUpdateCertInfo", text, kind); }

// A CN whose characters 5 to 7 are 019, 039 or 049, or whose characters 5 and
// 6 are 08, belongs to a corporate certificate.
function is_corporate_cn(cn) {
  cn = String(cn || "");
  var three = cn.substr(4, 3);
  return three === "019" || three === "039" || three === "049" || cn.substr(4, 2) === "08";
}

function cert_id_request_url(base, cn) {
  return base + "?USBKey=" + encodeURIComponent(cn) + "&flag=1&currentBusinessCode=10000300&channel=1101" +
    "&responseFormat=JSON&EMP_SID=";
}

// The certificate server's answer: an object, or the failure code.
function read_cert_id_answer(text, corporate) {
  text = String(text || "");
  if (text.length < 6) return { code: text.length ? 100002 : 100003 };
  var answer;
  try { answer = JSON.parse(text); } catch (e) { return { code: 100001 }; }
  var info = {
    certDN: answer.certDN, keyLength: String(answer.keyLength || ""), keyAlg: String(answer.keyAlg || ""),
    certRefKey: answer.certRefKey, certAuthKey: answer.certAuthKey
  };
  if (!corporate) { info.customerId = answer.customerId; info.userId = answer.userId; }
  info.lengths = info.keyLength.split("|");
  info.algorithms = info.keyAlg.split("|");
  info.double_certificate = info.lengths.length === 2 && info.algorithms.length === 2;
  return info;
}

function enrolment_control() {
  var holder = document.getElementById("cfca_holder");
  if (!holder) {
    holder = document.createElement("div");
    holder.id = "cfca_holder";
    holder.style.display = "none";
    document.body.appendChild(holder);
  }
  var wide = navigator.platform === "Win64" || /Win64|x64/.test(navigator.userAgent);
  holder.innerHTML = '<object id="cfca_control" classid="clsid:' + (wide ? CFCA_CLASS_64 : CFCA_CLASS_32) +
    '" width="0" height="0"></object>';
  var control = document.getElementById("cfca_control");
  try {
    if (control && typeof control.SelectSignCert !== "undefined") return control;
  } catch (e) { }
  return null;
}

function update_certificate() {
  var control = enrolment_control();
  if (!control) { cert_status(cert_text("no_control"), "bad"); return; }
  cert_status(cert_text("select"), "busy");
  var selected;
  try { selected = control.SelectSignCert("", ""); } catch (e) { selected = ""; }
  if (!selected) { cert_status(cert_text("failed") + "100003", "bad"); return; }
  var cn = control.GetSignCertInfo("SubjectCN");
  var corporate = is_corporate_cn(cn);
  cert_status(cert_text("querying"), "busy");
  var url = cert_id_request_url(get_data(corporate ? "cert_id_url_corp" : "cert_id_url"), cn);
  var info = read_cert_id_answer(callc("http_request", url, "", "GET"), corporate);
  if (info.code) { cert_status(cert_text("failed") + info.code, "bad"); return; }
  cert_status(cert_text("generating"), "busy");
  var requests = [];
  for (var i = 0; i < info.lengths.length; i++)
    requests.push(control.CreatePKCS10(info.certDN, control.GetCSPName(), info.algorithms[i], info.lengths[i]));
  cert_status(cert_text("uploading"), "busy");
  var post = new XMLHttpRequest();
  post.open("POST", get_data(corporate ? "cert_data_url_corp" : "cert_data_url"), false);
  post.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  var body = "certDN=" + encodeURIComponent(info.certDN) + "&certRefKey=" + encodeURIComponent(info.certRefKey) +
    "&certAuthKey=" + encodeURIComponent(info.certAuthKey) + "&p10=" + encodeURIComponent(requests.join("|"));
  if (!corporate) body += "&customerId=" + encodeURIComponent(info.customerId) + "&userId=" + encodeURIComponent(info.userId);
  try { post.send(body); } catch (e) { cert_status(cert_text("failed") + "100003", "bad"); return; }
  cert_status(cert_text("importing"), "busy");
  var imported = false;
  try { imported = control.ImportCert(post.responseText) === 0; } catch (e) { imported = false; }
  cert_status(imported ? cert_text("done") : cert_text("failed") + "100003", imported ? "ok" : "bad");
}

(function () {
  function bind() {
    var button = document.getElementById("update_cert");
    if (button) button.onclick = update_certificate;
  }
  if (window.jQuery) jQuery(bind);
  else if (document.addEventListener) document.addEventListener("DOMContentLoaded", bind);
})();
