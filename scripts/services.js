// Page scripts of the shell's services: the URL opener's link clicks and the
// notification API. Their commands are granted to no page, so in pages they only
// cancel clicks and stay silent.
(function () {
  "use strict";
  if (window.__LARKSPIRE_SERVICES_READY__) return;
  Object.defineProperty(window, "__LARKSPIRE_SERVICES_READY__", { value: true });

  function call(command, args) {
    var ipc = window.__LARKSPIRE_IPC__;
    if (!ipc || typeof ipc.invoke !== "function") {
      return Promise.reject(new Error("the shell's IPC is unavailable"));
    }
    return ipc.invoke(command, args || {});
  }

  // URL opener: new-window and Ctrl/Shift clicks on outside-capable links.
  var OPENABLE = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    var anchor = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] && path[i].localName === "a") {
        anchor = path[i];
        break;
      }
    }
    if (!anchor || !anchor.href) return;
    if (anchor.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    var protocol;
    try {
      protocol = new URL(anchor.href).protocol;
    } catch (error) {
      return;
    }
    if (OPENABLE.indexOf(protocol) < 0) return;
    event.preventDefault();
    call("opener_open_url", { url: anchor.href }).catch(function () {});
  });

  // Notifications: backed by the notification service, starting as "default".
  var permission = "default";
  function ShellNotification(title, options) {
    if (!(this instanceof ShellNotification)) throw new TypeError("Notification must be called with new");
    this.title = String(title);
    this.body = options && options.body ? String(options.body) : "";
    this.onclick = null;
    this.onshow = null;
    this.onerror = null;
    this.onclose = null;
    call("notification_show", { title: this.title, body: this.body }).catch(function () {});
  }
  ShellNotification.prototype.close = function () {};
  ShellNotification.prototype.addEventListener = function () {};
  ShellNotification.prototype.removeEventListener = function () {};
  Object.defineProperty(ShellNotification, "permission", {
    get: function () {
      return permission;
    },
  });
  ShellNotification.requestPermission = function (callback) {
    var answer = call("notification_request_permission").then(
      function (value) {
        if (value === "granted" || value === "denied") permission = value;
        return permission;
      },
      function () {
        return permission;
      }
    );
    if (typeof callback === "function") answer.then(callback);
    return answer;
  };
  Object.defineProperty(window, "Notification", { value: ShellNotification, writable: true, configurable: true });
  window.addEventListener("load", function () {
    call("notification_permission_state").then(
      function (value) {
        if (value === "granted" || value === "denied") permission = value;
      },
      function () {}
    );
  });

  // alert(), confirm() and prompt() are the engine's own: the shell asks them in its dialogs,
  // answered as in a browser.
})();
