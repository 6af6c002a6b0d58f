// The shell's IPC object: window.__LARKSPIRE_IPC__.invoke(command, args)
// resolves with the command's value or rejects with its error text.
//
// Page code cannot reach the shell directly. Calls go to the shell's own script
// world in this document (ipc_world.js), which adds the document's origin as
// the engine knows it and passes them on; the shell checks the origin and the
// command itself. The two worlds talk through events on a node that belongs to
// no document, which the shell's world hands over once, at document start,
// before any page script runs: page code never holds the node, so it can
// neither see nor forge what passes on it. Events on it are dispatched at once
// (no message-port task between the worlds), and unlike listeners on the
// document, the node's listeners survive document.open(), so every call is
// answered or rejected.
(function () {
  "use strict";
  if (window.__LARKSPIRE_IPC__) return;
  var OFFER_EVENT = "larkspire-ipc-node";
  var HELLO_EVENT = "larkspire-ipc-hello";
  var CALL_EVENT = "larkspire-ipc-call";
  var ANSWER_EVENT = "larkspire-ipc-answer";
  // Taken before the page's own scripts run, which may replace the globals.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var HelloEvent = window.Event;
  var CallEvent = window.CustomEvent;
  var listen = EventTarget.prototype.addEventListener;
  var unlisten = EventTarget.prototype.removeEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var preventDefault = Event.prototype.preventDefault;
  var relatedTargetOf = Object.getOwnPropertyDescriptor(MouseEvent.prototype, "relatedTarget").get;
  var detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  var node = null;
  var pending = Object.create(null);
  var nextId = 1;

  function onAnswer(event) {
    var text = detailOf.call(event);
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

  // The shell's world offers its node either at once (when it ran first) or in
  // answer to the hello; the first offer is the only one taken.
  function onOffer(event) {
    var offered = null;
    try {
      offered = relatedTargetOf.call(event);
    } catch (error) {
      return;  // not the shell's offer
    }
    if (node || !offered) return;
    node = offered;
    preventDefault.call(event);
    unlisten.call(document, OFFER_EVENT, onOffer);
    listen.call(node, ANSWER_EVENT, onAnswer);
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
      if (!node) {
        reject("command `" + name + "` was refused");
        return;
      }
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject, command: name };
      var call = stringify([id, name, typeof argsText === "string" ? argsText : "{}"]);
      dispatch.call(node, new CallEvent(CALL_EVENT, { detail: call }));
    });
  }

  Object.defineProperty(window, "__LARKSPIRE_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
  });
})();
