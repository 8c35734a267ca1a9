// "Download by Orvanth" on links and images: collects the address, the page it was found on and
// that page's cookies, and hands them to the Orvanth application through its native messaging
// host. The application shows its "Create Task" dialog; nothing downloads until the user
// confirms there. The same file runs as Chromium's service worker and Firefox's background
// script.
"use strict";

// Firefox's promise-based namespace where there is one, Chromium's (promises in MV3) otherwise.
const api = globalThis.browser ?? globalThis.chrome;

const HOST_NAME = "net.pelldrom.orvanth";
const MENU_ID = "orvanth-download";
const MENU_TITLE = "Download by Orvanth";

function createMenu() {
  api.contextMenus.create(
    { id: MENU_ID, title: MENU_TITLE, contexts: ["link", "image"] },
    // A second create after an update reports a duplicate id; the entry is there all the same.
    () => void api.runtime.lastError);
}

// A link gives its address; an image gives the link around it when there is one (the browser
// puts that into linkUrl), else its own source.
function pickUrl(info) {
  if (info.linkUrl) return info.linkUrl;
  if (info.mediaType === "image" && info.srcUrl) return info.srcUrl;
  return "";
}

// document.cookie of the frame the menu was opened in. The menu click grants activeTab, so no
// host permission is needed; a page that refuses scripts (the browser's own pages) has none.
async function readCookie(tab, info) {
  if (!tab || typeof tab.id !== "number" || tab.id < 0) return "";
  const target = { tabId: tab.id };
  if (typeof info.frameId === "number") target.frameIds = [info.frameId];
  try {
    const results = await api.scripting.executeScript({ target, func: () => document.cookie });
    const value = results && results[0] ? results[0].result : "";
    return typeof value === "string" ? value : "";
  } catch (e) {
    return "";
  }
}

async function tellUser(message) {
  try {
    await api.notifications.create({
      type: "basic",
      iconUrl: api.runtime.getURL("icons/icon-128.png"),
      title: MENU_TITLE,
      message,
    });
  } catch (e) {
    console.error(message);
  }
}

// Returns the host's answer ({ok, error}) so that a caller other than the menu can check it.
async function onClicked(info, tab) {
  if (!info || info.menuItemId !== MENU_ID) return { ok: false, error: "not our menu entry" };
  const url = pickUrl(info);
  // Nothing to hand over: the application would only show an empty dialog.
  if (!url) return { ok: false, error: "no address under the pointer" };
  const message = {
    url,
    referer: info.frameUrl || info.pageUrl || (tab && tab.url) || "",
    cookie: await readCookie(tab, info),
    data: "",
    method: 0,
  };
  let answer;
  try {
    answer = await api.runtime.sendNativeMessage(HOST_NAME, message);
  } catch (e) {
    const reason = (e && e.message) || String(e);
    await tellUser(`Orvanth could not be reached: ${reason}. Is Orvanth installed and started once?`);
    return { ok: false, error: reason };
  }
  if (!answer || answer.ok !== true) {
    const reason = (answer && answer.error) || "no answer from the native host";
    await tellUser(reason.startsWith("Orvanth") ? reason : `Orvanth refused the address: ${reason}`);
    return { ok: false, error: reason };
  }
  return { ok: true };
}

api.runtime.onInstalled.addListener(createMenu);
api.contextMenus.onClicked.addListener((info, tab) => { onClicked(info, tab); });
// For tests that drive the handler with a menu info object, as the browser would.
self.orvanthOnMenu = onClicked;
