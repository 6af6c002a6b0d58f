// The shell's IPC object: window.__LARKSPIRE_IPC__.invoke(command, args) sends
// the call to the shell's IPC endpoint and resolves with the command's value or
// rejects with its error text. The shell checks the caller's origin itself.
(function () {
  "use strict";
  if (window.__LARKSPIRE_IPC__) return;
  var endpoint = "larkspire-ipc://localhost/";

  function invoke(command, args) {
    var body;
    try {
      body = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject("invalid args for command `" + command + "`: " + String(error));
    }
    return fetch(endpoint + encodeURIComponent(String(command)), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: body,
      cache: "no-store",
    }).then(
      function (response) {
        if (!response.ok) throw "command `" + command + "` was refused";
        return response.json().then(function (answer) {
          if (answer && answer.ok === true) return answer.value;
          throw answer ? answer.error : "command `" + command + "` failed";
        });
      },
      function () {
        // A refused call carries no CORS header, so the page sees a network error.
        throw "command `" + command + "` was refused";
      }
    );
  }

  Object.defineProperty(window, "__LARKSPIRE_IPC__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
  });
})();
