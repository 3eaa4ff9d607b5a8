// One way to drive the three browser engines the web build must run in, so that each test is
// written once: Chromium (CDP) and Firefox (WebDriver BiDi) through puppeteer-core, WebKitGTK
// through its classic W3C WebDriver over plain HTTP. Every browser is this machine's own, started
// here with a fresh temporary profile and spoken to on 127.0.0.1 only, and stopped by close().
//
//   const browser = await launch('chromium' | 'firefox' | 'webkitgtk', { width, height })
//   await browser.open(url); await browser.evaluate(fn, ...args); await browser.waitFor(fn)
//   click/press/release/move(x, y) and tap(x, y) at page CSS pixels; keys('Tab', 'Alt+C', 'ä')
//   and type('äöüß'); screenshot() is a PNG Buffer of the viewport; consoleMessages();
//   framesPerSecond(ms) counts requestAnimationFrame callbacks, the same way in every engine.
//
// Chromium alone has browser.cdp, a CDP session (Accessibility.getFullAXTree and the like), and
// the option noWasm, which starts it with no WebAssembly in its pages.
//
// WebKitGTK has no headless mode: its MiniBrowser is a GTK window, so it gets an Xvfb display of
// its own. Its WebDriver turns touch actions into mouse events, so tap() there throws and
// browser.touch is false. It has no console log endpoint either: consoleMessages() there reads
// what a recorder, put into every document before the page's own scripts, kept of the console
// calls and uncaught errors of the current document (not of earlier documents).
import { spawn } from 'node:child_process';
import { accessSync, constants, readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

export const browserNames = ['chromium', 'firefox', 'webkitgtk'];

export async function launch(name, { width = 1280, height = 900, noWasm = false } = {}) {
  const started = performance.now();
  const engines = { chromium: launchChromium, firefox: launchFirefox, webkitgtk: launchWebKitGtk };
  if (!engines[name]) throw new Error(`unknown browser "${name}"; known: ${browserNames.join(', ')}`);
  if (noWasm && name !== 'chromium') throw new Error('noWasm is a Chromium option');
  // A home of its own: browsers keep caches, crash reports and downloads there, not in the user's.
  const home = await mkdtemp(join(tmpdir(), `kalmirode-${name}-`));
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'), XDG_RUNTIME_DIR: home,
  };
  const removeHome = () => rm(home, { recursive: true, force: true });
  const engine = await engines[name]({ width, height, noWasm, home, env }).catch(async (error) => {
    await removeHome();
    throw error;
  });
  const evaluate = (fn, ...args) => engine.evaluate(String(fn), args);
  return {
    name,
    touch: engine.touch ?? true,
    cdp: engine.cdp,
    startupMs: Math.round(performance.now() - started),
    open: (url) => engine.open(url),
    evaluate,
    async waitFor(predicate, { timeout = 10000, interval = 50, args = [] } = {}) {
      const deadline = performance.now() + timeout;
      let last, failure;
      for (;;) {
        try {
          last = await evaluate(predicate, ...args);
          if (last) return last;
          failure = undefined;
        } catch (error) {
          failure = error; // a page in the middle of loading may not answer yet
        }
        if (performance.now() > deadline) {
          const seen = failure ? `last error: ${failure.message}` : `last value: ${JSON.stringify(last)}`;
          throw new Error(`${name}: waited ${timeout} ms for ${String(predicate)} (${seen})`);
        }
        await new Promise((resolve) => setTimeout(resolve, interval));
      }
    },
    click: (x, y) => engine.pointer(x, y, ['down', 'up']),
    press: (x, y) => engine.pointer(x, y, ['down']),
    release: (x, y) => engine.pointer(x, y, ['up']),
    move: (x, y) => engine.pointer(x, y, []),
    tap: (x, y) => engine.tap(x, y),
    keys: (...strokes) => engine.keys(strokes.map(parseStroke)),
    type: (text) => engine.keys([...text].map(parseStroke)),
    screenshot: () => engine.screenshot(),
    consoleMessages: () => engine.consoleMessages(),
    framesPerSecond: (ms = 1000) => evaluate(countFrames, ms),
    close: () => engine.close().finally(removeHome),
  };
}

