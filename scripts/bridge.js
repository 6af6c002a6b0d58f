// The page bridge: window.__LARKSPIRE_NATIVE__ for the portal, routing of
// new-window requests, the window-focus flag and the offline banner.
(function () {
  "use strict";
  // Portal pages only: the shell's own pages (the connection page) have their
  // own states, and their Content-Security-Policy would block the banner's style.
  if (location.protocol !== "https:" && location.protocol !== "http:") return;
  var existing = window.__LARKSPIRE_NATIVE__;
  if (existing && existing.phase >= 5) return;

  var STYLE_ID = "larkspire-native-offline";
  var BANNER_ID = "larkspire-native-offline-banner";
  var OUTSIDE_SCHEMES = ["http", "https", "mailto", "tel"];

  function invoke(command, args) {
    var ipc = window.__LARKSPIRE_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") {
      return Promise.reject(new Error("Larkspire shell IPC is unavailable"));
    }
    return ipc.invoke(command, args || {});
  }

  function navigate(href) {
    if (typeof href !== "string" || href.charAt(0) !== "/" || href.charAt(1) === "/") return;
    try {
      var target = new URL(href, window.location.origin);
      var conversation = target.searchParams.get("conversation");
      var message = target.searchParams.get("message");
      if (
        window.location.pathname.indexOf("/messages") === 0 &&
        target.pathname.indexOf("/messages") === 0 &&
        typeof conversation === "string" &&
        conversation !== ""
      ) {
        var current = new URL(window.location.href);
        current.searchParams.set("conversation", conversation);
        if (message) current.searchParams.set("message", message);
        else current.searchParams.delete("message");
        window.history.replaceState(window.history.state, "", current.pathname + current.search + current.hash);
        window.dispatchEvent(
          new CustomEvent("messenger:open-conversation", {
            detail: { conversationId: conversation, messageId: message ? message : undefined },
          })
        );
        return;
      }
    } catch (error) {
      // Fall through to the router or a plain navigation.
    }
    try {
      var router = window.next && window.next.router;
      if (router && typeof router.push === "function") {
        router.push(href);
        return;
      }
    } catch (error) {
      // Fall through to a plain navigation.
    }
    window.location.assign(href);
  }

  // A same-origin download in the page itself, with the session's cookies: a
  // hidden link with the download attribute. (A hidden frame would be refused by
  // a portal that forbids framing, X-Frame-Options or frame-ancestors, since the
  // engine checks those before it sees that the answer is a download.)
  function downloadInPlace(url) {
    try {
      var link = document.createElement("a");
      link.href = url;
      link.setAttribute("download", "");
      link.setAttribute("aria-hidden", "true");
      link.style.display = "none";
      (document.body || document.documentElement).appendChild(link);
      link.click();
      link.remove();
    } catch (error) {
      window.location.assign(url);
    }
  }

  // Answers whether the URL was handled here.
  function routeUrl(value) {
    if (typeof value !== "string" || value.trim() === "") return false;
    try {
      var resolved = new URL(value, window.location.href);
      var scheme = resolved.protocol.replace(/:$/, "");
      if (resolved.origin === window.location.origin) {
        if (resolved.pathname.indexOf("/api/") === 0) {
          downloadInPlace(resolved.href);
        } else {
          navigate(resolved.pathname + resolved.search + resolved.hash);
        }
        return true;
      }
      if (OUTSIDE_SCHEMES.indexOf(scheme) >= 0) {
        invoke("native_open_external", { url: resolved.href }).catch(function () {});
        return true;
      }
    } catch (error) {
      return false;
    }
    return false;
  }

  var previousOpen = window.open;
  window.open = function (url, target, features) {
    if (typeof url === "string" && routeUrl(url)) return null;
    if (typeof previousOpen !== "function") return null;
    return previousOpen.call(window, url, target, features);
  };

  document.addEventListener(
    "click",
    function (event) {
      if (event.defaultPrevented || event.button !== 0) return;
      if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
      var target = event.target;
      if (!target || typeof target.closest !== "function") return;
      var anchor = target.closest("a[href]");
      if (!anchor) return;
      var linkTarget = (anchor.getAttribute("target") || "").toLowerCase();
      if (linkTarget !== "_blank" && linkTarget !== "_new") return;
      var href = anchor.href || anchor.getAttribute("href") || "";
      if (href === "" || href.charAt(0) === "#") return;
      if (routeUrl(href)) {
        event.preventDefault();
        event.stopPropagation();
      }
    },
    true
  );

  var bridge = {
    shell: true,
    version: "2",
    phase: 5,
    platform: /Android/i.test(navigator.userAgent) ? "android" : "desktop",
    windowFocused: typeof document === "undefined" ? true : !document.hidden,
    navigate: navigate,
    openExternal: function (url) {
      return invoke("native_open_external", { url: url ? String(url) : "" });
    },
    setBadge: function (count) {
      var value = Number(count);
      if (isNaN(value)) value = 0;
      value = Math.min(99999, Math.max(0, value));
      return invoke("native_set_badge", { count: value });
    },
    clearSession: function () {
      return invoke("native_clear_session");
    },
    notify: function (payload) {
      return invoke("native_notify", { payload: payload });
    },
    notificationPermission: function () {
      return invoke("native_notification_permission");
    },
    requestNotificationPermission: function () {
      return invoke("native_request_notification_permission");
    },
  };
  window.__LARKSPIRE_NATIVE__ = bridge;

  // The web's Badging API sets the same launcher count and tray mark as setBadge, where the
  // portal may set them; elsewhere it rejects, as a browser does. Without a number the badge
  // is a flag, shown as 1: the launcher has no dot.
  function badgeCount(contents) {
    if (contents === undefined) return 1;
    var value = Number(contents);
    if (!isFinite(value) || value < 0 || value > Number.MAX_SAFE_INTEGER) {
      throw new TypeError("The badge's count must be a number from 0 up");
    }
    return Math.floor(value);
  }
  function setAppBadge(contents) {
    var count;
    try {
      count = badgeCount(contents);
    } catch (error) {
      return Promise.reject(error);
    }
    return bridge.setBadge(count).then(
      function () { return undefined; },
      function () { throw new DOMException("This page may not set the application's badge", "NotAllowedError"); });
  }
  function clearAppBadge() {
    return setAppBadge(0);
  }
  if (typeof Navigator === "function" && !("setAppBadge" in Navigator.prototype)) {
    Object.defineProperty(Navigator.prototype, "setAppBadge", { value: setAppBadge, writable: true, configurable: true });
    Object.defineProperty(Navigator.prototype, "clearAppBadge", { value: clearAppBadge, writable: true, configurable: true });
  }

  window.addEventListener("focus", function () {
    bridge.windowFocused = true;
  });
  window.addEventListener("blur", function () {
    bridge.windowFocused = false;
  });
  document.addEventListener("visibilitychange", function () {
    if (document.hidden) {
      bridge.windowFocused = false;
    } else if (typeof document.hasFocus !== "function" || document.hasFocus()) {
      bridge.windowFocused = true;
    }
  });

  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent =
      "#" + BANNER_ID +
      "{position:fixed;inset:auto 16px 16px 16px;z-index:2147483646;padding:14px 16px;border-radius:12px;" +
      "background:#081220;color:#fff;font:600 14px/1.4 system-ui,sans-serif;" +
      "box-shadow:0 8px 24px rgba(8,18,32,.28);display:none}" +
      "#" + BANNER_ID + "[data-show='1']{display:block}";
    (document.head || document.documentElement).appendChild(style);
  }

  // The same look set on the element itself: a portal whose Content-Security-Policy
  // refuses inline style sheets blocks the style element, not the element's own
  // style set through the CSSOM, so the banner is styled or hidden, never stray text.
  var BANNER_LOOK = [
    ["position", "fixed"], ["inset", "auto 16px 16px 16px"], ["z-index", "2147483646"], ["padding", "14px 16px"],
    ["border-radius", "12px"], ["background", "#081220"], ["color", "#fff"],
    ["font", "600 14px/1.4 system-ui,sans-serif"], ["box-shadow", "0 8px 24px rgba(8,18,32,.28)"],
  ];

  function showBanner(banner, shown) {
    banner.setAttribute("data-show", shown ? "1" : "0");
    banner.style.setProperty("display", shown ? "block" : "none", "important");
  }

  function ensureBanner() {
    ensureStyle();
    var banner = document.getElementById(BANNER_ID);
    if (banner) return banner;
    banner = document.createElement("div");
    banner.id = BANNER_ID;
    banner.setAttribute("role", "status");
    for (var i = 0; i < BANNER_LOOK.length; i++) banner.style.setProperty(BANNER_LOOK[i][0], BANNER_LOOK[i][1]);
    showBanner(banner, false);
    banner.textContent = "Нет соединения с интернетом. Проверьте сеть — портал подключится автоматически.";
    (document.body || document.documentElement).appendChild(banner);
    return banner;
  }

  function syncBanner() {
    try {
      showBanner(ensureBanner(), !navigator.onLine);
    } catch (error) {
      // The document is not ready for it; the next event tries again.
    }
  }

  window.addEventListener("online", syncBanner);
  window.addEventListener("offline", syncBanner);
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", syncBanner);
  } else {
    syncBanner();
  }
})();
