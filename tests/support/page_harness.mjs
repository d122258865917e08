// Shared helpers of the page tests: a static server for src/ with the vendor files taken
// from node_modules, headless Chromium through playwright-core, and a fake window.shell
// that records every call and replays scripted answers.

import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
const srcRoot = path.join(repoRoot, "src");
const modulesRoot = path.join(repoRoot, "node_modules");

// Page key prefix -> folder that serves it.
const VENDOR_ROUTES = [
  ["/vendor/bootstrap/bootstrap.min.css", path.join(modulesRoot, "bootstrap/dist/css/bootstrap.min.css")],
  ["/vendor/bootstrap/bootstrap.bundle.min.js", path.join(modulesRoot, "bootstrap/dist/js/bootstrap.bundle.min.js")],
  ["/vendor/bootstrap-icons/bootstrap-icons.css", path.join(modulesRoot, "bootstrap-icons/font/bootstrap-icons.css")],
  ["/vendor/bootstrap-icons/fonts/", path.join(modulesRoot, "bootstrap-icons/font/fonts/")],
];

const MEDIA_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".webm": "video/webm",
  ".mp4": "video/mp4",
};

// The fake shell's fileUrl points here; the server answers only files under the
// folders a test registered (byte ranges included, so the video element can seek).
export const FILE_ROUTE = "/__file__";

function resolveStatic(urlPath) {
  for (const [prefix, target] of VENDOR_ROUTES) {
    if (prefix.endsWith("/") && urlPath.startsWith(prefix)) {
      return path.join(target, path.basename(urlPath.slice(prefix.length)));
    }
    if (urlPath === prefix) return target;
  }
  const candidate = path.normalize(path.join(srcRoot, urlPath === "/" ? "/index.html" : urlPath));
  return candidate.startsWith(srcRoot + path.sep) ? candidate : null;
}

// `headers` go with every answer: the page's own files may be cached for the whole run (they do
// not change while it runs, and every test reloads the page), media files never.
function sendFile(request, response, filePath, headers = {}) {
  let stat;
  try {
    stat = fs.statSync(filePath);
  } catch {
    response.writeHead(404).end();
    return;
  }
  if (!stat.isFile()) {
    response.writeHead(404).end();
    return;
  }
  const type = MEDIA_TYPES[path.extname(filePath).toLowerCase()] ?? "application/octet-stream";
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
  if (range) {
    const first = range[1] === "" ? Math.max(0, stat.size - Number(range[2])) : Number(range[1]);
    const last = range[1] !== "" && range[2] !== "" ? Math.min(Number(range[2]), stat.size - 1) : stat.size - 1;
    if (first > last || first >= stat.size) {
      response.writeHead(416, { "Content-Range": `bytes */${stat.size}` }).end();
      return;
    }
    response.writeHead(206, {
      ...headers,
      "Content-Type": type,
      "Content-Length": last - first + 1,
      "Content-Range": `bytes ${first}-${last}/${stat.size}`,
      "Accept-Ranges": "bytes",
    });
    fs.createReadStream(filePath, { start: first, end: last }).pipe(response);
    return;
  }
  response.writeHead(200, { ...headers, "Content-Type": type, "Content-Length": stat.size, "Accept-Ranges": "bytes" });
  fs.createReadStream(filePath).pipe(response);
}

export async function startServer() {
  const fileRoots = new Set();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === FILE_ROUTE) {
      const wanted = path.resolve(url.searchParams.get("path") ?? "");
      const allowed = [...fileRoots].some((root) => wanted.startsWith(root + path.sep));
      if (!allowed) {
        response.writeHead(404).end();
        return;
      }
      sendFile(request, response, wanted);
      return;
    }
    const filePath = resolveStatic(decodeURIComponent(url.pathname));
    if (!filePath) {
      response.writeHead(404).end();
      return;
    }
    sendFile(request, response, filePath, { "Cache-Control": "max-age=3600" });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    allowFiles(folder) {
      fileRoots.add(path.resolve(folder));
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
}

