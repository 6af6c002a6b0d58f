// The shell's IPC object: window.__LARKSPIRE_IPC__.invoke(command, args)
// resolves with the command's value or rejects with its error text.
//
// Page code cannot reach the shell directly. A call goes as an event to the
// shell's own script world in this document (ipc_world.js), which adds the
// document's origin as the engine knows it and passes the call on; its answer
// comes back as an event. The shell checks the origin and the command itself.
(function () {
  "use strict";
  if (window.__LARKSPIRE_IPC__) return;
  var CALL_EVENT = "larkspire-ipc-call";
  var ANSWER_EVENT = "larkspire-ipc-answer";
  // Taken before the page's own scripts run, which may replace the globals.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var CallEvent = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var target = document;
  var pending = Object.create(null);
  var nextId = 1;

  EventTarget.prototype.addEventListener.call(target, ANSWER_EVENT, function (event) {
    var text = event.detail;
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
  });

  function invoke(command, args) {
    var name = String(command);
    var argsText;
    try {
      argsText = stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject("invalid args for command `" + name + "`: " + String(error));
    }
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject, command: name };
      var call = new CallEvent(CALL_EVENT, {
        cancelable: true,
        detail: stringify([id, name, typeof argsText === "string" ? argsText : "{}"]),
      });
      // The shell's world cancels the event when it takes the call.
      if (dispatch.call(target, call)) {
        delete pending[id];
        reject("command `" + name + "` was refused");
      }
    });
  }

  Object.defineProperty(window, "__LARKSPIRE_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
  });
})();
