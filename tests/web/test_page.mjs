// The page in each browser (KALMIRODE_BROWSERS, all three by default), as a pupil meets it:
// the window, the lesson by mouse, touch and keys, the tooltip, closing, the stack's end and a
// page that stays alive while a wish waits. The page is dist/web/kalmirode.html, or KALMIRODE_PAGE.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { launch } from './browsers.mjs';
import { Lesson, assertWholeRun, form, texts } from './lesson.mjs';
import { decodePng } from './png.mjs';
import { serve } from './server.mjs';

const page = resolve(process.env.KALMIRODE_PAGE ?? new URL('../../dist/web/kalmirode.html', import.meta.url).pathname);
const engines = (process.env.KALMIRODE_BROWSERS ?? 'chromium,firefox,webkitgtk').split(',');

// The same page on a clock fifty times as fast, for the endless wish's whole way to the full
// stack: the browser's timers and clocks are sped up before the page's own scripts run.
const fastFolder = mkdtempSync(join(tmpdir(), 'kalmirode-fast-'));
writeFileSync(join(fastFolder, 'kalmirode.html'), readFileSync(page, 'utf8').replace('<head>', `<head><script>
(() => {
    const speed = 50, realNow = performance.now.bind(performance), start = realNow(), realTimeout = setTimeout;
    performance.now = () => start + (realNow() - start) * speed;
    window.setTimeout = (callback, ms, ...rest) => realTimeout(callback, (ms || 0) / speed, ...rest);
})();
</script>`));

const wayOut = 'Das Programm bleibt offen, denn Wunsch 1 endet nie. '
    + 'Beenden kann man es, indem man den Tab schließt oder die Seite neu lädt.';

