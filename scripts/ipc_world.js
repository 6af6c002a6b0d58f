// Runs in the shell's own script world of every document, the only code that
// can reach the shell's IPC channel: page code has no access to this world's
// objects. It hands the page's IPC object (ipc.js) a node of no document at
// document start, passes each call dispatched on it on with the document's
// origin as the engine knows it ("null" for sandboxed and other opaque
// origins), and dispatches the shell's answer back on the same node.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.larkspireIpc;
  if (!channel) return;
  // Once per document: this world's globals are its own, page code cannot set this.
  if (window.__larkspireIpcChannel) return;
  Object.defineProperty(window, "__larkspireIpcChannel", { value: true });
  var OFFER_EVENT = "larkspire-ipc-node";
  var HELLO_EVENT = "larkspire-ipc-hello";
  var CALL_EVENT = "larkspire-ipc-call";
  var ANSWER_EVENT = "larkspire-ipc-answer";
  var MAX_ARGUMENTS = 1024 * 1024;
  // No command name is near this long; a longer one is refused here, unsent.
  var MAX_COMMAND = 256;
  var TOO_LARGE = "\u0001";
  // A lone surrogate has no UTF-8 form: on the way to the shell it would end
  // or change the text, so the shell would judge another name than was sent.
  var isWellFormed = String.prototype.isWellFormed;
  var LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  function wellFormed(text) {
    return typeof isWellFormed === "function" ? isWellFormed.call(text) : !LONE_SURROGATE.test(text);
  }

  // Not in any document: no page script can find it, and document.open() leaves
  // its listeners alone.
  var node = document.createElement("span");

  function answer(id, body) {
    node.dispatchEvent(new CustomEvent(ANSWER_EVENT, { detail: "[" + id + "," + body + "]" }));
  }

  node.addEventListener(CALL_EVENT, function (event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var call;
    try {
      call = JSON.parse(text);  // [id, command, arguments as JSON text]
    } catch (error) {
      return;
    }
    if (!Array.isArray(call) || call.length !== 3 || !Number.isSafeInteger(call[0])) return;
    var id = call[0];
    if (typeof call[1] !== "string" || typeof call[2] !== "string" || call[1].length > MAX_COMMAND ||
        !wellFormed(call[1])) {
      answer(id, "null");
      return;
    }
    // One string, "origin LF arguments LF command LF": neither a serialised
    // origin nor JSON text has a raw line feed, so only the command can hold
    // one, and arguments that do are no JSON and refused as such. The last line
    // feed shows the shell that nothing was cut off. Arguments over the shell's
    // bound are not sent at all, only a mark (a control character that JSON
    // text never holds raw) that the shell answers as too large.
    var args = call[2].length > MAX_ARGUMENTS ? TOO_LARGE
        : call[2].indexOf("\n") < 0 && wellFormed(call[2]) ? call[2] : "!";
    var message = self.origin + "\n" + args + "\n" + call[1] + "\n";
    channel.postMessage(message).then(
      function (body) { answer(id, typeof body === "string" ? body : "null"); },
      function () { answer(id, "null"); }
    );
  });

  // The user scripts of the two worlds run in either order, both before any
  // page script: offer now, and if the page's IPC object is not listening yet,
  // once more when it says hello. Nothing is offered after that.
  function offer() {
    var event = new MouseEvent(OFFER_EVENT, { cancelable: true, relatedTarget: node });
    return !document.dispatchEvent(event);
  }
  if (!offer()) {
    document.addEventListener(HELLO_EVENT, function onHello() {
      document.removeEventListener(HELLO_EVENT, onHello);
      offer();
    });
  }
})();
