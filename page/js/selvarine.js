/* The assistant's main script: the wrappers of the host calls, the data the
   host fills and reads, the functions the host calls, the startup, the checks,
   the repairs, the installs and the keys. Written for the browser control's
   old script engine as well as for current browsers (no ES5+ syntax). */

/* ---- texts of the three languages ---------------------------------------- */
var texts_all = {
  cn: {
    ok: "正常", check_line: "正在检测 {name}", downloading_config: "正在下载配置文件...", config_done: "配置文件下载完毕",
    start_check: "开始检测...",
    repair_doing: "{doing} {name}", repair_done: "{opr} {name}{done}", repair_failed: "{opr} {name}{failed}",
    key_absent: "U-Key未插入", key_inserted: "{name}已插入", check_driver: "请确认驱动是否安装正确！",
    updating_self: "正在更新网银助手...", update_done: "更新完成", update_failed: "更新失败",
    download_item: "正在下载", install_item: "正在安装", download_failed: "下载失败！",
    connection_ok: "网络已连接", connection_bad: "网络未连接",
    install: "安装", uninstall: "卸载", repair: "修复", upgrade: "升级",
    unchecked: "未检测",
    check_done: "检测完成", fix_done: "修复完成", install_done: "{name} 安装成功", install_failed: "{name} 安装失败",
    install_cancelled: "{name} 安装已取消", cancelling: "正在取消安装...", no_data: "（{seconds}秒未收到数据）",
    fix_failed: "修复未完成：{failed}项失败（共{total}项）", bitness: "{bits}位",
    uninstall_done: "{name} 卸载成功", uninstall_failed: "{name} 卸载失败",
    repair_busy: "另一个程序正在修复本电脑，请在其完成后再试",
    repair_blocked: "另一个程序阻止了网银助手的修复，请重新启动电脑后再试",
    repair_unavailable: "网银助手无法在本电脑上开始修复",
    cause_of: "{name}：{cause}",
    service_line: "如检测仍不通过，请拨打澄岚银行客服热线 {phone} 咨询。"
  },
  tr: {
    ok: "正常", check_line: "正在檢測 {name}", downloading_config: "正在下載配置文件...", config_done: "配置文件下載完畢",
    start_check: "開始檢測...",
    repair_doing: "{doing} {name}", repair_done: "{opr} {name}{done}", repair_failed: "{opr} {name}{failed}",
    key_absent: "U-Key未插入", key_inserted: "{name}已插入", check_driver: "請確認驅動是否安裝正確！",
    updating_self: "正在更新網銀助手...", update_done: "更新完成", update_failed: "更新失敗",
    download_item: "正在下載", install_item: "正在安裝", download_failed: "下載失敗！",
    connection_ok: "網路已連接", connection_bad: "網路未連接",
    install: "安裝", uninstall: "卸載", repair: "修復", upgrade: "升級",
    unchecked: "未檢測",
    check_done: "檢測完成", fix_done: "修復完成", install_done: "{name} 安裝成功", install_failed: "{name} 安裝失敗",
    install_cancelled: "{name} 安裝已取消", cancelling: "正在取消安裝...", no_data: "（{seconds}秒未收到資料）",
    fix_failed: "修復未完成：{failed}項失敗（共{total}項）", bitness: "{bits}位",
    uninstall_done: "{name} 卸載成功", uninstall_failed: "{name} 卸載失敗",
    repair_busy: "另一個程序正在修復本電腦，請在其完成後再試",
    repair_blocked: "另一個程序阻止了網銀助手的修復，請重新啟動電腦後再試",
    repair_unavailable: "網銀助手無法在本電腦上開始修復",
    cause_of: "{name}：{cause}",
    service_line: "如檢測仍不通過，請撥打澄嵐銀行客服熱線 {phone} 諮詢。"
  },
  en: {
    ok: "OK", check_line: "Checking {object}...", downloading_config: "Downloading the configuration...",
    config_done: "Configuration downloaded", start_check: "Starting the check...",
    repair_doing: "{doing} {object}...", repair_done: "{name} {done}", repair_failed: "{name} {failed}",
    key_absent: "U-Key not inserted", key_inserted: "{name} inserted", check_driver: "Please check that the driver is installed correctly!",
    updating_self: "Updating the assistant...", update_done: "Update complete", update_failed: "Update failed",
    download_item: "Downloading ", install_item: "Installing ", download_failed: "Download failed!",
    connection_ok: "Connected", connection_bad: "Not connected",
    install: "Install", uninstall: "Uninstall", repair: "Repair", upgrade: "Upgrade",
    unchecked: "Not checked",
    check_done: "Check complete", fix_done: "Repair complete", install_done: "{name} installed",
    install_failed: "{name} could not be installed",
    install_cancelled: "{name} installation cancelled", cancelling: "Cancelling the installation...",
    no_data: " (no data for {seconds} s)",
    fix_failed: "Repair incomplete: {failed} of {total} steps failed", bitness: "{bits}-bit",
    uninstall_done: "{name} uninstalled", uninstall_failed: "{name} could not be uninstalled",
    repair_busy: "Another program is repairing this computer. Try again when it has finished",
    repair_blocked: "Another program is blocking the assistant's repairs. Restart the computer and try again",
    repair_unavailable: "The assistant cannot start a repair on this computer",
    cause_of: "{name}: {cause}",
    service_line: "If the check still fails, call the Chenglan Bank customer service line on {phone}."
  }
};
var texts = texts_all.cn;

