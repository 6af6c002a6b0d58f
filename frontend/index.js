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
const QUIET_START_MS = 400;
const revealTimer = window.setTimeout(reveal, QUIET_START_MS);

function reveal() {
  window.clearTimeout(revealTimer);
  shell.hidden = false;
}

const statusLine = document.getElementById("status");
const detailLine = document.getElementById("detail");
const retryButton = document.getElementById("retry");

function setState(state, status, detail) {
  shell.setAttribute("data-state", state);
  statusLine.textContent = status;
  if (detail) {
    detailLine.hidden = false;
    detailLine.textContent = detail;
  } else {
    detailLine.hidden = true;
    detailLine.textContent = "";
  }
  retryButton.hidden = state === "loading";
  if (state !== "loading") reveal();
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

async function probePortal(address) {
  if (!navigator.onLine) return "offline";
  const controller = new AbortController();
  const timer = window.setTimeout(() => controller.abort(), probeTimeoutMs);
  try {
    await fetch(address, { method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal });
    return "ok";
  } catch (error) {
    return navigator.onLine ? "error" : "offline";
  } finally {
    window.clearTimeout(timer);
  }
}

async function connect() {
  setState("loading", "Подключение к порталу…");
  const address = await resolvePortalAddress();
  const result = await probePortal(address);
  if (result === "offline") {
    setState("offline", "Нет соединения с интернетом", "Проверьте сеть и нажмите «Повторить».");
    return;
  }
  if (result === "error") {
    setState("error", "Не удалось подключиться к порталу", "Проверьте, что сервер доступен: " + address);
    return;
  }
  setState("loading", "Открываем портал…");
  window.location.replace(address);
}

retryButton.addEventListener("click", () => connect());
window.addEventListener("online", () => {
  if (shell.getAttribute("data-state") === "offline") connect();
});
connect();
