// Runs in the shell's own script world: when a file input is activated, tells
// the shell its `accept` attribute, whose extensions the engine does not pass
// on with the file chooser request that follows.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.larkspireFileInput;
  if (!channel) return;
  var MAX_ACCEPT = 4096;

  window.addEventListener("click", function (event) {
    var path = event.composedPath();
    var input = path.length ? path[0] : event.target;
    if (!input || input.localName !== "input" || String(input.type).toLowerCase() !== "file") return;
    var accept = input.getAttribute("accept") || "";
    channel.postMessage(accept.length > MAX_ACCEPT ? "" : accept);
  }, true);
})();