/* ---- the check list, the summary rule and the key families ----------------
   page_data is page/checklist.json, written here by the page's build
   (render.py); the console tool reads the same file. */
var page_data = /*@checklist@*/null;
// The texts of the causes a failed repair, installation or removal names, by
// language and cause (page/texts.json, written here by the page's build).
var cause_texts = /*@causes@*/null;

function fix_when_bad(ok) { return !ok; }
function fix_always() { return true; }
function fix_never() { return false; }
var repair_rules = { when_bad: fix_when_bad, always: fix_always, never: fix_never };

function make_checks(code) {
  var list = [];
  var checks = page_data.checks;
  for (var i = 0; i < checks.length; i++) {
    var c = checks[i];
    list.push({ type: c.type, name: c.name[code], status: false, status0: c.good[code], status1: c.bad[code],
                opr: c.opr[code], doing: c.doing[code], done: c.done[code], failed: c.failed[code],
                next: i + 1 < checks.length ? checks[i + 1].type : "",
                checkfunc: repair_rules[c.repair_button] || fix_never, shown_good: !!c.shown_good });
  }
  return list;
}
var check_info = make_checks("cn");
var check_info_tr = make_checks("tr");
var check_info_en = make_checks("en");
(function () {
  for (var code in texts_all) {
    if (!texts_all.hasOwnProperty(code)) continue;
    texts_all[code].pass = page_data.summary.pass[code];
    texts_all[code].fail = page_data.summary.fail[code];
    texts_all[code].item_status = page_data.item_status[code];
    texts_all[code].causes = cause_texts[code];
  }
})();

/* ---- items (filled by the host) and key families -------------------------- */
var item_info = [];

function make_keys(code) {
  var list = [];
  for (var i = 0; i < page_data.key_families.length; i++) {
    var f = page_data.key_families[i];
    var key = { type: f.type, name: f.name[code], sn: "", issuer: "", subject: "", date: "", selected: 0,
                keyid: f.keyid, cspname: f.cspname, status: 3 };
    if (f.software_version !== undefined) key.software_version = f.software_version;
    list.push(key);
  }
  return list;
}
var key_info = make_keys("cn");
var key_info_tr = make_keys("tr");
var key_info_en = make_keys("en");

/* ---- wrappers of the host calls ------------------------------------------ */
function callc(command, a1, a2, a3, a4) { return window.external.callc(command, a1, a2, a3, a4); }
function asyncallc(callback, command, a1, a2, a3, a4) { window.external.asyncallc(callback, command, a1, a2, a3, a4); }
function trace(text) { callc("debug_print", String(text), true); }
function Log(text) { callc("set_Log", String(text)); }
function get_data(name) { return callc("get_data", name); }
function open_ie(url, trans) {
  if (arguments.length > 1 && trans !== undefined) url = get_data(url);
  if (url) callc("open_ie", url);
}
function open_client(callback) { asyncallc(callback || function () {}, "open_client"); }
function load_setting(key, fallback) { return callc("load_settings", key, fallback); }
function save_setting(key, value) { callc("save_settings", key, value); }
function msgbox(text, kind) { return callc("messagebox", text, kind); }
function get_version(which) { return callc("get_version", which, ""); }
function delay_ms(ms) { callc("delay_ms", ms); }
function restart_app() { callc("restart_app"); }
function check_update(announce) { callc("check_update", announce); }