// Runs in the page: requestAnimationFrame callbacks per second over about ms milliseconds.
function countFrames(ms) {
  return new Promise((resolve) => {
    let first, frames = 0;
    const tick = (now) => {
      first ??= now;
      if (now - first >= ms) return resolve((frames * 1000) / (now - first));
      frames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// 'Alt+C' holds Alt while pressing c: with a modifier and no Shift a letter is the lower case one a
// keyboard sends. A single character, '+' included, is itself.
function parseStroke(stroke) {
  const parts = stroke.length > 1 ? stroke.split(/\+(?!$)/) : [stroke];
  const modifiers = parts.slice(0, -1);
  let key = parts.at(-1) === 'Space' ? ' ' : parts.at(-1);
  if (modifiers.length && !modifiers.includes('Shift')) key = key.toLowerCase();
  return { modifiers, key };
}

function findProgram(envName, names, extra = []) {
  const candidates = [process.env[envName], ...names.flatMap((n) =>
    (process.env.PATH ?? '').split(delimiter).map((dir) => join(dir, n))), ...extra];
  const found = candidates.find((path) => {
    try { return path && (accessSync(path, constants.X_OK), true); } catch { return false; }
  });
  if (!found) throw new Error(`none of ${names.join(', ')} found: install it or set ${envName}`);
  return found;
}

async function launchChromium({ width, height, noWasm, env }) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    // The network is closed: nothing may try to reach it behind the tests' back.
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox'); // its sandbox refuses to run as root
  // V8 no longer has --noexpose-wasm; without a JIT it leaves WebAssembly out of every page and
  // worker (JavaScript runs slower then, interpreted).
  if (noWasm) args.push('--js-flags=--jitless');
  const engine = await puppeteerEngine({
    browser: 'chrome',
    executablePath: findProgram('KALMIRODE_CHROMIUM', ['chromium']),
    ignoreDefaultArgs: true, // exactly the flags above; puppeteer adds a temporary --user-data-dir
    pipe: true, // CDP over a pipe: no port at all
    args,
    env,
  }, { width, height });
  engine.cdp = await engine.page.createCDPSession();
  return engine;
}

function launchFirefox({ width, height, env }) {
  return puppeteerEngine({
    browser: 'firefox',
    env,
    protocol: 'webDriverBiDi',
    executablePath: findProgram('KALMIRODE_FIREFOX', ['firefox-esr', 'firefox']),
  }, { width, height });
}

async function puppeteerEngine(options, { width, height }) {
  const browser = await puppeteer.launch({ ...options, headless: true, defaultViewport: null });
  const page = (await browser.pages())[0] ?? (await browser.newPage());
  // Set on the page itself: Firefox's first tab does not take puppeteer's default viewport.
  await page.setViewport({ width, height, deviceScaleFactor: 1 });
  const seen = [];
  page.on('console', (message) => seen.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => seen.push({ type: 'pageerror', text: error.message ?? String(error) }));
  const chromium = options.browser === 'chrome';
  const engine = {
    page,
    open: (url) => page.goto(url, { waitUntil: 'load' }),
    evaluate: (source, args) => page.evaluate(`(${source}).apply(null, ${JSON.stringify(args)})`),
    async pointer(x, y, buttons) {
      await page.mouse.move(x, y);
      for (const b of buttons) await (b === 'down' ? page.mouse.down() : page.mouse.up());
    },
    tap: (x, y) => page.touchscreen.tap(x, y),
    async keys(strokes) {
      for (const { modifiers, key } of strokes) {
        for (const m of modifiers) await page.keyboard.down(m);
        // Chromium's key tables know only a US keyboard: other characters (ä, ß) go as key
        // events of their own, with the text they type, as a German keyboard sends them.
        if (chromium && [...key].length === 1 && !page.keyboard.charIsKey(key)) {
          await engine.cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, unmodifiedText: key });
          await engine.cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key });
        } else {
          await page.keyboard.press(key);
        }
        for (const m of modifiers.toReversed()) await page.keyboard.up(m);
      }
    },
    screenshot: async () => Buffer.from(await page.screenshot({ type: 'png' })),
    consoleMessages: async () => [...seen],
    close: () => browser.close(),
  };
  return engine;
}

// WebDriver's code points for the keys that have no character of their own.
const webDriverKeys = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009',
  Alt: '\uE00A', Escape: '\uE00C', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010',
  Home: '\uE011', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014',
  ArrowDown: '\uE015', Insert: '\uE016', Delete: '\uE017', Meta: '\uE03D',
  ...Object.fromEntries(Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, String.fromCharCode(0xe031 + i)])),
};

function webDriverKey(name) {
  const value = [...name].length === 1 ? name : webDriverKeys[name];
  if (!value) throw new Error(`webkitgtk: unknown key "${name}"`);
  return value;
}

// Runs in every document before its own scripts (the browser's user script), keeping what the
// console was given and the uncaught errors, for consoleMessages().
const consoleRecorder = `(() => {
  const seen = [];
  Object.defineProperty(window, '__consoleSeen', { value: seen });
  for (const type of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[type];
    console[type] = function (...args) {
      seen.push({ type, text: args.map((a) => { try { return String(a); } catch { return typeof a; } }).join(' ') });
      return original.apply(this, args);
    };
  }
  addEventListener('error', (e) => seen.push({ type: 'pageerror', text: e.message }));
  addEventListener('unhandledrejection', (e) => seen.push({ type: 'pageerror', text: String(e.reason?.message ?? e.reason) }));
})();
`;

