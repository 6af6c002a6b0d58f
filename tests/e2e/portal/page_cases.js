// Table-driven tests of the page scripts in the real engine. The test serves
// this file with the portal page; runCases() runs each case in order and
// reports [{name, ok, error}] to the test portal.
//
// Bridge cases run the shell's bridge source (served at /_scripts/bridge.js) in
// a fresh same-origin frame each, so that navigations stay inside the frame;
// the top page has the bridge the shell injected. Connection-page cases load
// the connection page (served under /_connection/) in a frame whose stub hands
// the frame to the current case before the page's script runs.
(function () {
  "use strict";

  function fail(message) {
    throw new Error(message);
  }
  function expectEqual(actual, expected, what) {
    var a = JSON.stringify(actual), e = JSON.stringify(expected);
    if (a !== e) fail(what + ": expected " + e + ", got " + a);
  }
  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }
  // Polls until check() returns a truthy value; fails with `what` after timeoutMs.
  function waitFor(check, what, timeoutMs) {
    var deadline = Date.now() + (timeoutMs || 5000);
    return new Promise(function (resolve, reject) {
      (function poll() {
        var value;
        try { value = check(); } catch (error) { value = undefined; }
        if (value) return resolve(value);
        if (Date.now() > deadline) return reject(new Error("timed out waiting for " + what));
        setTimeout(poll, 20);
      })();
    });
  }

  var bridgeSource = null;
  function loadBridgeSource() {
    return fetch("/_scripts/bridge.js", { cache: "no-store" }).then(function (r) { return r.text(); })
      .then(function (text) { bridgeSource = text; });
  }

  // A fresh same-origin frame at `path`, loaded.
  function frameAt(path) {
    var frame = document.createElement("iframe");
    frame.style.cssText = "width:400px;height:200px";
    var loaded = new Promise(function (resolve) { frame.addEventListener("load", resolve, { once: true }); });
    frame.src = path;
    document.body.appendChild(frame);
    return loaded.then(function () { return frame; });
  }

  // The bridge, run in a frame's window as the shell runs it in a page, but
  // given `ipc` as the window's IPC object.
  function runBridge(win, ipc) {
    // Not a proxy of the window itself: its IPC property cannot be shadowed.
    var view = new Proxy({}, {
      get: function (target, key) {
        if (key === "__LARKSPIRE_IPC__") return ipc;
        var value = win[key];
        return typeof value === "function" ? value.bind(win) : value;
      },
      set: function (target, key, value) { win[key] = value; return true; },
    });
    new win.Function("window", bridgeSource)(view);
  }

  // The bridge in a frame, with the frame's IPC object behind one that records
  // each call (command and arguments) and lets it through.
  function bridgeIn(frame, before) {
    var win = frame.contentWindow, calls = [], real = win.__LARKSPIRE_IPC__;
    var recording = {
      invoke: function (command, args) {
        calls.push({ command: command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
        return real.invoke(command, args);
      },
    };
    if (before) before(win);
    runBridge(win, recording);
    return { win: win, doc: frame.contentDocument, bridge: win.__LARKSPIRE_NATIVE__, ipc: calls };
  }

  function settleIn(promise) {
    return Promise.resolve(promise).then(
      function (value) { return { ok: true, value: value }; },
      function (error) {
        return { ok: false, error: typeof error === "string" ? error : String(error && error.message),
                 isError: Object.prototype.toString.call(error) === "[object Error]" };
      });
  }

  function setOnline(win, online, announce) {
    Object.defineProperty(win.navigator, "onLine", { get: function () { return online; }, configurable: true });
    if (announce) win.dispatchEvent(new win.Event(online ? "online" : "offline"));
  }

  var bridgeCases = [
    ["the shell injects the bridge once; a second injection changes nothing", function () {
      var first = window.__LARKSPIRE_NATIVE__, open = window.open;
      expectEqual([first && first.shell, first && first.version, first && first.phase], [true, "2", 5], "bridge");
      window.eval(bridgeSource);
      if (window.__LARKSPIRE_NATIVE__ !== first) fail("the bridge object was replaced");
      if (window.open !== open) fail("window.open was replaced again");
    }],

    ["navigate takes root paths only, through the router or the location", function () {
      return frameAt("/start").then(function (frame) {
        var t = bridgeIn(frame), pushed = [];
        var loadId = t.win.loadId;
        t.win.next = { router: { push: function (href) { pushed.push(href); } } };
        ["//evil.example/x", "https://evil.example/", "evil", 5, null, undefined, { toString: function () { return "/x"; } }]
          .forEach(function (href) { t.bridge.navigate(href); });
        expectEqual(pushed, [], "refused targets");
        t.bridge.navigate("/profile?x=1#a");
        expectEqual(pushed, ["/profile?x=1#a"], "router push");
        delete t.win.next;
        var reloaded = new Promise(function (resolve) { frame.addEventListener("load", resolve, { once: true }); });
        t.bridge.navigate("/plain?y=2");
        return reloaded.then(function () {
          expectEqual(frame.contentWindow.location.pathname + frame.contentWindow.location.search, "/plain?y=2",
                      "location after a plain navigation");
          if (frame.contentWindow.loadId === loadId) fail("no page load happened");
        });
      });
    }],

    ["/messages switches the conversation in place, without a reload", function () {
      return frameAt("/messages/thread?x=1#top").then(function (frame) {
        var t = bridgeIn(frame), events = [], pushed = [];
        var loadId = t.win.loadId, historyLength = t.win.history.length;
        t.win.next = { router: { push: function (href) { pushed.push(href); } } };
        t.win.addEventListener("messenger:open-conversation", function (e) { events.push(e.detail); });
        t.bridge.navigate("/messages?conversation=7&message=9");
        expectEqual(t.win.location.pathname + t.win.location.search + t.win.location.hash,
                    "/messages/thread?x=1&conversation=7&message=9#top", "address after the switch");
        t.bridge.navigate("/messages?conversation=8");
        expectEqual(t.win.location.search, "?x=1&conversation=8", "a later switch drops message");
        expectEqual(events, [{ conversationId: "7", messageId: "9" }, { conversationId: "8" }], "events");
        expectEqual([pushed, t.win.history.length], [[], historyLength], "no router push, no history entry");
        return sleep(300).then(function () {
          if (frame.contentWindow.loadId !== loadId) fail("the page reloaded");
        });
      });
    }],

    ["window.open routes portal paths and outside URLs and leaves the rest to the engine", function () {
      return frameAt("/start").then(function (frame) {
        var previous = [];
        var t = bridgeIn(frame, function (win) {
          win.open = function (url, target, features) { previous.push([url, target, features]); return "engine"; };
        });
        var pushed = [];
        t.win.next = { router: { push: function (href) { pushed.push(href); } } };
        var results = [
          t.win.open("/messages?conversation=1#m", "_blank", "noopener"),
          t.win.open(t.win.location.origin + "/inbox"),
          t.win.open("https://outside.example/x?y=1", "_blank"),
          t.win.open("mailto:a@example.com"),
          t.win.open("about:blank"),
          t.win.open(),
          t.win.open("   "),
        ];
        expectEqual(results, [null, null, null, null, "engine", "engine", "engine"], "answers");
        expectEqual(pushed, ["/messages?conversation=1#m", "/inbox"], "portal paths");
        expectEqual(t.ipc, [{ command: "native_open_external", args: { url: "https://outside.example/x?y=1" } },
                            { command: "native_open_external", args: { url: "mailto:a@example.com" } }], "outside URLs");
        expectEqual(previous, [["about:blank", null, null], [null, null, null], ["   ", null, null]],
                    "left to the engine");
      });
    }],

    ["same-origin /api/ addresses download through a hidden download link, in the page", function () {
      return frameAt("/start").then(function (frame) {
        var t = bridgeIn(frame), clicked = [];
        // The engine would download it; here the click is only recorded.
        t.doc.addEventListener("click", function (event) {
          var link = event.target;
          clicked.push([link.localName, link.href, link.getAttribute("download"), link.style.display,
                        link.getAttribute("aria-hidden"), link.isConnected]);
          event.preventDefault();
        });
        expectEqual(t.win.open("/api/files/1?x=2"), null, "window.open answer");
        expectEqual(clicked, [["a", t.win.location.origin + "/api/files/1?x=2", "", "none", "true", true]],
                    "download link");
        expectEqual(t.doc.querySelectorAll("a, iframe").length, 0, "nothing left in the page");
      });
    }],

    ["setBadge converts and clamps its count; openExternal() sends an empty string", function () {
      return frameAt("/start").then(function (frame) {
        var t = bridgeIn(frame);
        var b = t.bridge;
        return Promise.all([b.setBadge("12"), b.setBadge(-3), b.setBadge("abc"), b.setBadge(250000),
                            b.setBadge(2.5), b.openExternal()].map(settleIn)).then(function (r) {
          expectEqual(t.ipc.map(function (c) { return c.args; }),
                      [{ count: 12 }, { count: 0 }, { count: 0 }, { count: 99999 }, { count: 2.5 }, { url: "" }],
                      "what the bridge sent");
          expectEqual(r.slice(0, 4).map(function (x) { return x.ok; }), [true, true, true, true], "valid counts");
          if (r[4].ok || r[4].error.indexOf("`count`") < 0) fail("2.5 must be an argument error: " + JSON.stringify(r[4]));
          expectEqual(r[5], { ok: false, error: "Некорректная ссылка", isError: false }, "openExternal()");
        });
      });
    }],

    ["the offline banner comes and goes with the connection, without a reload", function () {
      return frameAt("/start").then(function (frame) {
        var t = bridgeIn(frame, function (win) { setOnline(win, false, false); });
        var loadId = t.win.loadId;
        var banner = t.doc.getElementById("larkspire-native-offline-banner");
        if (!banner) fail("no banner");
        var shown = function () { return t.win.getComputedStyle(banner).display; };
        expectEqual([banner.getAttribute("data-show"), shown(), banner.getAttribute("role"), banner.textContent],
                    ["1", "block", "status",
                     "Нет соединения с интернетом. Проверьте сеть — портал подключится автоматически."],
                    "offline at start");
        setOnline(t.win, true, true);
        expectEqual([banner.getAttribute("data-show"), shown()], ["0", "none"], "online again");
        setOnline(t.win, false, true);
        expectEqual([banner.getAttribute("data-show"), shown()], ["1", "block"], "offline again");
        expectEqual(t.doc.querySelectorAll("#larkspire-native-offline-banner, #larkspire-native-offline").length, 2,
                    "one banner and one style");
        return sleep(200).then(function () {
          if (frame.contentWindow.loadId !== loadId) fail("the page reloaded");
        });
      });
    }],

    ["without the shell's IPC object every call rejects with an Error", function () {
      return frameAt("/start").then(function (frame) {
        var win = frame.contentWindow, own = {};
        // The bridge's view of the window, with no IPC object in it. Had the
        // bridge reached the frame's own IPC object, setBadge(1) would succeed.
        var view = new Proxy({}, {
          get: function (target, key) {
            if (key in own) return own[key];
            if (key === "__LARKSPIRE_IPC__") return undefined;
            var value = win[key];
            return typeof value === "function" ? value.bind(win) : value;
          },
          set: function (target, key, value) { own[key] = value; return true; },
        });
        new win.Function("window", bridgeSource)(view);
        var b = own.__LARKSPIRE_NATIVE__;
        if (!b || b === win.__LARKSPIRE_NATIVE__) fail("no separate bridge");
        return Promise.all([b.clearSession(), b.setBadge(1), b.openExternal("https://a.example/"), b.notify({}),
                            b.notificationPermission(), b.requestNotificationPermission()].map(settleIn))
          .then(function (r) {
            r.forEach(function (x, i) { if (x.ok || !x.isError) fail("call " + i + ": " + JSON.stringify(x)); });
          });
      });
    }],
  ];

  // --- connection page -------------------------------------------------------
  var connection = { setUp: null };
  // Called by the stub inside the connection page's frame before its script runs.
  window.__connectionStub = function (win) {
    var probes = [];
    var realFetch = win.fetch;
    var probeTarget = "/_probe/200";
    win.fetch = function (url, init) {
      probes.push({ url: String(url), init: { method: init.method, mode: init.mode, cache: init.cache,
                                              signal: !!init.signal } });
      return realFetch.call(win, probeTarget, init);
    };
    var control = {
      win: win, probes: probes,
      probeTo: function (target) { probeTarget = target; },
    };
    if (connection.setUp) connection.setUp(control);
    connection.control = control;
  };

  function openConnectionPage(setUp) {
    connection.setUp = setUp;
    connection.control = null;
    return frameAt("/_connection/index.html").then(function (frame) {
      return { frame: frame, control: connection.control };
    });
  }

  // What the page shows, and what a screen reader gets of it: the title, how the
  // message region speaks, whether "Повторить" is unavailable and has the focus.
  function pageState(frame) {
    var doc = frame.contentDocument;
    var detail = doc.getElementById("detail"), retry = doc.getElementById("retry");
    return {
      state: doc.getElementById("shell").getAttribute("data-state"),
      status: doc.getElementById("status").textContent,
      detail: detail.hidden ? null : detail.textContent,
      retry: !retry.hidden,
      shown: !doc.getElementById("shell").hasAttribute("data-quiet"),
      title: doc.title,
      live: doc.getElementById("message").getAttribute("aria-live"),
      busy: retry.getAttribute("aria-disabled") === "true",
      focused: doc.activeElement === retry,
    };
  }

  function forwarded(frame) {
    return waitFor(function () {
      var loc = frame.contentWindow.location;
      return loc.pathname === "/" && !frame.contentDocument.getElementById("shell") && loc.href;
    }, "the forward to the portal", 5000);
  }

  var LOADING = { state: "loading", status: "Подключение к порталу…", detail: null, retry: false, shown: true,
                  title: "Подключение к порталу…", live: "polite", busy: false, focused: false };
  var OFFLINE = { state: "offline", status: "Нет соединения с интернетом",
                  detail: "Проверьте сеть и нажмите «Повторить».", retry: true, shown: true,
                  title: "Нет соединения с интернетом", live: "assertive", busy: false, focused: true };
  var ERROR = { state: "error", status: "Не удалось подключиться к порталу",
                detail: "Проверьте, что сервер доступен: " + location.origin, retry: true, shown: true,
                title: "Не удалось подключиться к порталу", live: "assertive", busy: false, focused: true };
  // A new attempt from "Повторить": the button stays, unavailable, and keeps the focus.
  var RETRYING = Object.assign({}, LOADING, { retry: true, busy: true, focused: true });
  var connectionCases = [500, 404].map(function (status) {
    return ["a portal answering " + status + " still counts as reachable and the page forwards", function () {
      return openConnectionPage(function (c) { c.probeTo("/_probe/" + status); }).then(function (p) {
        return forwarded(p.frame).then(function (href) {
          expectEqual(href, location.origin + "/", "forwarded to");
          expectEqual(p.control.probes, [{ url: location.origin, init: { method: "GET", mode: "no-cors",
                                                                          cache: "no-store", signal: true } }],
                      "one probe of the built-in address");
        });
      });
    }];
  }).concat([
    ["offline at open: the page still asks, and forwards when the portal answers (a proxy's closed network)",
     function () {
      return openConnectionPage(function (c) { setOnline(c.win, false, false); }).then(function (p) {
        return forwarded(p.frame).then(function (href) {
          expectEqual(href, location.origin + "/", "forwarded to");
          expectEqual(p.control.probes.length, 1, "probes while offline");
        });
      });
    }],
    ["offline and no answer: the offline state, and back by itself when online", function () {
      return openConnectionPage(function (c) {
        setOnline(c.win, false, false);
        c.probeTo("http://127.0.0.1:1/");
      }).then(function (p) {
        return waitFor(function () { return pageState(p.frame).state === "offline"; }, "the offline state")
          .then(function () {
            expectEqual(pageState(p.frame), OFFLINE, "offline state");
            p.control.probeTo("/_probe/200");
            setOnline(p.control.win, true, true);
            return forwarded(p.frame);
          });
      });
    }],
    ["the error state tries again by itself after a short delay", function () {
      return openConnectionPage(function (c) { c.probeTo("http://127.0.0.1:1/"); }).then(function (p) {
        return waitFor(function () { return pageState(p.frame).state === "error"; }, "the error state")
          .then(function () {
            expectEqual(p.control.probes.length, 1, "probes at first");
            p.control.probeTo("/_probe/200");
            return forwarded(p.frame);
          });
      });
    }],
    ["a portal that never answers: nothing shown at first, then loading without retry, then the error state " +
     "after the limit", function () {
      var started;
      return openConnectionPage(function (c) { c.probeTo("/_probe/hang"); started = Date.now(); }).then(function (p) {
        expectEqual(pageState(p.frame), Object.assign({}, LOADING, { shown: false }), "at first");
        return waitFor(function () { return pageState(p.frame).shown; }, "the loading state shown").then(function () {
          var took = Date.now() - started;
          if (took < 300) fail("the page showed itself at once: " + took + " ms");
          expectEqual(pageState(p.frame), LOADING, "while probing");
          return waitFor(function () { return pageState(p.frame).state === "error"; }, "the error state");
        }).then(function () {
          var took = Date.now() - started;
          if (took < 1000) fail("the error state came before the limit: " + took + " ms");
          expectEqual(pageState(p.frame), ERROR, "error state");
          // An online event does nothing in the error state; the retry button starts a new attempt.
          setOnline(p.control.win, true, true);
          return sleep(200).then(function () {
            expectEqual([pageState(p.frame).state, p.control.probes.length], ["error", 1], "after an online event");
            var retry = p.frame.contentDocument.getElementById("retry");
            retry.click();
            expectEqual(pageState(p.frame), RETRYING, "right after the retry click");
            // Unavailable meanwhile: a second click starts no second attempt.
            retry.click();
            return waitFor(function () { return p.control.probes.length === 2; }, "the second probe");
          }).then(function () {
            return waitFor(function () { return pageState(p.frame).state === "error"; }, "the error state again");
          }).then(function () {
            expectEqual(p.control.probes.length, 2, "probes after two clicks on one attempt");
            // The focus never left the button: the failed retry leaves it ready where it was.
            expectEqual(pageState(p.frame), ERROR, "error state after the failed retry");
          });
        });
      });
    }],
    ["the network dropping during the probe gives the offline state", function () {
      return openConnectionPage(function (c) {
        c.probeTo("/_probe/hang");
        setTimeout(function () { setOnline(c.win, false, false); }, 100);
      }).then(function (p) {
        return waitFor(function () { return pageState(p.frame).state === "offline"; }, "the offline state")
          .then(function () { expectEqual(pageState(p.frame), OFFLINE, "offline state"); });
      });
    }],
  ]);

  window.runCases = function (which) {
    var cases = which === "connection" ? connectionCases : bridgeCases;
    var results = [];
    return loadBridgeSource().then(function () {
      return cases.reduce(function (previous, entry) {
        return previous.then(function () {
          return Promise.resolve().then(entry[1]).then(
            function () { results.push({ name: entry[0], ok: true }); },
            function (error) { results.push({ name: entry[0], ok: false, error: String(error && error.message || error) }); });
        });
      }, Promise.resolve());
    }).then(function () {
      return report({ results: results });
    });
  };
})();