/* ---- helpers of the display ---------------------------------------------- */
function el(id) { return document.getElementById(id); }
function set_text(id, text, kind) {
  var node = el(id);
  if (!node) return;
  if (node.innerText !== undefined) node.innerText = text;
  else node.textContent = text;
  node.className = node.className.replace(/\b(ok|bad|busy)\b/g, "").replace(/^\s+|\s+$/g, "");
  if (kind) node.className += (node.className ? " " : "") + kind;
}
function show(id, visible) {
  var node = el(id);
  if (!node) return;
  var focused = !visible && document.activeElement === node;
  var cls = node.className.replace(/\bhidden\b/g, "").replace(/^\s+|\s+$/g, "");
  node.className = visible ? cls : (cls ? cls + " hidden" : "hidden");
  if (focused) focus_after(node);
}
// The keyboard focus leaves a button that disappears (a row repaired,
// installed or removed) for its row's new button, or else for the full
// check's button: never for nowhere, never for another row's button (a second
// Enter would act on another row), and never for a button that removes
// something.
function is_removal_button(button) { return /_uninstall$/.test(button.id); }
function focus_after(node) {
  var row = node.parentNode;
  while (row && row.tagName !== "TR") row = row.parentNode;
  var buttons = row ? row.getElementsByTagName("button") : [];
  for (var i = 0; i < buttons.length; i++) {
    var button = buttons[i];
    if (button !== node && !button.disabled && button.offsetWidth > 0 && !is_removal_button(button)) {
      button.focus();
      return;
    }
  }
  var start = el("id_do_check_all");
  if (start) start.focus();
}
// The icon's picture comes from the styles, at the screen's density.
function set_icon(id, name) { var node = el(id); if (node) node.className = "status_icon " + name; }
// A new status line takes the cause line under it away.
function status_line(text, kind) { set_text("check_text", text, kind); set_text("check_cause", ""); }
// The line under the status line that says why a step failed; empty for an
// answer without a known cause.
function cause_line(answer) {
  if (!answer || !answer.cause || !texts.causes.hasOwnProperty(answer.cause)) return "";
  var number = typeof answer.number === "number" ? String(answer.number) : "";
  return texts.causes[answer.cause].replace("{number}", number);
}
function answer_of(text) {
  try { return parse_answer(text); } catch (e) { return null; }
}
function show_cause(text) { set_text("check_cause", text, text ? "bad" : ""); }

/* ---- status lines: each language's own word order ---------------------------
   A text table's line names its parts in braces; each language puts them
   where its readers expect them ("Registry repaired", "修复 注册表成功"). */
function fill(template, parts) {
  return template.replace(/\{(\w+)\}/g, function (all, part) {
    return parts.hasOwnProperty(part) ? String(parts[part]) : all;
  });
}
// A check's name inside a sentence: "Registry" becomes "registry"; a name that
// begins with an abbreviation ("HOSTS file", "IE security level") keeps it.
function in_sentence(name) {
  name = String(name || "");
  return /^[A-Z][a-z]/.test(name) ? name.charAt(0).toLowerCase() + name.substring(1) : name;
}
function check_parts(c) {
  return { name: c.name, object: in_sentence(c.name), opr: c.opr, doing: c.doing, done: c.done, failed: c.failed };
}
function check_line(c) { return fill(texts.check_line, check_parts(c)); }
// `phase`: "doing" while the repair runs, "done" or "failed" after it.
function repair_line(c, phase) { return fill(texts["repair_" + phase], check_parts(c)); }
// After "do_install" or "do_uninstall" of an item of that name.
function item_line(name, command, ok) {
  var line = (command === "do_install" ? "install" : "uninstall") + (ok ? "_done" : "_failed");
  return fill(texts[line], { name: name });
}
function key_inserted_line(key) { return fill(texts.key_inserted, { name: key.name }); }
function find_check(type) {
  for (var i = 0; i < check_info.length; i++) if (check_info[i].type === type) return check_info[i];
  return null;
}
function key_family_of(item) {
  for (var i = 0; i < key_info.length; i++) if (key_info[i].type === item.flag) return key_info[i];
  return null;
}
function is_key_item(item) { return item && item.type === "key"; }

