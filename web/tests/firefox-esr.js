// Playwright drives Firefox over WebDriver BiDi (its "moz-firefox" channel,
// here Debian's firefox-esr 153). One thing Playwright 1.64 expects of the
// protocol this Firefox doesn't do yet: a download's events carry neither a
// download id nor a navigation (a Blob's download has none), so Playwright
// drops them and no "download" event ever comes. Here, at the one place
// every message from the browser passes (the WebSocket transport), each
// such download is given an id of its own, and its end is matched to its
// start by context and URL. Playwright reads the file at the download
// folder plus the suggested name; where Firefox had to write it elsewhere
// (a file of that name already there), the download is reported as failed
// rather than read from the other file.
// Loaded by playwright.config.js, in the runner and in each worker, before
// a browser starts; a Playwright without the transport this patches fails
// here, by name.
const path = require("path");

// The playwright-core that Playwright Test itself runs.
const core = require(require.resolve("playwright-core/lib/coreBundle",
                                     {paths: [path.dirname(require.resolve("playwright/package.json"))]}));
const Transport = core.server && core.server.WebSocketTransport;
if (!Transport || typeof Transport.prototype.send !== "function") {
  throw new Error("tests/firefox-esr.js: this Playwright has no WebSocketTransport to bridge firefox-esr's downloads in");
}

// A message from the browser as Playwright expects it; begun: the
// downloads under way, by the id given them.
function bridged(state, message) {
  const params = message.params;
  if (message.id !== undefined || !params || params.download || params.navigation) return message;
  if (message.method === "browsingContext.downloadWillBegin") {
    const id = "firefox-esr-download-" + ++state.downloads;
    state.begun.set(id, params);
    return {...message, params: {...params, download: id}};
  }
  if (message.method === "browsingContext.downloadEnd") {
    const begun = [...state.begun].find(([, start]) => start.url === params.url && start.context === params.context);
    if (!begun) return message;
    const [id, start] = begun;
    state.begun.delete(id);
    const elsewhere = params.status === "complete" && params.filepath &&
                      path.basename(params.filepath) !== start.suggestedFilename;
    return {...message, params: {...params, download: id, status: elsewhere ? "canceled" : params.status}};
  }
  return message;
}

if (!Object.getOwnPropertyDescriptor(Transport.prototype, "onmessage")) {
  // The connection sets onmessage once; every message from the browser
  // passes here first.
  Object.defineProperty(Transport.prototype, "onmessage", {
    configurable: true,
    get() { return this.firefoxEsrOnMessage; },
    set(handler) {
      const state = {begun: new Map(), downloads: 0};
      this.firefoxEsrOnMessage = handler && ((message) => handler(bridged(state, message)));
    },
  });
}
