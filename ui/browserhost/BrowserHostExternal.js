// The page's external object when the assistant shows its page in a browser:
// the same four methods as in the browser control, spoken over the host's
// loopback address. Values travel tagged with their automation kind.
(function () {
  "use strict";

  // This page's number and the host's last call before it loaded, filled in
  // by the host as it serves this script: a page loaded again starts where
  // the host is, and the newest page is the one the host talks to.
  var start = /*start*/{"page":0,"seen":0};
  var base = "__bridge/";
  var page = start.page;
  var lastSeen = start.seen; // every host call up to this number has run
  var pending = {};      // host calls that arrived ahead of their turn, by number
  var objects = {};      // page objects the host holds (callbacks), by number
  var nextObject = 1;
  var ended = false;
  // The nonce of this page's own scripts: script text from the host runs as one of them.
  var nonce = (document.currentScript && document.currentScript.nonce) || "";

  // Every object handed to the host gets a number of its own, kept until the
  // host lets go of it: one function given to several calls serves each.
  function objectRef(value) {
    var ref = nextObject++;
    objects[ref] = value;
    return ref;
  }

  // Runs script text in the page's global scope, as a script of the page
  // (the page's policy does not let text be evaluated); throws its error.
  function runScript(code) {
    var failure = null;
    var ran = false;
    var marker = "__hostScriptRan" + nextObject++;
    var onError = function (event) { failure = event.error || new Error(event.message); };
    window[marker] = function () { ran = true; };
    window.addEventListener("error", onError);
    try {
      var element = document.createElement("script");
      element.nonce = nonce;
      element.text = code + "\n;window." + marker + "();";
      (document.head || document.documentElement).appendChild(element);
      element.parentNode.removeChild(element);
    } finally {
      window.removeEventListener("error", onError);
      delete window[marker];
    }
    if (failure) throw failure;
    if (!ran) throw new Error("the script did not run");
  }

  function tag(value) {
    switch (typeof value) {
      case "undefined": return { type: "empty" };
      case "string": return { type: "string", value: value };
      case "boolean": return { type: "boolean", value: value };
      case "number":
        if (value === (value | 0)) return { type: "i4", value: value };
        return { type: "other", tag: 5, value: value };
      case "function":
      case "object":
        if (value === null) return { type: "other", tag: 1, value: 0 };
        return { type: "object", ref: objectRef(value) };
      default:
        return { type: "empty" };
    }
  }

  function untag(tagged) {
    if (!tagged) return undefined;
    switch (tagged.type) {
      case "string": return tagged.value;
      case "i4": case "ui4": case "int": return tagged.value;
      case "boolean": return !!tagged.value;
      case "object": return objects[tagged.ref];
      case "other": return tagged.tag === 1 ? null : tagged.value;
      default: return undefined;
    }
  }

  // The assistant has ended: the page says so, once, and asks nothing more.
  var closedSaid = false;
  function hostClosed() {
    ended = true;
    if (closedSaid) return;
    closedSaid = true;
    var event;
    try {
      event = new CustomEvent("assistantclosed");
    } catch (e) {
      event = document.createEvent("Event");
      event.initEvent("assistantclosed", false, false);
    }
    window.dispatchEvent(event);
  }

  function send(path, body, synchronous) {
    if (ended) return null;
    body.page = page;
    var request = new XMLHttpRequest();
    request.open("POST", base + path, !synchronous);
    request.setRequestHeader("Content-Type", "application/json");
    if (!synchronous) {
      request.send(JSON.stringify(body));
      return null;
    }
    try {
      request.send(JSON.stringify(body));
    } catch (e) {
      // Nobody listens any more: the assistant has ended.
      hostClosed();
      return null;
    }
    // A newer page has taken over, or a newer launch has ended this session.
    if (request.status === 409 || request.status === 403) ended = true;
    if (request.status === 503) hostClosed();
    if (request.status !== 200) return null;
    try {
      return JSON.parse(request.responseText);
    } catch (e) {
      return null;
    }
  }

  // A box of the host's inside a synchronous request: the browser's own
  // modal dialog asks it (the page's script waits anyway), and the answer's
  // request waits for the first one's result in its place.
  function boxText(box) {
    var lines = [box.title];
    if (box.heading) lines.push(box.heading);
    if (box.text) lines.push(box.text);
    return lines.join("\n\n");
  }
  function askInBrowser(box) {
    // Held while the dialog shows: the host then knows that the page is
    // there, and that it went away if this request's connection closes.
    var hold = new XMLHttpRequest();
    hold.open("GET", base + "hold?page=" + page + "&box=" + box.id, true);
    hold.send();
    var buttons = box.buttons || [];
    if (box.question && buttons.length > 1) {
      return window.confirm(boxText(box)) ? buttons[0].id : box.cancel;
    }
    window.alert(boxText(box));
    return buttons.length ? buttons[0].id : box.cancel;
  }

  function post(path, body, synchronous) {
    var answer = send(path, body, synchronous);
    while (answer && answer.box) {
      accept(answer.calls);
      var chosen = askInBrowser(answer.box);
      answer = send("box", { box: answer.box.id, answer: chosen, seen: lastSeen }, true);
    }
    return answer;
  }

  // A box from elsewhere in the program (a queued command, another thread):
  // a dialog in the page, with the desktop box's texts and buttons; one at a
  // time, in order. Escape answers its last button (No, Cancel).
  var boxes = [];
  var boxShown = null;
  function showNextBox() {
    if (boxShown || !boxes.length || !document.body) return;
    var item = boxes.shift();
    var box = item.box;
    var before = document.activeElement;
    var shade = document.createElement("div");
    shade.className = "host_box_shade";
    var dialog = document.createElement("div");
    dialog.className = "host_box host_box_kind" + (box.kind | 0);
    dialog.setAttribute("role", box.question ? "alertdialog" : "dialog");
    dialog.setAttribute("aria-modal", "true");
    var title = document.createElement("div");
    title.className = "host_box_title";
    title.id = "host_box_title";
    title.appendChild(document.createTextNode(box.title || ""));
    dialog.appendChild(title);
    var labelled = "host_box_title";
    if (box.heading) {
      var heading = document.createElement("div");
      heading.className = "host_box_heading";
      heading.id = "host_box_heading";
      heading.appendChild(document.createTextNode(box.heading));
      dialog.appendChild(heading);
      labelled += " host_box_heading";
    }
    dialog.setAttribute("aria-labelledby", labelled);
    var text = document.createElement("div");
    text.className = "host_box_text";
    text.id = "host_box_text";
    text.appendChild(document.createTextNode(box.text || ""));
    dialog.appendChild(text);
    dialog.setAttribute("aria-describedby", "host_box_text");
    var row = document.createElement("div");
    row.className = "host_box_buttons";
    var controls = [];
    var others = [];
    function close(id) {
      if (boxShown !== dialog) return;
      boxShown = null;
      document.removeEventListener("keydown", onKey, true);
      for (var i = 0; i < others.length; i++) others[i].removeAttribute("inert");
      shade.parentNode.removeChild(shade);
      if (before && before.focus && document.documentElement.contains(before)) before.focus();
      item.done(id);
      showNextBox();
    }
    var buttons = box.buttons || [];
    for (var b = 0; b < buttons.length; b++) {
      (function (button, first) {
        var control = document.createElement("button");
        control.type = "button";
        control.className = first ? "host_box_button primary" : "host_box_button";
        control.appendChild(document.createTextNode(button.label));
        control.onclick = function () { close(button.id); };
        row.appendChild(control);
        controls.push(control);
      })(buttons[b], b === 0);
    }
    dialog.appendChild(row);
    shade.appendChild(dialog);
    // Keys stay in the dialog: Tab goes round its buttons, Escape answers its last.
    function onKey(event) {
      if (event.keyCode === 27) {
        event.preventDefault();
        event.stopPropagation();
        close(box.cancel);
      } else if (event.keyCode === 9 && controls.length) {
        var at = controls.indexOf(document.activeElement);
        var next = at < 0 ? 0 : (at + (event.shiftKey ? controls.length - 1 : 1)) % controls.length;
        event.preventDefault();
        controls[next].focus();
      }
    }
    // The rest of the page takes no input while the box is open.
    for (var c = 0; c < document.body.children.length; c++) {
      var child = document.body.children[c];
      if (!child.hasAttribute("inert")) {
        child.setAttribute("inert", "");
        others.push(child);
      }
    }
    document.body.appendChild(shade);
    boxShown = dialog;
    document.addEventListener("keydown", onKey, true);
    if (controls.length) controls[0].focus();
  }
  function showBox(call) {
    boxes.push({ box: call.box, done: function (id) {
      if (call.wait) send("answer", { seq: call.seq, failed: false, result: tag(id) }, false);
    } });
    showNextBox();
  }

  // Runs one host call and, when the host waits for it, answers it.
  function run(call) {
    var result;
    var failed = false;
    try {
      if (call.type === "call") {
        var fn = window[call.name];
        if (typeof fn !== "function") throw new Error("no function " + call.name);
        result = fn.apply(window, call.args.map(untag));
      } else if (call.type === "callback") {
        var callback = objects[call.ref];
        if (typeof callback !== "function") throw new Error("no function " + call.ref);
        result = callback.call(callback, untag(call.args[0]));
      } else if (call.type === "release") {
        delete objects[call.ref];
      } else if (call.type === "set") {
        window[call.name] = untag(call.value);
      } else if (call.type === "get") {
        if (!(call.name in window)) throw new Error("no variable " + call.name);
        result = window[call.name];
      } else if (call.type === "exec") {
        runScript(call.code);
      } else if (call.type === "box") {
        showBox(call);  // answered when the box is
        return;
      } else if (call.type === "end") {
        hostClosed();
      }
    } catch (e) {
      failed = true;
      if (window.console) console.log("host call " + call.seq + " failed: " + e);
    }
    if (call.wait) send("answer", { seq: call.seq, failed: failed, result: tag(result) }, false);
  }

  // Host calls run strictly in the order the host made them, whichever way
  // they arrived (the event stream, or the answer of a synchronous call).
  function accept(calls) {
    if (!calls) return;
    for (var i = 0; i < calls.length; i++) {
      if (calls[i].seq > lastSeen) pending[calls[i].seq] = calls[i];
    }
    while (pending[lastSeen + 1]) {
      var call = pending[lastSeen + 1];
      delete pending[lastSeen + 1];
      lastSeen = call.seq;
      run(call);
    }
  }

  // Poll failures in a row: nobody listens at the host's address any more.
  var pollFailures = 0;
  function poll() {
    if (ended) return;
    var request = new XMLHttpRequest();
    request.open("GET", base + "events?page=" + page + "&after=" + lastSeen, true);
    request.onload = function () {
      pollFailures = 0;
      if (request.status === 200) {
        try { accept(JSON.parse(request.responseText)); } catch (e) { }
        poll();  // at once, not by a timer, which a hidden tab's browser slows down
      } else if (request.status === 409 || request.status === 403) {
        ended = true;  // a newer page has taken over, or a newer session
      } else if (request.status === 503) {
        hostClosed();
      } else {
        setTimeout(poll, 1000);
      }
    };
    request.onerror = function () {
      if (++pollFailures >= 2) hostClosed();
      else setTimeout(poll, 1000);
    };
    request.send();
  }

  function command(command, a1, a2, a3, a4) {
    return { command: tag(command), args: [tag(a1), tag(a2), tag(a3), tag(a4)], seen: lastSeen };
  }

  var external = {
    callc: function (c, a1, a2, a3, a4) {
      var answer = post("callc", command(c, a1, a2, a3, a4), true);
      if (!answer) return undefined;
      accept(answer.calls);
      return untag(answer.result);
    },
    asyncallc: function (callback, c, a1, a2, a3, a4) {
      var body = command(c, a1, a2, a3, a4);
      body.callback = tag(callback);
      body.queued = true;
      accept((post("async", body, true) || {}).calls);
    },
    asyncalld: function (callback, c, a1, a2, a3, a4) {
      var body = command(c, a1, a2, a3, a4);
      body.callback = tag(callback);
      body.queued = false;
      accept((post("async", body, true) || {}).calls);
    },
    getCom: function () { return null; }
  };
  Object.defineProperty(window, "external", { value: external, configurable: true, writable: true });

  // The window chrome the page draws: clicks go to the host, which acts as the
  // window would (quit always; a browser tab cannot be moved or resized).
  var chrome = { ui_close: 1, ui_quit: 1, ui_maximize: 1, ui_restore: 1, ui_minimize: 1, ui_menu: 1 };
  document.addEventListener("click", function (event) {
    var id = event.target && event.target.id;
    if (!id || !chrome[id]) return;
    var answer = post("chrome", { id: id, seen: lastSeen }, true);
    if (answer) accept(answer.calls);
  }, true);

  // As in the dialog: the context menu only over selected text, and the
  // browser's own keys for reload, history, print and the like do nothing.
  document.addEventListener("contextmenu", function (event) {
    var selection = window.getSelection && window.getSelection();
    if (!selection || selection.isCollapsed) event.preventDefault();
  }, true);
  document.addEventListener("keydown", function (event) {
    var key = event.keyCode;
    var swallow = key === 27 || key === 112 || key === 116 ||
      (event.altKey && (key === 37 || key === 39)) ||
      (event.ctrlKey && "DLNOPS".indexOf(String.fromCharCode(key)) >= 0);
    if (swallow) event.preventDefault();
  }, true);

  poll();
})();
