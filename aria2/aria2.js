// The box's download service, driven over its JSON-RPC interface. The
// service's address comes from config.js (tq_aria_ip, tq_aria_port), which
// the desktop program writes beside this page. Everything the service sends
// is shown as text, never as markup.
"use strict";

(function () {
  var TEXTS = {
    en: {
      title: "Box downloads", noAnswer: "The download service does not answer.",
      noConfig: "This page was opened without the box's address. Open it from the program's BT downloads tab.",
      linkLabel: "Link", addLink: "Add", torrentLabel: "Torrent file", addTorrent: "Add torrent",
      active: "Downloading", waiting: "Waiting", stopped: "Finished and stopped", empty: "None",
      pause: "Pause", resume: "Resume", remove: "Remove", added: "Added.", noLink: "Enter a link first.",
      noFile: "Choose a torrent file first.", refused: "The service refused: ",
      complete: "Complete", paused: "Paused", error: "Failed", removed: "Removed", waitingState: "Waiting",
      tried: "Tried "
    },
    "zh-CN": {
      title: "盒子下载", noAnswer: "下载服务没有响应。",
      noConfig: "打开此页面时缺少盒子的地址，请从程序的 BT 下载页打开。",
      linkLabel: "链接", addLink: "添加", torrentLabel: "种子文件", addTorrent: "添加种子",
      active: "下载中", waiting: "等待中", stopped: "已完成和已停止", empty: "无",
      pause: "暂停", resume: "继续", remove: "删除", added: "已添加。", noLink: "请先输入链接。",
      noFile: "请先选择种子文件。", refused: "服务拒绝：",
      complete: "已完成", paused: "已暂停", error: "失败", removed: "已删除", waitingState: "等待中",
      tried: "尝试地址 "
    },
    "zh-TW": {
      title: "盒子下載", noAnswer: "下載服務沒有回應。",
      noConfig: "開啟此頁面時缺少盒子的位址，請從程式的 BT 下載頁開啟。",
      linkLabel: "連結", addLink: "新增", torrentLabel: "種子檔", addTorrent: "新增種子",
      active: "下載中", waiting: "等待中", stopped: "已完成和已停止", empty: "無",
      pause: "暫停", resume: "繼續", remove: "刪除", added: "已新增。", noLink: "請先輸入連結。",
      noFile: "請先選擇種子檔。", refused: "服務拒絕：",
      complete: "已完成", paused: "已暫停", error: "失敗", removed: "已刪除", waitingState: "等待中",
      tried: "嘗試位址 "
    }
  };
  var KEYS = ["gid", "status", "totalLength", "completedLength", "downloadSpeed", "files", "bittorrent",
              "errorCode", "errorMessage"];
  var ANSWER_WAIT_MS = 5000;
  var POLL_MS = 1000;

  function pickTexts() {
    var langs = navigator.languages || [navigator.language || "en"];
    for (var i = 0; i < langs.length; i++) {
      var l = String(langs[i]);
      if (/^zh-(TW|HK|MO|Hant)/i.test(l)) return TEXTS["zh-TW"];
      if (/^zh/i.test(l)) return TEXTS["zh-CN"];
      if (/^en/i.test(l)) return TEXTS.en;
    }
    return TEXTS.en;
  }
  var T = pickTexts();

  var host = typeof tq_aria_ip === "string" ? tq_aria_ip : "";
  var port = typeof tq_aria_port === "number" ? tq_aria_port : 0;
  // An IPv6 address needs its brackets in a URL.
  var hostPart = host.indexOf(":") >= 0 && host.charAt(0) !== "[" ? "[" + host + "]" : host;
  var endpoint = host && port > 0 && port < 65536 ? "http://" + hostPart + ":" + port + "/jsonrpc" : "";
  var nextId = 1;
  var polling = false;

  function $(id) { return document.getElementById(id); }

  // One call, or several in one system.multicall. Rejects on no answer, a
  // late answer or an error answer.
  function call(method, params) {
    if (!endpoint) return Promise.reject(new Error(T.noConfig));
    var ctrl = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () { if (ctrl) ctrl.abort(); }, ANSWER_WAIT_MS);
    var body = JSON.stringify({ jsonrpc: "2.0", id: String(nextId++), method: method, params: params || [] });
    // A plain text body keeps it a simple request (no preflight).
    return fetch(endpoint, { method: "POST", body: body, signal: ctrl ? ctrl.signal : undefined,
                             headers: { "Content-Type": "text/plain" }, cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (answer) {
        clearTimeout(timer);
        if (answer && answer.error) {
          var e = new Error(String(answer.error.message || answer.error.code));
          e.refused = true;
          throw e;
        }
        return answer ? answer.result : undefined;
      }, function (err) {
        clearTimeout(timer);
        throw err;
      });
  }

  function showNoAnswer(err) {
    var box = $("noanswer");
    box.hidden = false;
    $("noanswer-detail").textContent = endpoint ? T.tried + endpoint : T.noConfig;
    document.body.setAttribute("data-state", "noanswer");
    if (err && console && console.debug) console.debug(String(err));
  }

  function showAnswering() {
    $("noanswer").hidden = true;
    document.body.setAttribute("data-state", "ok");
  }

  function message(text, bad) {
    var m = $("message");
    m.textContent = text;
    m.className = bad ? "message bad" : "message";
  }

  function sizeText(n) {
    n = Number(n) || 0;
    var units = ["B", "KB", "MB", "GB", "TB"];
    var i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(n) : n.toFixed(n < 10 ? 2 : 1)) + " " + units[i];
  }

  function nameOf(t) {
    if (t.bittorrent && t.bittorrent.info && t.bittorrent.info.name) return String(t.bittorrent.info.name);
    var f = t.files && t.files[0];
    if (f) {
      if (f.path) return String(f.path).split(/[\\/]/).pop();
      if (f.uris && f.uris[0] && f.uris[0].uri) return String(f.uris[0].uri);
    }
    return t.gid;
  }

  function stateText(t) {
    switch (t.status) {
      case "paused": return T.paused;
      case "waiting": return T.waitingState;
      case "complete": return T.complete;
      case "removed": return T.removed;
      case "error": return T.error + (t.errorMessage ? ": " + t.errorMessage : "");
      default: return "";
    }
  }

  function button(text, action, gid) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.setAttribute("data-action", action);
    b.setAttribute("data-gid", gid);
    return b;
  }

  function row(t) {
    var total = Number(t.totalLength) || 0;
    var done = Number(t.completedLength) || 0;
    var pct = total > 0 ? Math.min(100, Math.floor(done * 100 / total)) : (t.status === "complete" ? 100 : 0);
    var li = document.createElement("li");
    li.className = "item " + t.status;
    li.setAttribute("data-gid", t.gid);
    li.setAttribute("data-status", t.status);
    li.setAttribute("data-percent", String(pct));
    var name = document.createElement("div");
    name.className = "name";
    name.textContent = nameOf(t);
    name.title = name.textContent;
    var actions = document.createElement("div");
    actions.className = "actions";
    if (t.status === "active" || t.status === "waiting") actions.appendChild(button(T.pause, "pause", t.gid));
    if (t.status === "paused") actions.appendChild(button(T.resume, "resume", t.gid));
    actions.appendChild(button(T.remove, "remove", t.gid));
    var bar = document.createElement("div");
    bar.className = "bar";
    var fill = document.createElement("span");
    fill.style.width = pct + "%";
    bar.appendChild(fill);
    var meta = document.createElement("div");
    meta.className = "meta";
    var parts = [pct + "%", sizeText(done) + " / " + (total > 0 ? sizeText(total) : "?")];
    if (t.status === "active") parts.push(sizeText(t.downloadSpeed) + "/s");
    var state = stateText(t);
    if (state) parts.push(state);
    meta.textContent = parts.join(" · ");
    li.appendChild(name);
    li.appendChild(actions);
    li.appendChild(bar);
    li.appendChild(meta);
    return li;
  }

  function fill(which, tasks) {
    var list = $("list-" + which);
    var items = Array.isArray(tasks) ? tasks : [];
    list.textContent = "";
    list.setAttribute("data-empty", T.empty);
    for (var i = 0; i < items.length; i++) list.appendChild(row(items[i]));
    $("count-" + which).textContent = "(" + items.length + ")";
  }

  // The three lists in one request; a result of a multicall is [value] or
  // an error object.
  function refresh() {
    if (polling) return Promise.resolve();
    polling = true;
    return call("system.multicall", [[
      { methodName: "aria2.tellActive", params: [KEYS] },
      { methodName: "aria2.tellWaiting", params: [0, 1000, KEYS] },
      { methodName: "aria2.tellStopped", params: [0, 1000, KEYS] }
    ]]).then(function (r) {
      showAnswering();
      var names = ["active", "waiting", "stopped"];
      for (var i = 0; i < names.length; i++) fill(names[i], r && Array.isArray(r[i]) ? r[i][0] : []);
    }, function (err) {
      if (err && err.refused) {
        showAnswering();
        message(T.refused + err.message, true);
      } else {
        showNoAnswer(err);
      }
    }).then(function () { polling = false; });
  }

  function afterAction(promise) {
    return promise.then(function () { return refresh(); }, function (err) {
      if (err && err.refused) {
        message(T.refused + err.message, true);
      } else {
        showNoAnswer(err);
      }
    });
  }

  function onAddLink(ev) {
    ev.preventDefault();
    var input = $("link");
    var uris = input.value.split(/\s+/).filter(function (s) { return s.length > 0; });
    if (uris.length === 0) {
      message(T.noLink, true);
      return;
    }
    // Several links on one line are one download each.
    afterAction(Promise.all(uris.map(function (u) { return call("aria2.addUri", [[u]]); })).then(function () {
      input.value = "";
      message(T.added, false);
    }));
  }

  function onAddTorrent(ev) {
    ev.preventDefault();
    var file = $("torrent").files[0];
    if (!file) {
      message(T.noFile, true);
      return;
    }
    var reader = new FileReader();
    reader.onload = function () {
      var text = String(reader.result);
      var base64 = text.substring(text.indexOf(",") + 1);
      afterAction(call("aria2.addTorrent", [base64]).then(function () {
        $("torrent").value = "";
        message(T.added, false);
      }));
    };
    reader.readAsDataURL(file);
  }

  function onListClick(ev) {
    var b = ev.target.closest ? ev.target.closest("button[data-action]") : null;
    if (!b) return;
    var gid = b.getAttribute("data-gid");
    var action = b.getAttribute("data-action");
    var status = b.closest("li").getAttribute("data-status");
    var method = action === "pause" ? "aria2.pause" : action === "resume" ? "aria2.unpause"
      : (status === "active" || status === "waiting" || status === "paused") ? "aria2.remove"
      : "aria2.removeDownloadResult";
    b.disabled = true;
    afterAction(call(method, [gid]));
  }

  function start() {
    var texts = document.querySelectorAll("[data-text]");
    for (var i = 0; i < texts.length; i++) {
      var key = texts[i].getAttribute("data-text");
      if (T[key]) texts[i].textContent = T[key];
    }
    document.title = T.title;
    document.documentElement.lang = T === TEXTS.en ? "en" : T === TEXTS["zh-CN"] ? "zh-CN" : "zh-TW";
    $("where").textContent = endpoint ? hostPart + ":" + port : "";
    $("add-link").addEventListener("submit", onAddLink);
    $("add-torrent").addEventListener("submit", onAddTorrent);
    ["active", "waiting", "stopped"].forEach(function (w) {
      $("list-" + w).addEventListener("click", onListClick);
      $("list-" + w).setAttribute("data-empty", T.empty);
    });
    if (!endpoint) {
      showNoAnswer();
      return;
    }
    refresh();
    setInterval(refresh, POLL_MS);
  }

  start();
})();