async function launchWebKitGtk({ width, height, home, env }) {
  const driver = findProgram('KALMIRODE_WEBKITDRIVER', ['WebKitWebDriver']);
  const miniBrowser = findProgram('KALMIRODE_MINIBROWSER', ['MiniBrowser'], readdirSync('/usr/lib').flatMap((dir) =>
    ['webkit2gtk-4.1', 'webkitgtk-6.0', 'webkit2gtk-4.0'].map((api) => join('/usr/lib', dir, api, 'MiniBrowser'))));
  const children = [];
  const stop = async () => {
    for (const child of children.toReversed()) await ended(child);
  };
  try {
    // Room beyond the viewport for the window's own bar.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width + 400}x${height + 400}x24`,
      '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    children.push(xvfb);
    const display = await firstLine(xvfb, xvfb.stdio[3], 'Xvfb');
    const recorder = join(home, 'console-recorder.js');
    await writeFile(recorder, consoleRecorder);
    const port = await freePort(); // the driver cannot pick one itself and say which
    const webDriver = spawn(driver, ['--host=127.0.0.1', `--port=${port}`], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...env, DISPLAY: `:${display}`, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    });
    children.push(webDriver);
    const base = `http://127.0.0.1:${port}`;
    const request = async (method, path, body) => {
      // A bound on every command, so that a browser that hangs fails the test with its name.
      const response = await fetch(base + path, {
        method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
        signal: AbortSignal.timeout(120000),
      });
      const { value } = await response.json();
      if (value?.error) throw new Error(`webkitgtk ${method} ${path}: ${value.error}: ${value.message}`);
      return value;
    };
    await untilAnswers(() => request('GET', '/status'), webDriver, 'WebKitWebDriver');
    const { sessionId, capabilities } = await request('POST', '/session', { capabilities: { alwaysMatch: {
      // Given arguments replace the driver's own, so --automation must be among them.
      'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation', `--user-script-at-start=${recorder}`] },
    } } });
    const session = (method, path, body) => request(method, `/session/${sessionId}${path}`, body);
    // Ended first: the driver closes the browser. WebKit's helper processes outlive the browser by
    // a moment, and close() returns only once they too have gone.
    const browserPid = capabilities['webkit:processID'];
    children.push({ end: async () => {
      const helpers = childPids(browserPid);
      await session('DELETE', '').catch(() => {});
      await gone([browserPid, ...helpers]);
    } });
    const evaluate = (source, args) => session('POST', '/execute/sync', { script: `return (${source}).apply(null, arguments)`, args });
    // The window's size includes MiniBrowser's bar: grow it by what the viewport lacks.
    await session('POST', '/window/rect', { width, height });
    const [innerWidth, innerHeight] = await evaluate('() => [innerWidth, innerHeight]', []);
    await session('POST', '/window/rect', { width: 2 * width - innerWidth, height: 2 * height - innerHeight });
    const mouse = (actions) => session('POST', '/actions', { actions: [
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions },
    ] });
    return {
      touch: false,
      open: (url) => session('POST', '/url', { url }),
      evaluate,
      pointer: (x, y, buttons) => mouse([
        { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
        ...buttons.map((b) => ({ type: b === 'down' ? 'pointerDown' : 'pointerUp', button: 0 })),
      ]),
      tap: async () => {
        throw new Error('webkitgtk: its WebDriver has no touch input (it sends touch actions as mouse events)');
      },
      keys: (strokes) => session('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions:
        strokes.flatMap(({ modifiers, key }) => {
          const held = modifiers.map(webDriverKey);
          return [...held.map((value) => ({ type: 'keyDown', value })),
            { type: 'keyDown', value: webDriverKey(key) }, { type: 'keyUp', value: webDriverKey(key) },
            ...held.toReversed().map((value) => ({ type: 'keyUp', value }))];
        }) }] }),
      screenshot: async () => Buffer.from(await session('GET', '/screenshot'), 'base64'),
      consoleMessages: () => evaluate('() => window.__consoleSeen ?? []', []),
      close: stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Ends a child process, or a session through its end(), and waits until it has gone.
async function ended(child) {
  if (child.end) return child.end().catch(() => {});
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

// What a child says on stderr, the last of it only: enough to tell why it stopped.
function stderrTail(child) {
  let tail = '';
  child.stderr.on('data', (chunk) => { tail = (tail + chunk).slice(-4000); });
  return () => tail.trim();
}

function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// Waits for processes to end (a zombie has), killing what is still there after 5 s.
async function gone(pids) {
  const running = (pid) => {
    try { return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z'; } catch { return false; }
  };
  for (const deadline = performance.now() + 5000; pids.some(running);) {
    if (performance.now() > deadline) {
      for (const pid of pids.filter(running)) try { process.kill(pid, 'SIGKILL'); } catch { /* gone meanwhile */ }
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function firstLine(child, stream, what) {
  const errors = stderrTail(child);
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    child.once('exit', (code) => reject(new Error(`${what} stopped (${code}) before it was ready: ${errors()}`)));
  });
}

async function untilAnswers(probe, child, what) {
  const errors = stderrTail(child);
  for (const deadline = performance.now() + 20000; ;) {
    if (child.exitCode !== null) throw new Error(`${what} stopped (${child.exitCode}): ${errors()}`);
    try { return await probe(); } catch (error) {
      if (performance.now() > deadline) throw new Error(`${what} did not answer: ${error.message}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer().once('error', reject).listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