/* ---- rows ------------------------------------------------------------------ */
function build_check_rows() {
  var body = el("check_rows");
  if (!body) return;
  var html = "";
  for (var i = 0; i < check_info.length; i++) {
    var c = check_info[i];
    // A screen reader reads the row as its name and state, and each button
    // with the name of what it acts on; the icon repeats the state: decorative.
    html += '<tr class="row" id="' + c.type + '_row" aria-labelledby="' + c.type + '_name ' + c.type +
      '_status"><td class="icon"><span id="' + c.type + '_img" class="status_icon unknown" aria-hidden="true"></span></td>' +
      '<td id="' + c.type + '_name" class="name">' + c.name + '</td><td id="' + c.type +
      '_status" class="state">' + texts.unchecked + '</td><td class="op"><button id="' + c.type +
      '_fix" class="hidden" aria-labelledby="' + c.type + '_fix ' + c.type + '_name">' + c.opr +
      '</button></td></tr>';
  }
  body.innerHTML = html;
  for (var j = 0; j < check_info.length; j++) bind_fix(check_info[j].type);
}

function bind_fix(type) {
  var button = el(type + "_fix");
  if (button) button.onclick = function () { repair_check(type, function () {}); };
}

function show_check(c) {
  set_icon(c.type + "_img", c.status ? "true" : "false");
  set_text(c.type + "_status", c.status ? c.status0 : c.status1, c.status ? "ok" : "bad");
  show(c.type + "_fix", !!c.opr && c.checkfunc(c.status));
}

function item_row_prefix(item) { return is_key_item(item) ? "driver" : item.flag; }

function show_item(index) {
  var item = item_info[index];
  if (!item) return;
  var prefix = item_row_prefix(item);
  if (!prefix || !el(prefix + "_status")) return;
  if (is_key_item(item)) {
    var family = key_family_of(item);
    if (!family || !family.selected) return;
    family.status = item.status;
    show("driver_row", true);
  }
  if (item.name) set_text(prefix + "_name", item.name);
  var code = item.status;
  var known = code >= 0 && code <= 3;
  set_icon(prefix + "_img", code === 0 ? "true" : code === 3 ? "false" : known ? "warn" : "unknown");
  set_text(prefix + "_status", known ? texts.item_status[code] : texts.unchecked,
           code === 0 ? "ok" : known ? "bad" : "");
  var fix = el(prefix + "_fix");
  if (fix) {
    fix.innerHTML = code === 1 ? texts.repair : code === 2 ? texts.upgrade : texts.install;
    fix.onclick = function () { install_item(index, function () {}); };
  }
  show(prefix + "_fix", known && code !== 0);
  var uninstall = el(prefix + "_uninstall");
  if (uninstall) uninstall.onclick = function () { uninstall_item(index, function () {}); };
  show(prefix + "_uninstall", code === 0);
}

/* ---- functions the host calls --------------------------------------------- */
function setItemInfo(index, name, value) {
  if (!item_info[index]) item_info[index] = { name: "", type: "", keyid: "", flag: "", status: 2 };
  item_info[index][name] = value;
  var item = item_info[index];
  if (name === "name" && !is_key_item(item) && item.flag && el(item.flag + "_name")) set_text(item.flag + "_name", value);
  if (name === "flag" && !is_key_item(item) && value && el(value + "_name") && item.name) set_text(value + "_name", item.name);
}

function setKeyInfo(index, name, value) {
  var key = key_info[index];
  if (!key) return;
  if (name === "selected") {
    key.selected = parseInt(value, 10) || 0;
  } else {
    key[name] = value;
  }
  if (!key.selected) return;
  set_text("uk_info_status", key_inserted_line(key), "ok");
  if (name !== "selected") {
    if (value) set_text("ukey_" + name, value);
    else set_text("ukey_" + name, texts.check_driver, "bad");
  }
}

function getKeyInfo(index, name) {
  var key = key_info[index];
  return key ? key[name] : undefined;
}

// `waiting`: whole seconds the running download has received nothing (a
// download that stalls says so once a second), else absent.
function setProgress(percent, index, ok, waiting) {
  percent = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
  var bar = el("progressbar");
  if (bar) {
    bar.style.width = Math.floor(percent * 324 / 100) + "px";
    // The bar's track carries the progress bar's role and value.
    if (bar.parentNode && bar.parentNode.setAttribute) bar.parentNode.setAttribute("aria-valuenow", String(percent));
  }
  if (index === undefined || index === null) return;
  if (index < 0) {
    if (ok === false) status_line(texts.update_failed, "bad");
    else status_line(percent < 100 ? texts.updating_self : texts.update_done, percent < 100 ? "busy" : "ok");
    return;
  }
  var item = item_info[index];
  var name = item ? item.name : "";
  var downloading = ok !== false && percent < 100;
  // The cancel stays offered while the item's download runs.
  show("id_cancel_install", installing && !cancel_asked && downloading);
  if (cancel_asked) return;
  if (ok === false) status_line(texts.download_failed, "bad");
  else if (downloading && waiting > 0)
    status_line(texts.download_item + name + texts.no_data.replace("{seconds}", String(waiting)), "busy");
  else status_line((percent < 100 ? texts.download_item : texts.install_item) + name, "busy");
}