// Runs in the page before any page script. `config.answers` maps a command name (or
// "dialog.open" / "dialog.save") to a queue of answers; `config.defaults` gives the answer
// once a queue is empty. An answer is { value }, { error } or { deferred: true } (the test
// settles it later with settle()).
function installFakeShell(config) {
  const fake = {
    calls: [],
    listeners: {},
    queues: {},
    defaults: config.defaults ?? {},
    pending: [],
  };
  for (const [name, list] of Object.entries(config.answers ?? {})) {
    fake.queues[name] = [...list];
  }
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  function answer(name, callIndex) {
    const queue = fake.queues[name];
    const plan = queue && queue.length ? queue.shift() : fake.defaults[name];
    if (!plan) return Promise.resolve(null);
    if (plan.deferred) {
      return new Promise((resolve, reject) => {
        fake.pending.push({ name, callIndex, resolve, reject, settled: false });
      });
    }
    if ("error" in plan) return Promise.reject(plan.error);
    return Promise.resolve(clone(plan.value));
  }

  fake.script = (name, list) => {
    fake.queues[name] = [...(fake.queues[name] ?? []), ...list];
  };
  fake.setDefault = (name, plan) => {
    fake.defaults[name] = plan;
  };
  // `tags` go beside event and payload, as the shell delivers them: { job_id, queue_item }.
  fake.emit = (event, payload, tags) => {
    for (const handler of fake.listeners[event] ?? []) handler({ ...(tags ?? {}), event, payload });
  };
  // Settles the pending deferred answer of `name` number `which` (0 = oldest).
  fake.settle = (name, which, outcome) => {
    const open = fake.pending.filter((entry) => entry.name === name);
    const entry = open[which];
    if (!entry) throw new Error(`no pending answer ${which} for ${name}`);
    fake.pending.splice(fake.pending.indexOf(entry), 1);
    if ("error" in outcome) entry.reject(outcome.error);
    else entry.resolve(clone(outcome.value));
  };

  window.__fakeShell = fake;
  window.shell = {
    invoke(command, args) {
      const callIndex = fake.calls.length;
      fake.calls.push({ kind: "invoke", command, args: clone(args) });
      return answer(command, callIndex);
    },
    listen(event, handler) {
      fake.calls.push({ kind: "listen", event });
      (fake.listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {
        fake.listeners[event] = fake.listeners[event].filter((h) => h !== handler);
      });
    },
    dialog: {
      open(options) {
        fake.calls.push({ kind: "dialog.open", options: clone(options) });
        return answer("dialog.open");
      },
      save(options) {
        fake.calls.push({ kind: "dialog.save", options: clone(options) });
        return answer("dialog.save");
      },
    },
    fileUrl(filePath) {
      return `${location.origin}/__file__?path=${encodeURIComponent(filePath)}`;
    },
  };
}

export const DEFAULT_INFO = {
  available: true,
  version: "6.0-test",
  hwaccels: ["vaapi"],
  encoders: ["libx264", "libx265", "libvpx-vp9", "libsvtav1"],
};

// Opens the page in a fresh context with the fake shell and waits for the
// controller's start-up to finish (its last subscription).
export async function openPage(browser, server, config = {}) {
  const context = await browser.newContext({ viewport: DEFAULT_VIEWPORT });
  const page = await context.newPage();
  const driver = new PageDriver(context, page, server);
  await driver.load(config);
  return driver;
}

const DEFAULT_VIEWPORT = { width: 1100, height: 850 };

export class PageDriver {
  constructor(context, page, server) {
    this.context = context;
    this.page = page;
    this.server = server;
    this.problems = [];
    this.initScript = null;
    page.on("pageerror", (error) => this.problems.push(error.message));
  }

