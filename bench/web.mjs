// The page's costs in headless Chromium, each beside its floor, the bare Qt window of the same size
// built the same way (bench/floor.cpp): the bytes a pupil downloads, the time from opening the page
// to its first complete paint, and memory; then what a line of the endless wish costs at depth 10,
// 1,000 and the deepest, and the processor time while a wish waits.
//   node bench/web.mjs PAGE FLOOR [ROUNDS]
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch } from '../tests/web/browsers.mjs';
import { serve } from '../tests/web/server.mjs';

const [pagePath, floorPath, roundsText = '5'] = process.argv.slice(2);
const rounds = Number(roundsText);
const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kib = bytes => `${(bytes / 1024).toFixed(0)} KiB`;

// Runs in the page before its scripts: the moment the canvas first shows the whole window, which
// for the program is its blue title and its white list, for the floor any pixel of its window.
const watchFirstPaint = `(() => {
    const complete = ${JSON.stringify(basename(pagePath))} === location.pathname.split('/').pop();
    const look = () => {
        see();
        if (!window.firstPaint)
            requestAnimationFrame(look);
    };
    const see = () => {
        const canvas = document.getElementById('screen')?.firstElementChild?.shadowRoot?.querySelector('canvas');
        const context = canvas?.getContext('2d');
        if (context && canvas.width > 0) {
            const area = (x, y, width, height) => context.getImageData(x * devicePixelRatio, y * devicePixelRatio,
                                                                       width * devicePixelRatio, height * devicePixelRatio).data;
            const title = area(13, 15, 480, 24), list = area(100, 480, 1, 1);
            let blue = false;
            for (let i = 0; i < title.length && !blue; i += 4)
                blue = title[i] === 0 && title[i + 1] === 0 && title[i + 2] === 255;
            const painted = complete ? blue && list[0] === 255 && list[3] === 255 : title[3] > 0;
            if (painted)
                window.firstPaint = performance.now();
        }
    };
    requestAnimationFrame(look);
})();`;

// The resident memory of the browser's renderer processes, which hold the page: the only browser
// this process namespace sees is the one started here.
function rendererMemory() {
    let total = 0;
    for (const pid of readdirSync('/proc').filter(name => /^\d+$/.test(name))) {
        try {
            if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer'))
                continue;
            total += Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) * 1024;
        } catch {
            // a process that has just ended
        }
    }
    return total;
}

// A copy of the page with `script` run before its own scripts.
function withScript(path, script) {
    const folder = mkdtempSync(join(tmpdir(), 'kalmirode-bench-'));
    writeFileSync(join(folder, basename(path)), readFileSync(path, 'utf8').replace('<head>', `<head><script>${script}</script>`));
    return join(folder, basename(path));
}

async function startUp(original) {
    const path = withScript(original, watchFirstPaint);
    const site = await serve(dirname(path));
    const times = [], memory = [], phases = [];
    try {
        for (let round = 0; round < rounds; ++round) {
            const browser = await launch('chromium', { width: 1024, height: 768 });
            try {
                await browser.open(`${site.url}${basename(path)}`);
                times.push(await browser.waitFor(() => window.firstPaint, { timeout: 60000 }));
                phases.push(await browser.evaluate(() => {
                    const navigation = performance.getEntriesByType('navigation')[0];
                    return [navigation.responseEnd, navigation.domContentLoadedEventEnd];
                }));
                await new Promise(resolve => setTimeout(resolve, 2000));
                memory.push(rendererMemory());
            } finally {
                await browser.close();
            }
        }
    } finally {
        await site.close();
    }
    const bytes = readFileSync(original);
    return { raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, paint: median(times), memory: median(memory),
             received: median(phases.map(p => p[0])), parsed: median(phases.map(p => p[1])) };
}

async function metric(browser, name) {
    const { metrics } = await browser.cdp.send('Performance.getMetrics');
    return metrics.find(m => m.name === name).value;
}

