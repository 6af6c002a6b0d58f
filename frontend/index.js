// The connection page: finds out whether the portal answers, then hands the
// web view over to it.
"use strict";
const DEFAULT_PORTAL_ADDRESS = "__LARKSPIRE_PORTAL_ORIGIN__".replace(/\/$/, "");
const PROBE_TIMEOUT_MS = 12000;

const shell = document.getElementById("shell");
// Tests serve this page with a shorter limit in the document itself
// (data-probe-timeout-ms on #shell). The shell's embedded document has none,
// and no remote page can load or change it, so in the shell it is always 12 s.
const probeTimeoutMs = shorterProbeLimit(shell.getAttribute("data-probe-timeout-ms"));

function shorterProbeLimit(text) {
  const value = Number(text);
  return text !== null && Number.isInteger(value) && value > 0 && value < PROBE_TIMEOUT_MS ? value : PROBE_TIMEOUT_MS;
}
// A portal that answers within this time takes over before the page shows
// anything: no flash of the connection page, and its first paint (the slowest
// one, where OpenGL is software) is not on the way to the portal.
// Meanwhile the page is out of sight only: a screen reader already has it.
const QUIET_START_MS = 400;
const revealTimer = window.setTimeout(reveal, QUIET_START_MS);

function reveal() {
  window.clearTimeout(revealTimer);
  shell.removeAttribute("data-quiet");
}

const message = document.getElementById("message");
const statusLine = document.getElementById("status");
const detailLine = document.getElementById("detail");
const retryButton = document.getElementById("retry");

// The status line is also the document's title. The message is a live region
// from the start: a failure is announced at once, an attempt when the reader is
// done. Once shown, "Повторить" stays (unavailable during an attempt), so the
// focus on it survives a failed retry; it gets the focus when it appears.
function setState(state, status, detail) {
  const failed = state !== "loading";
  shell.setAttribute("data-state", state);
  document.title = status;
  message.setAttribute("aria-live", failed ? "assertive" : "polite");
  statusLine.textContent = status;
  if (detail) {
    detailLine.hidden = false;
    detailLine.textContent = detail;
  } else {
    detailLine.hidden = true;
    detailLine.textContent = "";
  }
  if (!failed) {
    if (!retryButton.hidden) retryButton.setAttribute("aria-disabled", "true");
    return;
  }
  retryButton.removeAttribute("aria-disabled");
  retryButton.hidden = false;
  reveal();
  if (document.activeElement !== retryButton) retryButton.focus();
}

async function resolvePortalAddress() {
  try {
    const value = await window.__LARKSPIRE_IPC__.invoke("portal_url", {});
    const trimmed = typeof value === "string" ? value.trim() : "";
    if (trimmed) return trimmed.replace(/\/$/, "");
  } catch (error) {
    // Fall back to the built-in address below.
  }
  return DEFAULT_PORTAL_ADDRESS;
}

// Always asks the portal, even when the page believes it is offline: in a closed
// network whose only way out is a proxy there is no default route, yet the portal
// answers. Being offline only words a failed attempt.
async function probePortal(address) {
  let answer;
  let guard = 0;
  try {
    // The shell asks the portal itself: any HTTP response counts, whatever headers
    // (Cross-Origin-Resource-Policy and the like) the portal sends, and it says why not.
    // It answers within the limit; should it not (a proxy script that hangs), the page
    // does not wait forever.
    answer = await Promise.race([
      window.__LARKSPIRE_IPC__.invoke("native_probe_portal", { url: address, timeoutMs: probeTimeoutMs }),
      new Promise((resolve) => { guard = window.setTimeout(() => resolve(null), probeTimeoutMs + 3000); }),
    ]);
  } catch (refused) {
    return fetchProbe(address);
  } finally {
    window.clearTimeout(guard);
  }
  if (answer && answer.reachable === true) return { result: "ok" };
  if (!navigator.onLine && (!answer || answer.mayBeOffline !== false)) return { result: "offline" };
  return { result: "error", status: answer && answer.status, detail: answer && answer.detail };
}

// Without the shell's probe (the page served elsewhere): the engine's own request.
async function fetchProbe(address) {
  const controller = new AbortController();
  const timer = window.setTimeout(() => controller.abort(), probeTimeoutMs);
  try {
    await fetch(address, { method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal });
    return { result: "ok" };
  } catch (error) {
    return { result: navigator.onLine ? "error" : "offline" };
  } finally {
    window.clearTimeout(timer);
  }
}

// After a failed attempt the page tries again by itself, 2, 4, 8 ... up to 60 s
// later, while it is shown; a hidden window tries once it is shown again.
const RETRY_DELAYS_MS = [2000, 4000, 8000, 16000, 32000, 60000];
let failedAttempts = 0;
let retryTimer = 0;
let retryDue = false;

function scheduleRetry() {
  const delay = RETRY_DELAYS_MS[Math.min(failedAttempts, RETRY_DELAYS_MS.length - 1)];
  failedAttempts += 1;
  retryTimer = window.setTimeout(() => {
    retryTimer = 0;
    if (document.visibilityState === "hidden") retryDue = true;
    else connect();
  }, delay);
}

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState !== "hidden" && retryDue) connect();
});

async function connect() {
  window.clearTimeout(retryTimer);
  retryTimer = 0;
  retryDue = false;
  setState("loading", "Подключение к порталу…");
  const address = await resolvePortalAddress();
  const probe = await probePortal(address);
  if (probe.result === "offline") {
    setState("offline", "Нет соединения с интернетом", "Проверьте сеть и нажмите «Повторить».");
    scheduleRetry();
    return;
  }
  if (probe.result === "error") {
    setState("error", probe.status || "Не удалось подключиться к порталу",
             probe.detail || "Проверьте, что сервер доступен: " + address);
    scheduleRetry();
    return;
  }
  setState("loading", "Открываем портал…");
  window.location.replace(address);
}

retryButton.addEventListener("click", () => {
  if (retryButton.getAttribute("aria-disabled") !== "true") connect();
});
window.addEventListener("online", () => {
  if (shell.getAttribute("data-state") === "offline") connect();
});
connect();