  // Loads the page afresh (a new document, a new controller) with a new fake shell.
  // Reusing the page keeps the tests quick: a new browser context costs seconds.
  async load(config = {}) {
    this.problems.length = 0;
    await this.initScript?.dispose();
    const answers = { ffmpeg_info: [{ value: DEFAULT_INFO }], ...(config.answers ?? {}) };
    this.initScript = await this.page.addInitScript(installFakeShell, { answers, defaults: config.defaults ?? {} });
    await this.page.setViewportSize(config.viewport ?? DEFAULT_VIEWPORT);
    await this.page.goto(`${this.server.origin}/index.html`);
    if (config.waitForStartup !== false) {
      await this.waitForListener("conversion://error");
      // The start-up after the first paint (the queue card, the presets) marks its end on the
      // root, as the window tests read it.
      if (config.waitForLater !== false) {
        await this.page.waitForFunction(() => document.documentElement.dataset.startup === "done");
      }
    }
    return this;
  }

  close() {
    return this.context.close();
  }

  calls(kind) {
    return this.page.evaluate((k) => window.__fakeShell.calls.filter((c) => !k || c.kind === k), kind);
  }

  async invocations(command) {
    return (await this.calls("invoke")).filter((c) => c.command === command);
  }

  script(name, list) {
    return this.page.evaluate(([n, l]) => window.__fakeShell.script(n, l), [name, list]);
  }

  setDefault(name, plan) {
    return this.page.evaluate(([n, p]) => window.__fakeShell.setDefault(n, p), [name, plan]);
  }

  emit(event, payload, tags) {
    return this.page.evaluate(([e, p, t]) => window.__fakeShell.emit(e, p, t), [event, payload, tags ?? null]);
  }

  settle(name, which, outcome) {
    return this.page.evaluate(([n, w, o]) => window.__fakeShell.settle(n, w, o), [name, which, outcome]);
  }

  waitForPending(name, count) {
    return this.page.waitForFunction(
      ([n, c]) => window.__fakeShell.pending.filter((p) => p.name === n).length >= c,
      [name, count],
    );
  }

  // Until the fake shell has seen more than `after` calls of a kind ("dialog.save", "invoke"…).
  waitForCalls(kind, after) {
    return this.page.waitForFunction(
      ([k, n]) => window.__fakeShell.calls.filter((c) => c.kind === k).length > n,
      [kind, after],
    );
  }

  // Until the page listens to an event (its subscriptions end its start-up).
  waitForListener(event) {
    return this.page.waitForFunction(
      (e) => window.__fakeShell.calls.some((c) => c.kind === "listen" && c.event === e),
      event,
    );
  }

  waitForInvocations(command, count) {
    return this.page.waitForFunction(
      ([n, c]) => window.__fakeShell.calls.filter((x) => x.kind === "invoke" && x.command === n).length >= c,
      [command, count],
    );
  }

  text(selector) {
    return this.page.textContent(selector);
  }

  value(selector) {
    return this.page.inputValue(selector);
  }

  async logLines() {
    const text = await this.page.textContent("#log-shell");
    return text.split("\n").filter((line) => line !== "");
  }

  // Runs a function of the controller module inside the page.
  callModule(name, ...args) {
    return this.page.evaluate(
      async ([fn, list]) => {
        const module = await import("/main.js");
        return module[fn](...list);
      },
      [name, args],
    );
  }

  // Lets queued promise callbacks and one rendering frame run.
  settleFrame() {
    return this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }

  async openPanel(collapseId) {
    const open = await this.page.$eval(`#${collapseId}`, (el) => el.classList.contains("show"));
    if (open) return;
    await this.page.click(`[data-bs-target="#${collapseId}"]`);
    await this.page.waitForSelector(`#${collapseId}.show:not(.collapsing)`);
  }

  // Chooses an input through the "Sfoglia" dialog; the probe answer is scripted.
  async chooseInput(filePath, probe) {
    await this.script("dialog.open", [{ value: filePath }]);
    await this.script("probe_media", [probe]);
    const before = (await this.invocations("probe_media")).length;
    await this.page.click("#btn-input");
    await this.waitForInvocations("probe_media", before + 1);
    await this.settleFrame();
  }
}

// Holds one browser and one server for a test file.
export function pageSuite({ before, after }) {
  const shared = {};
  before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}