// The endless wish on a clock fifty times as fast, sampled as it goes: the main thread's busy time
// between two samples, divided among the lines written between them.
async function lineCosts(path) {
    const fast = withScript(path, `(() => {
    const speed = 50, realNow = performance.now.bind(performance), start = realNow(), realTimeout = setTimeout;
    performance.now = () => start + (realNow() - start) * speed;
    window.setTimeout = (callback, ms, ...rest) => realTimeout(callback, (ms || 0) / speed, ...rest);
})();`);
    const site = await serve(dirname(fast));
    const browser = await launch('chromium', { width: 1024, height: 768 });
    try {
        await browser.cdp.send('Performance.enable');
        await browser.open(`${site.url}kalmirode.html`);
        await browser.waitFor(() => document.querySelectorAll('.kalmirode-mirror button').length === 3, { timeout: 60000 });
        const count = () => browser.evaluate(() => {
            const lines = document.querySelectorAll('.kalmirode-mirror li');
            return [lines.length, lines[lines.length - 1]?.textContent.startsWith('Der Stapelspeicher') ?? false];
        });
        const button = await browser.evaluate(() => {
            const box = document.querySelector('.kalmirode-mirror button[aria-label="Wunsch 1"]').getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2];
        });
        await browser.click(...button);
        const samples = [];
        for (;;) {
            const [lines, full] = await count();
            samples.push({ lines, busy: await metric(browser, 'TaskDuration') });
            if (full)
                break;
            await new Promise(resolve => setTimeout(resolve, 250));
        }
        const deepest = samples.at(-1).lines - 2;
        const costAt = depth => {
            const from = samples.findIndex(s => s.lines >= depth);
            const to = Math.min(from + 4, samples.length - 1);
            const lines = samples[to].lines - samples[from].lines;
            return lines > 0 ? ((samples[to].busy - samples[from].busy) * 1000) / lines : NaN;
        };
        return { deepest, at10: costAt(10), at1000: costAt(1000), atDeepest: costAt(deepest - 60) };
    } finally {
        await browser.close();
        await site.close();
    }
}

// The endless wish at its own pace: how much of a core the page's main thread keeps busy.
async function waiting(path) {
    const site = await serve(dirname(path));
    const browser = await launch('chromium', { width: 1024, height: 768 });
    try {
        await browser.cdp.send('Performance.enable');
        await browser.open(`${site.url}${basename(path)}`);
        await browser.waitFor(() => document.querySelectorAll('.kalmirode-mirror button').length === 3, { timeout: 60000 });
        const button = await browser.evaluate(() => {
            const box = document.querySelector('.kalmirode-mirror button[aria-label="Wunsch 1"]').getBoundingClientRect();
            return [box.x + box.width / 2, box.y + box.height / 2];
        });
        await browser.click(...button);
        await new Promise(resolve => setTimeout(resolve, 2000));
        const busy = await metric(browser, 'TaskDuration'), began = performance.now();
        await new Promise(resolve => setTimeout(resolve, 10000));
        return (await metric(browser, 'TaskDuration') - busy) / ((performance.now() - began) / 1000);
    } finally {
        await browser.close();
        await site.close();
    }
}

const page = await startUp(pagePath);
const floor = await startUp(floorPath);
const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
console.log(`Medians of ${rounds} starts each, headless Chromium:`);
console.log(`| | page | floor | page ÷ floor |\n|---|---|---|---|`);
console.log(`| download, raw | ${kib(page.raw)} | ${kib(floor.raw)} | ${ratio(page.raw, floor.raw)} |`);
console.log(`| download, gzip -9 | ${kib(page.gzip)} | ${kib(floor.gzip)} | ${ratio(page.gzip, floor.gzip)} |`);
console.log(`| opening to first complete paint | ${page.paint.toFixed(0)} ms | ${floor.paint.toFixed(0)} ms | ${ratio(page.paint, floor.paint)} |`);
console.log(`| renderer memory, 2 s after | ${kib(page.memory)} | ${kib(floor.memory)} | ${ratio(page.memory, floor.memory)} |`);
for (const [name, run] of [['page', page], ['floor', floor]])
    console.log(`${name}: all bytes received after ${run.received.toFixed(0)} ms, the page and its scripts read after `
                + `${run.parsed.toFixed(0)} ms, the program compiled, started and its window painted after ${run.paint.toFixed(0)} ms`);
const lines = await lineCosts(pagePath);
console.log(`\nThe endless wish to the full stack: ${lines.deepest} levels. Main thread busy per line:`);
console.log(`depth 10: ${lines.at10.toFixed(2)} ms, depth 1,000: ${lines.at1000.toFixed(2)} ms, depth ${lines.deepest - 60}: ${lines.atDeepest.toFixed(2)} ms`);
const share = await waiting(pagePath);
console.log(`\nWhile the endless wish waits at its own pace: the main thread busy ${(share * 100).toFixed(2)} % of the time`);