function isAnyKeyConnect() {
  var fields = ["sn", "issuer", "subject", "date"];
  for (var f = 0; f < fields.length; f++) set_text("ukey_" + fields[f], "");
  for (var i = 0; i < key_info.length; i++) key_info[i].selected = 0;
  set_text("uk_info_status", texts.key_absent);
  set_text("ukey_insert", "");
  show("driver_row", false);
  var pending = key_info.length;
  for (var k = 0; k < key_info.length; k++) {
    (function (index) {
      asyncallc(function (connected) {
        if (connected === true) {
          key_info[index].selected = 1;
          set_text("uk_info_status", key_inserted_line(key_info[index]), "ok");
          set_text("ukey_insert", key_inserted_line(key_info[index]), "ok");
          for (var n = 0; n < item_info.length; n++) if (is_key_item(item_info[n])) show_item(n);
        }
        if (--pending === 0) is_can_Open_update();
      }, "is_key_connect", key_info[index].keyid, index);
    })(k);
  }
}

function is_can_Open_update() {
  var offer = false;
  for (var i = 0; i < key_info.length; i++) {
    if (!key_info[i].selected) continue;
    for (var n = 0; n < item_info.length; n++) {
      var item = item_info[n];
      if (is_key_item(item) && item.flag === key_info[i].type && item.status === 0) offer = true;
    }
  }
  var button = el("update_cert");
  if (button) button.disabled = !offer;
}

/* ---- checks, repairs, installs -------------------------------------------- */
function parse_answer(text) { return JSON.parse(text); }

function on_check_answer(text) {
  if (text === undefined || text === null || text === "") return;  // nothing answered: display unchanged
  var answer = parse_answer(text);
  if (answer.type !== undefined) {
    var c = find_check(answer.type);
    if (c) {
      c.status = answer.result === true;
      if (c.shown_good) c.status = true;  // shown as good whatever it found (the check list says which)
      show_check(c);
    }
  } else if (answer.index !== undefined && item_info[answer.index]) {
    item_info[answer.index].status = answer.result;
    show_item(answer.index);
    if (is_key_item(item_info[answer.index])) is_can_Open_update();  // the driver's state decides the offer
  }
}

// The computer passes by the check list's summary rule: every check is good,
// every non-key item has the good status and every item of an attached key
// family has it.
function computer_passes() {
  var rule = page_data.summary;
  if (rule.every_check_good)
    for (var i = 0; i < check_info.length; i++) if (!check_info[i].status) return false;
  for (var n = 0; n < item_info.length; n++) {
    var item = item_info[n];
    if (!item) continue;
    if (item.type !== rule.key_item_type) {
      if (item.status !== rule.item_good_status) return false;
    } else {
      var family = key_family_of(item);
      var counts = rule.key_items_count_when_family_attached ? family && family.selected : true;
      if (counts && item.status !== rule.item_good_status) return false;
    }
  }
  return true;
}

function show_summary() {
  var passes = computer_passes();
  set_text("check_result", passes ? texts.pass : texts.fail, passes ? "ok" : "bad");
  return passes;
}

// Runs the steps one after another, each started `gap` ms after the previous
// one was issued; `done` once every step has answered.
function run_spaced(steps, gap, done) {
  var answered = 0;
  var issued = 0;
  function finish() { if (++answered === steps.length && done) done(); }
  function next() {
    if (issued >= steps.length) return;
    var step = steps[issued++];
    step(finish);
    setTimeout(next, gap);
  }
  if (!steps.length) { if (done) done(); return; }
  next();
}

var checking = false;
function do_check_all(done) {
  if (checking) return;
  checking = true;
  set_text("check_result", "");
  isAnyKeyConnect();
  var steps = [];
  var total = check_info.length + item_info.length;
  var answered = 0;
  function counted(finish) {
    return function (text) {
      try { on_check_answer(text); } finally {
        answered++;
        setProgress(Math.floor(answered * 100 / total));
        finish();
      }
    };
  }
  for (var i = 0; i < check_info.length; i++) {
    (function (c) {
      steps.push(function (finish) {
        status_line(check_line(c), "busy");
        asyncallc(counted(finish), "do_check", c.type);
      });
    })(check_info[i]);
  }
  for (var n = 0; n < item_info.length; n++) {
    (function (index) {
      steps.push(function (finish) { asyncallc(counted(finish), "do_check", index); });
    })(n);
  }
  run_spaced(steps, 300, function () {
    checking = false;
    status_line(texts.check_done);
    show_summary();
    save_setting("IsFirstStart", false);
    if (done) done();
  });
}

