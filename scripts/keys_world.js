// Runs in the shell's own script world: Ctrl+Home and Ctrl+End go to the top
// and the bottom of the document, as in a browser, when no text field has the
// focus (there they move the caret) and the page did not take the keys itself.
// The page's own listeners run first: the decision waits until the keydown has
// been dispatched to all of them.
(function () {
  "use strict";
  var NOT_TEXT = ["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"];

  function isEditable(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable || node.localName === "textarea" || node.localName === "select") return true;
    return node.localName === "input" && NOT_TEXT.indexOf(String(node.type).toLowerCase()) < 0;
  }

  // The focused element, also inside shadow trees.
  function focused() {
    var element = document.activeElement;
    while (element && element.shadowRoot && element.shadowRoot.activeElement) {
      element = element.shadowRoot.activeElement;
    }
    return element;
  }

  window.addEventListener("keydown", function (event) {
    if (!event.isTrusted || !event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    if (event.key !== "Home" && event.key !== "End") return;
    if (isEditable(focused())) return;
    var toTop = event.key === "Home";
    // After the dispatch: only then does defaultPrevented say what every listener did.
    setTimeout(function () {
      if (event.defaultPrevented) return;
      var scroller = document.scrollingElement || document.documentElement;
      if (!scroller) return;
      scroller.scrollTo({ top: toTop ? 0 : scroller.scrollHeight, left: scroller.scrollLeft });
    }, 0);
  });
})();
