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
// A second thing: Firefox counts the presses of a double or triple click
// only within one chain of input actions (a new chain starts the count
// again), and Playwright sends each press and each release as a chain of
// its own, so its double click comes as two single clicks. pressChain
// sends the presses as one chain, as a user's double click reaches the
// page (the second press's detail 2), over the connection Playwright
// opened, to the page its mouse last moved in.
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

// The page Playwright's mouse last acted in: its browsing context and the
// transport to its browser.
let lastInput = null;
// Ids of the commands sent here, apart from Playwright's (which count from 1).
let ownCommands = 1e12;

if (!Object.getOwnPropertyDescriptor(Transport.prototype, "onmessage")) {
  // The connection sets onmessage once; every message from the browser
  // passes here first. An answer to a command sent here goes no further.
  Object.defineProperty(Transport.prototype, "onmessage", {
    configurable: true,
    get() { return this.firefoxEsrOnMessage; },
    set(handler) {
      const state = this.firefoxEsr = {begun: new Map(), downloads: 0, answers: new Map()};
      this.firefoxEsrOnMessage = handler && ((message) => {
        const answer = message.id !== undefined && state.answers.get(message.id);
        if (!answer) return handler(bridged(state, message));
        state.answers.delete(message.id);
        if (message.type === "error") answer.reject(new Error(message.error + ": " + message.message));
        else answer.resolve(message.result);
      });
    },
  });
  const send = Transport.prototype.send;
  Transport.prototype.send = function (message) {
    if (message.method === "input.performActions" &&
        message.params.actions.some((source) => source.id === "pw_mouse")) {
      lastInput = {transport: this, context: message.params.context};
    }
    return send.call(this, message);
  };
}

// actions (WebDriver BiDi pointer actions) as one chain of Playwright's
// mouse, in the page where it last moved.
function pressChain(actions) {
  if (!lastInput || !lastInput.transport.firefoxEsr) throw new Error("pressChain: the mouse has not moved in a page");
  const {transport, context} = lastInput;
  const id = ++ownCommands;
  return new Promise((resolve, reject) => {
    transport.firefoxEsr.answers.set(id, {resolve, reject});
    transport.send({id, method: "input.performActions", params: {context, actions: [
      {type: "pointer", id: "pw_mouse", parameters: {pointerType: "mouse"}, actions},
    ]}});
  });
}

module.exports = {pressChain};
