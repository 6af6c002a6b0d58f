// Runs in the shell's own script world: tells the shell, once per document,
// that a text field got the focus. The spelling dictionaries are large, so the
// shell loads them only when the user is about to type.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.larkspireTyping;
  if (!channel) return;
  var NOT_TEXT = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];

  function isTextField(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable || node.localName === "textarea") return true;
    return node.localName === "input" && NOT_TEXT.indexOf(String(node.type).toLowerCase()) < 0;
  }

  document.addEventListener("focusin", function onFocus(event) {
    // The focused element itself, also inside a shadow tree.
    var path = event.composedPath();
    if (!isTextField(path.length ? path[0] : event.target)) return;
    document.removeEventListener("focusin", onFocus, true);
    channel.postMessage("text field focused");
  }, true);
})();