// The text for a repair the host did not run because its repair lock could
// not be had (the answer names the lock's state); empty for any other answer.
function lock_refusal(text) {
  var answer;
  try { answer = parse_answer(text); } catch (e) { return ""; }
  if (!answer || answer.lock === undefined) return "";
  return texts["repair_" + answer.lock] || texts.repair_unavailable;
}

// `done(ok, refused, cause, name)`: whether the row is good once the repair
// has answered; refused when the repair could not start (its lock could not
// be had); a failure's cause line (empty when unknown) and the row's name.
function repair_check(type, done) {
  var c = find_check(type);
  if (!c) return done && done(false);
  status_line(repair_line(c, "doing"), "busy");
  asyncallc(function (answer) {
    var refused = lock_refusal(answer);
    if (refused) {
      status_line(refused, "bad");
      if (done) done(false, true);
      return;
    }
    var cause = cause_line(answer_of(answer));
    asyncallc(function (text) {
      on_check_answer(text);
      status_line(repair_line(c, c.status ? "done" : "failed"), c.status ? "ok" : "bad");
      if (!c.status) show_cause(cause);
      show_summary();
      if (done) done(c.status, false, c.status ? "" : cause, c.name);
    }, "do_check", type);
  }, "do_fix", type);
}

// Whether an item's installation runs, and whether the host took the page's
// cancel of it.
var installing = false;
var cancel_asked = false;
function cancel_install() {
  if (!installing || cancel_asked) return;
  if (callc("cancel_install") !== true) return;
  cancel_asked = true;
  show("id_cancel_install", false);
  status_line(texts.cancelling, "busy");
}

// `done(ok, refused, cause, name, cancelled)`: whether the item is installed
// (removed) when the command has answered; refused when it could not start
// (its lock could not be had); a failure's cause line and the item's name, as
// above; cancelled when the page's cancel ended it before it installed.
function item_command(command, index, done) {
  var item = item_info[index];
  if (!item) return done && done(false);
  var installs = command === "do_install";
  if (installs) { installing = true; cancel_asked = false; }
  asyncallc(function (text) {
    var cancelled = installs && cancel_asked;
    if (installs) { installing = false; cancel_asked = false; show("id_cancel_install", false); }
    var refused = lock_refusal(text);
    if (refused) {
      status_line(refused, "bad");
      if (done) done(false, true);
      return;
    }
    var answer = answer_of(text);
    var answered = answer && answer.index !== undefined ? answer.index : index;
    var cause = cause_line(answer);
    asyncallc(function (check) {
      on_check_answer(check);
      var installed = item_info[answered] && item_info[answered].status === 0;
      var ok = command === "do_install" ? installed : !installed;
      // Installed after all (the cancel came after its installer ran): installed.
      if (cancelled && !ok) {
        setProgress(0);  // nothing of it stays: neither the file nor the bar
        status_line(fill(texts.install_cancelled, { name: item.name }));
      } else {
        status_line(item_line(item.name, command, ok), ok ? "ok" : "bad");
        if (!ok) show_cause(cause);
      }
      is_can_Open_update();
      show_summary();
      if (done) done(ok, false, ok ? "" : cause, item.name, cancelled && !ok);
    }, "do_check", answered);
  }, command, index);
}
function install_item(index, done) { item_command("do_install", index, done); }
function uninstall_item(index, done) { item_command("do_uninstall", index, done); }

// The status line after "Fix all": complete only when every step succeeded.
function fix_all_text(failed, total) {
  if (!failed) return texts.fix_done;
  return texts.fix_failed.replace("{failed}", String(failed)).replace("{total}", String(total));
}

