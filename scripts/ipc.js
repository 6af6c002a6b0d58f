// The shell's IPC object: window.__LARKSPIRE_IPC__.invoke(command, args)
// resolves with the command's value or rejects with its error text.
//
// Page code cannot reach the shell directly. Calls go to the shell's own script
// world in this document (ipc_world.js), which adds the document's origin as
// the engine knows it and passes them on; the shell checks the origin and the
// command itself. The two worlds talk over a private message channel whose port
// the shell's world hands over once, at document start, before any page script
// runs: page code can neither read nor forge what goes over it, and unlike
// listeners on the document, the port's listener survives document.open(), so
// every call is answered or rejected.
(function () {
  "use strict";
  if (window.__LARKSPIRE_IPC__) return;
  var OFFER_EVENT = "larkspire-ipc-port";
  var HELLO_EVENT = "larkspire-ipc-hello";
  // Taken before the page's own scripts run, which may replace the globals.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var HelloEvent = window.Event;
  var listen = EventTarget.prototype.addEventListener;
  var unlisten = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var preventDefault = Event.prototype.preventDefault;
  var portsOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "ports").get;
  var dataOf = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data").get;
  var post = MessagePort.prototype.postMessage;
  var startPort = MessagePort.prototype.start;
  var port = null;
  var pending = Object.create(null);
  var nextId = 1;

  function onAnswer(event) {
    var text = dataOf.call(event);
    if (typeof text !== "string") return;
    var answer;
    try {
      answer = parse(text);  // [id, {"ok":..,"value"|"error":..}] or [id, null] when refused
    } catch (error) {
      return;
    }
    if (!Array.isArray(answer) || answer.length !== 2) return;
    var call = pending[answer[0]];
    if (!call) return;
    delete pending[answer[0]];
    var body = answer[1];
    if (!body) call.reject("command `" + call.command + "` was refused");
    else if (body.ok === true) call.resolve(body.value);
    else call.reject(body.error !== undefined ? body.error : "command `" + call.command + "` failed");
  }

  // The shell's world offers its port either at once (when it ran first) or in
  // answer to the hello; the first offer is the only one taken.
  function onOffer(event) {
    var ports = portsOf.call(event);
    if (port || !ports || ports.length !== 1) return;
    port = ports[0];
    preventDefault.call(event);
    unlisten.call(document, OFFER_EVENT, onOffer);
    listen.call(port, "message", onAnswer);
    startPort.call(port);
  }
  listen.call(document, OFFER_EVENT, onOffer);
  dispatch.call(document, new HelloEvent(HELLO_EVENT));

  function invoke(command, args) {
    var name = String(command);
    var argsText;
    try {
      argsText = stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject("invalid args for command `" + name + "`: " + String(error));
    }
    return new Promise(function (resolve, reject) {
      // No channel: the shell's world did not reach this document.
      if (!port) {
        reject("command `" + name + "` was refused");
        return;
      }
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject, command: name };
      post.call(port, stringify([id, name, typeof argsText === "string" ? argsText : "{}"]));
    });
  }

  Object.defineProperty(window, "__LARKSPIRE_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
  });
})();