for (const engine of engines) {
    describe(engine, () => {
        let browser, site, fast, lesson;
        before(async () => {
            site = await serve(dirname(page));
            fast = await serve(fastFolder);
            browser = await launch(engine, { width: 1024, height: 768 });
            lesson = new Lesson(browser, `${site.url}${basename(page)}`);
        });
        after(async () => {
            await browser?.close();
            await site?.close();
            await fast?.close();
        });
        // Nothing a pupil does may end in an error: not in the console, not as the page's news.
        let seen = 0;
        beforeEach(async () => { seen = (await browser.consoleMessages()).length; });
        afterEach(async () => {
            const messages = await browser.consoleMessages();
            const errors = messages.slice(engine === 'webkitgtk' ? 0 : seen)
                .filter(message => message.type === 'error' || message.type === 'pageerror');
            assert.deepEqual(errors, [], 'no error in the console');
            assert.doesNotMatch(await lesson.ended() ?? '', /Fehler/);
        });

        test('the window: its size, title, controls in their places, and its pixels', async () => {
            await lesson.open();
            assert.deepEqual([lesson.screen.width, lesson.screen.height], [form.fwunsch.width, form.fwunsch.height]);
            assert.equal(await browser.evaluate(() => document.title), 'Kalmirode');
            // The mirror of each control lies over it, so it tells where the control is.
            const placed = await browser.evaluate(() => {
                const screen = document.getElementById('screen').getBoundingClientRect();
                return Object.fromEntries([...document.querySelectorAll('.kalmirode-mirror > [aria-label]')].map(element => {
                    const box = element.getBoundingClientRect();
                    return [element.getAttribute('aria-label'), [box.x - screen.x, box.y - screen.y, box.width, box.height]];
                }));
            });
            const box = name => [form[name].x, form[name].y, form[name].width, form[name].height];
            assert.deepEqual(placed['Wunsch 1'], box('bwunsch1'));
            assert.deepEqual(placed['Wunsch 2'], box('bwunsch2'));
            assert.deepEqual(placed['Ausgabe der Wünsche'], box('lbwunsch'));
            assert.deepEqual(placed['Märchen von der Wunschfee'], box('Memo1'));
            assert.deepEqual(placed['Hilfe bei Problemen'], box('Memo2'));
            assert.deepEqual(placed['Close (Schließen)'], box('BitBtn1'));
            // The title sizes itself to its caption: in Arial's metric twin, which comes with the
            // page, as wide as the form has it, give or take a pixel of rounding.
            const title = await browser.evaluate(() => {
                const screen = document.getElementById('screen').getBoundingClientRect();
                const box = document.querySelector('.kalmirode-mirror h1').getBoundingClientRect();
                return [box.x - screen.x, box.y - screen.y, box.width, box.height];
            });
            assert.deepEqual(title.slice(0, 2), [form.Label1.x, form.Label1.y]);
            assert.ok(Math.abs(title[2] - form.Label1.width) <= 2 && Math.abs(title[3] - form.Label1.height) <= 2,
                      `the title is ${title[2]} × ${title[3]} pixels`);
            const picture = decodePng(await browser.screenshot());
            const pixel = (x, y) => picture.pixel(Math.round(lesson.screen.x + x), Math.round(lesson.screen.y + y));
            let blue = 0, top = Infinity, bottom = -Infinity;
            for (let x = form.Label1.x; x < form.Label1.x + form.Label1.width; ++x)
                for (let y = form.Label1.y; y < form.Label1.y + form.Label1.height; ++y) {
                    const [r, g, b] = pixel(x, y);
                    if (r === 0 && g === 0 && b === 255) {
                        ++blue;
                        top = Math.min(top, y);
                        bottom = Math.max(bottom, y);
                    }
                }
            assert.ok(blue > 500, `the title is written in pure blue (${blue} pixels)`);
            // Arial at 21 pixels: capitals and descenders span about 19 pixels.
            assert.ok(bottom - top + 1 >= 15 && bottom - top + 1 <= 22, `the title's letters are ${bottom - top + 1} pixels high`);
            assert.deepEqual(pixel(form.lbwunsch.x + 100, form.lbwunsch.y + 100).slice(0, 3), [255, 255, 255], 'the list is empty and white');
            // The tale and the help text are whole: a field whose text does not fit shows a scroll
            // bar at its right edge, and there both are white from top to bottom.
            for (const name of ['Memo1', 'Memo2']) {
                const field = form[name];
                for (let y = field.y + 4; y < field.y + field.height - 4; ++y)
                    assert.deepEqual(pixel(field.x + field.width - 8, y).slice(0, 3), [255, 255, 255], `${name} has no scroll bar (at ${y})`);
            }
        });

        test('opened straight from disk, the page runs the lesson', async () => {
            await lesson.open(`file://${page}`);
            await lesson.click('bwunsch2');
            assert.deepEqual((await lesson.waitForLines(3)).slice(0, 3), [texts.opening, texts.step(18), texts.step(19)]);
        });

        test('Wunsch 2 by mouse writes its 74 lines at their pace', async () => {
            await lesson.open();
            await lesson.click('bwunsch2');
            const lines = await lesson.waitForLines(74);
            assertWholeRun(lines, 0);
            const times = await lesson.lineTimes();
            assert.equal(times[0].batch, times[1].batch, 'the opening line and the one for 18 come at once');
            for (let line = 2; line < 74; ++line)
                assert.ok(times[line].at - times[line - 1].at > 100, `a pause of more than 100 ms before line ${line}`);
            assert.equal(await lesson.heard(), 'Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.');
        });

        test('a click during a pause nests one whole run of 74 lines', async () => {
            await lesson.open();
            await lesson.click('bwunsch2');
            await lesson.waitForLines(12);
            await lesson.click('bwunsch2');
            const lines = await lesson.waitForLines(148);
            assert.equal(lines.length, 148);
            const inner = lines.indexOf(texts.opening, 1);
            assertWholeRun(lines, inner);
            const outerAge = Number(lines[inner - 1].match(/^\((\d+)\)/)[1]);
            assert.equal(lines[inner + 74], texts.step(outerAge + 1), 'the outer run goes on after the inner one');
            assert.equal(lines.at(-1), texts.closing);
        });

        test('Wunsch 1 writes a line every half second, and Wunsch 2 inside it its whole run', async () => {
            await lesson.open();
            await lesson.click('bwunsch1');
            let lines = await lesson.waitForLines(4);
            assert.deepEqual(lines.slice(0, 4), [texts.opening, texts.endless, texts.endless, texts.endless]);
            await lesson.click('bwunsch2');
            lines = await lesson.waitForLines(lines.length + 75);
            const inner = lines.indexOf(texts.opening, 1);
            assertWholeRun(lines, inner);
            assert.equal(lines[inner + 74], texts.endless, 'the endless wish goes on');
            const times = await lesson.lineTimes();
            assert.equal(times[inner + 74].batch, times[inner + 73].batch, 'right after the run, without another pause');
            for (let line = 2; line < inner; ++line)
                assert.ok(times[line].at - times[line - 1].at > 500, `a pause of more than 500 ms before line ${line}`);
        });

        test('a second Wunsch 1 starts inside the first', async () => {
            await lesson.open();
            await lesson.click('bwunsch1');
            await lesson.waitForLines(3);
            await lesson.click('bwunsch1');
            await browser.waitFor(`() => [...document.querySelectorAll('.kalmirode-mirror li')].filter(line => line.textContent === ${JSON.stringify(texts.opening)}).length === 2`);
            assert.match(await lesson.heard(), /^Lauf 2 beginnt in einer Pause von Lauf 1/);
            const before = (await lesson.lines()).length;
            const lines = await lesson.waitForLines(before + 2);
            assert.deepEqual(lines.slice(before), [texts.endless, texts.endless]);
        });

        test('by touch, Wunsch 2 writes its 74 lines', { skip: engine === 'webkitgtk' && 'WebKitGTK\'s WebDriver turns touch into mouse input' }, async () => {
            await lesson.open();
            await lesson.tap('bwunsch2');
            assertWholeRun(await lesson.waitForLines(74), 0);
        });

        test('by keys: the Tab round from the tale to Wunsch 2, Space, and Alt+C to close', async () => {
            await lesson.open();
            await lesson.click('Memo1');
            await browser.keys('Tab', 'Tab', 'Space');
            assertWholeRun(await lesson.waitForLines(74), 0);
            await browser.keys('Space');
            assertWholeRun(await lesson.waitForLines(148), 74);
            await browser.keys('Alt+C');
            await browser.waitFor(() => !document.getElementById('news').hidden);
            assert.equal(await lesson.ended(), 'Kalmirode ist beendet.');
        });

        test('the help text takes typing, umlauts and ß included', async () => {
            await lesson.open();
            await browser.click(...lesson.at('Memo2', form.Memo2.width - 10, form.Memo2.height - 10));
            await browser.type(' Grüße aus Köln, Straße');
            await browser.waitFor(() => document.querySelector('.kalmirode-mirror textarea:not([readonly])').value.endsWith(' Grüße aus Köln, Straße'));
        });

        test('the pointer resting on a line shows its tooltip, below the line', async () => {
            await lesson.open();
            await lesson.click('bwunsch2');
            await lesson.waitForLines(20);
            const [x, y] = lesson.at('lbwunsch', 60, 8 + 18 * 5);
            await browser.move(x, y);
            await browser.move(x + 1, y);
            // A tooltip is a window of its own, which Qt puts beside the window's in the page.
            const tip = await browser.waitFor(() => {
                const windows = [...document.getElementById('screen').firstElementChild.shadowRoot.querySelectorAll('.qt-window')];
                const box = windows.length > 1 && windows.at(-1).getBoundingClientRect();
                return box && box.width > 0 && { x: box.x, y: box.y, width: box.width, height: box.height };
            }, { timeout: 10000 });
            assert.ok(tip.y > y && tip.y < y + 40, `below the pointer, within two lines (${JSON.stringify(tip)} for ${y})`);
            assert.ok(tip.x >= 0 && tip.x + tip.width <= 1024 && tip.y + tip.height <= 768, 'inside the page');
        });

        test('what the page is given changes nothing: parameters, a fragment, a reload during a run', async () => {
            await lesson.open(`${lesson.url}?Wunsch=1&Alter=5&lang=en#bwunsch1`);
            assert.deepEqual(await lesson.lines(), []);
            await lesson.click('bwunsch2');
            await lesson.waitForLines(10);
            await lesson.reload();
            assert.deepEqual(await lesson.lines(), [], 'a reload starts afresh');
            await lesson.click('bwunsch2');
            const lines = await lesson.waitForLines(74);
            assert.equal(lines.length, 74);
            assertWholeRun(lines, 0);
        });

        test('closing: at once at rest, after a bounded run, never during the endless wish', async () => {
            await lesson.open();
            await lesson.click('BitBtn1');
            await browser.waitFor(() => !document.getElementById('news').hidden);
            assert.equal(await lesson.ended(), 'Kalmirode ist beendet.');
            assert.equal(await browser.evaluate(() => document.getElementById('again').hidden), false, 'it offers to start again');

            await lesson.open();
            await lesson.click('bwunsch2');
            await lesson.waitForLines(10);
            await lesson.click('BitBtn1');
            assert.equal(await lesson.heard(), 'Das Programm endet, sobald Lauf 1 beendet ist.');
            await browser.waitFor(() => !document.getElementById('news').hidden, { timeout: 30000 });
            const lines = await lesson.lines();
            assert.equal(lines.length, 74, 'the run wrote all its lines before the end');

            await lesson.open();
            await lesson.click('bwunsch1');
            await lesson.waitForLines(2);
            await lesson.click('BitBtn1');
            assert.equal(await lesson.heard(), wayOut);
            const count = (await lesson.lines()).length;
            await lesson.waitForLines(count + 3);
            assert.equal(await lesson.ended(), null, 'the page stays');
        });

        test('the page keeps painting while a wish waits', async () => {
            await lesson.open();
            await lesson.click('bwunsch1');
            await lesson.waitForLines(2);
            const frames = await browser.framesPerSecond(1000);
            console.log(`${engine}: ${frames.toFixed(1)} frames a second during the endless wish`);
            assert.ok(frames >= 1, `frames drawn during the pauses (${frames} a second)`);
        });

        test('the endless wish ends cleanly before the browser\'s stack is full', async () => {
            await lesson.open(`${fast.url}kalmirode.html`);
            await lesson.click('bwunsch1');
            await browser.waitFor(() => [...document.querySelectorAll('.kalmirode-mirror li')].at(-1)?.textContent.startsWith('Der Stapelspeicher ist voll'),
                                  { timeout: 600000, interval: 500 });
            const lines = await lesson.lines();
            const levels = lines.length - 2;
            console.log(`${engine}: the stack was full after ${levels} levels, ${(levels / 2 / 60).toFixed(0)} minutes at two lines a second`);
            assert.match(lines.at(-1), /^Der Stapelspeicher ist voll: nach [\d.]+ Aufrufen bricht die Rekursion ab\.$/);
            // Every call has returned: a new run starts and ends.
            await lesson.click('bwunsch2');
            assertWholeRun(await lesson.waitForLines(lines.length + 74), lines.length);
        });
    });
}
