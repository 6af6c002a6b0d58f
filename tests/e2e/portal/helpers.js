// The helpers of index.html as a script file, for pages whose
// Content-Security-Policy refuses inline scripts.
window.loadId = Math.random().toString(36).slice(2);
window.report = function (data) {
  var body = Object.assign({ href: location.href, loadId: window.loadId }, data);
  return fetch("/report", { method: "POST", body: JSON.stringify(body) });
};
window.settle = function (promise) {
  return Promise.resolve(promise).then(
    function (value) { return { ok: true, value: value }; },
    function (error) { return { ok: false, error: typeof error === "string" ? error : String(error) }; }
  );
};