var fixing = false;
function fix_all(done) {
  if (fixing) return;
  fixing = true;
  var steps = [];
  for (var i = 0; i < check_info.length; i++) {
    (function (c) {
      if (c.opr && !c.status) steps.push(function (finish) { repair_check(c.type, finish); });
    })(check_info[i]);
  }
  for (var n = 0; n < item_info.length; n++) {
    (function (index) {
      var item = item_info[index];
      if (!item || item.status === 0) return;
      if (is_key_item(item)) {
        var family = key_family_of(item);
        if (!family || !family.selected) return;
      }
      steps.push(function (finish) { install_item(index, finish); });
    })(n);
  }
  // One after another: each waits for the previous one's answers. A repair
  // that could not start ends the run, its line left standing.
  var position = 0;
  var failed = 0;
  var first_cause = "";
  function finish_run() {
    fixing = false;
    show_summary();
    if (done) done(failed);
  }
  function next() {
    if (position >= steps.length) {
      status_line(fix_all_text(failed, steps.length), failed ? "bad" : "ok");
      // Under the count, why the first step that failed did.
      show_cause(first_cause);
      finish_run();
      return;
    }
    steps[position++](function (ok, refused, cause, name, cancelled) {
      // The cancel ends the run: what is queued after it is not started, and
      // the cancelled item's line stays.
      if (cancelled) {
        finish_run();
        return;
      }
      if (refused) {
        // Its line stays: the steps not tried count as failed.
        failed += steps.length - position + 1;
        finish_run();
        return;
      }
      if (!ok) {
        if (!failed && cause) first_cause = texts.cause_of.replace("{name}", name).replace("{cause}", cause);
        failed++;
      }
      next();
    });
  }
  next();
}

/* ---- the help tab's service line ---------------------------------------------
   The bank's service number comes from its configuration ("service_phone");
   without one the help tab's line stays as the page has it. The number is the
   configuration's text: it goes into the page as text, never as markup, and is
   a tel: link only when it is a plain number. The link opens a new window,
   which the browser control's host never opens for such an address, so the
   assistant's own rights never dial; a browser dials as its user. */
function is_dialable(number) { return /^[0-9 +\-]+$/.test(number) && /[0-9]/.test(number); }
var service_line_plain = null;
function show_service_line() {
  var node = el("help_service");
  if (!node) return;
  if (service_line_plain === null) service_line_plain = node.innerText !== undefined ? node.innerText : node.textContent;
  var number = String(get_data("service_phone") || "").replace(/^\s+|\s+$/g, "");
  while (node.firstChild) node.removeChild(node.firstChild);
  if (!number) {
    node.appendChild(document.createTextNode(service_line_plain));
    return;
  }
  var around = texts.service_line.split("{phone}");
  var shown;
  if (is_dialable(number)) {
    shown = document.createElement("a");
    shown.href = "tel:" + number.replace(/ /g, "");
    shown.target = "_blank";
    shown.rel = "noopener";
    bind_link_keys(shown);
  } else {
    shown = document.createElement("span");
  }
  shown.className = "service_number";
  shown.appendChild(document.createTextNode(number));
  node.appendChild(document.createTextNode(around[0]));
  node.appendChild(shown);
  node.appendChild(document.createTextNode(around.slice(1).join("{phone}")));
}

/* ---- tabs and startup ------------------------------------------------------- */
function select_tab(number) {
  for (var i = 1; i <= 4; i++) {
    var tab = el("one" + i);
    if (tab) {
      tab.className = "tab" + (i === number ? " current" : "");
      tab.setAttribute("aria-selected", i === number ? "true" : "false");
    }
    show("pane" + i, i === number);
  }
}

/* ---- keyboard ---------------------------------------------------------------
   Every action works from the keyboard: Tab and Shift+Tab reach it in the
   page's order, Enter and Space start it. Buttons and links do so by nature;
   the tabs and the window's chrome images are given the same keys here. */
var keys = { enter: 13, escape: 27, space: 32, end: 35, home: 36, left: 37, right: 39 };

function key_of(event) { return (event || window.event).keyCode; }
function cancel_key(event) {
  event = event || window.event;
  if (event.preventDefault) event.preventDefault();
  else event.returnValue = false;
  return false;
}
function is_activation_key(code) { return code === keys.enter || code === keys.space; }

// Enter or Space on the element clicks `target`, as a mouse click would.
function activate_by_keys(node, target) {
  if (!node) return;
  node.onkeydown = function (event) {
    if (!is_activation_key(key_of(event))) return true;
    target.click();
    return cancel_key(event);
  };
}

// The tabs: Enter or Space selects the focused one; the arrow keys, Home and
// End move to another tab and select it.
function bind_tab_keys() {
  for (var t = 1; t <= 4; t++) {
    (function (n) {
      var tab = el("one" + n);
      if (!tab) return;
      tab.onkeydown = function (event) {
        var code = key_of(event);
        var to = is_activation_key(code) ? n : code === keys.left ? (n + 2) % 4 + 1 : code === keys.right ? n % 4 + 1 :
                 code === keys.home ? 1 : code === keys.end ? 4 : 0;
        if (!to) return true;
        select_tab(to);
        if (to !== n) el("one" + to).focus();
        return cancel_key(event);
      };
    })(t);
  }
}

// Escape does what the window's rules say: nothing. Its default (stopping the
// page's downloads in the browser control) is cancelled too.
function on_page_key(event) {
  if (key_of(event) === keys.escape) return cancel_key(event);
  return true;
}
if (document.attachEvent && !document.addEventListener) document.attachEvent("onkeydown", on_page_key);
else if (document.addEventListener) document.addEventListener("keydown", on_page_key, false);

// Links start with Enter by nature; Space starts them too.
function bind_link_keys(link) {
  link.onkeydown = function (event) {
    if (key_of(event) !== keys.space) return true;
    link.click();
    return cancel_key(event);
  };
}

function bind_keyboard() {
  activate_by_keys(el("ui_mini_img"), el("ui_mini"));
  activate_by_keys(el("ui_quit_img"), el("ui_quit"));
  bind_tab_keys();
  var links = document.getElementsByTagName("a");
  for (var i = 0; i < links.length; i++) bind_link_keys(links[i]);
}

var start_tabs = { scan: 1, ukey: 2, quicklink: 3, help: 4 };

function short_browser(text) {
  var match = /(\d+)/.exec(String(text || ""));
  return match ? "IE" + match[1] : String(text || "");
}
function short_system(text) {
  var names = ["Windows 8", "Windows 7", "Windows Vista", "Windows 2008", "Windows 2003", "Windows XP",
               "Windows 2000", "Windows 10", "Windows 11"];
  text = String(text || "");
  for (var i = 0; i < names.length; i++) if (text.indexOf(names[i]) >= 0) return names[i];
  // The host says the bitness as "32位"; the page says it in its own language.
  return text.replace(/ (32|64)\u4f4d$/, function (all, bits) { return " " + texts.bitness.replace("{bits}", bits); });
}

function startup() {
  if (lang === "en") { check_info = check_info_en; key_info = key_info_en; }
  else if (lang === "tr") { check_info = check_info_tr; key_info = key_info_tr; }
  texts = texts_all[lang] || texts_all.cn;
  build_check_rows();
  for (var t = 1; t <= 4; t++) (function (n) { var tab = el("one" + n); if (tab) tab.onclick = function () { select_tab(n); }; })(t);

  callc("IsExistProcess");
  el("ui_mini").onclick = function () { callc("mini_size"); };
  el("ui_quit").onclick = function () { callc("quit"); };
  var command = callc("do_extra_startup");
  select_tab(start_tabs[command] || 1);
  var browser = get_version("ieversion");
  if (browser) set_text("ie", short_browser(browser));
  var system = get_version("sysversion");
  if (system) set_text("sys", short_system(system));
  asyncallc(function (text) { on_check_answer(text); }, "do_check", "connection");

  var links = document.getElementsByTagName("a");
  for (var i = 0; i < links.length; i++) {
    (function (link) {
      var name = link.getAttribute("data-link");
      if (name) link.onclick = function () { open_ie(name, true); return false; };
    })(links[i]);
  }
  var client = el("open_client");
  if (client) client.onclick = function () { open_client(); return false; };
  var update = el("check_update_link");
  if (update) update.onclick = function () { check_update(true); return false; };
  bind_keyboard();

  status_line(texts.downloading_config, "busy");
  asyncallc(function () {
    status_line(texts.config_done);
    show_service_line();
    el("id_do_check_all").onclick = function () { do_check_all(); };
    el("id_do_fix_all").onclick = function () { fix_all(); };
    el("id_cancel_install").onclick = function () { cancel_install(); };
    check_update(false);
    status_line(texts.start_check, "busy");
    do_check_all();
  }, "get_config");
}

/* The assistant has ended (the browser host says so): the page says it
   plainly instead of a progress line that would never move again. */
function assistant_closed() {
  show("check_text", false);
  show("check_cause", false);
  show("check_result", false);
  show("host_closed", true);
  var bar = document.querySelector ? document.querySelector(".bar") : null;
  if (bar) bar.className += " hidden";
  var buttons = document.getElementsByTagName("button");
  for (var i = 0; i < buttons.length; i++) buttons[i].disabled = true;
}
if (window.addEventListener) window.addEventListener("assistantclosed", assistant_closed);

if (window.jQuery) jQuery(startup);
else if (document.addEventListener) document.addEventListener("DOMContentLoaded", startup);
else window.attachEvent("onload", startup);
