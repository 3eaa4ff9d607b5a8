// What a pupil does with the page and meets in it, in one browser: the page is opened anew for each
// case, the controls are found where the window's form puts them, the pointer, touch and keys go
// through the browser's own input, and the lines are read from the page's mirror of the list, as a
// screen reader reads them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

// The form's geometry, read from the form itself.
export const form = (() => {
    const ui = readFileSync(new URL('../../ui/fwunsch.ui', import.meta.url), 'utf8');
    const controls = {};
    for (const [, name, body] of ui.matchAll(/<widget class="[^"]+" name="([^"]+)">([\s\S]*?)<\/rect>/g)) {
        const number = tag => Number(body.match(new RegExp(`<${tag}>(\\d+)</${tag}>`))[1]);
        controls[name] = { x: number('x'), y: number('y'), width: number('width'), height: number('height') };
    }
    return controls;
})();

export const texts = {
    opening: 'Mein Wunsch ist, dass ...',
    step: age => `(${age}) der Wunsch in Erfüllung geht, dass ...`,
    closing: ' ich das Himmelsreich erwerbe.',
    endless: ' der Wunsch in Erfüllung geht, dass ...',
};

export class Lesson {
    constructor(browser, url) {
        this.browser = browser;
        this.url = url;
    }

    async open(url = this.url) {
        await this.browser.open(url);
        await this.ready();
    }

    // As a pupil reloads: the page, not the test, asks for itself again.
    async reload() {
        await this.browser.evaluate(() => { window.beforeReload = true; setTimeout(() => location.reload()); });
        await this.browser.waitFor(() => !window.beforeReload, { timeout: 60000 });
        await this.ready();
    }

    async ready() {
        await this.browser.waitFor(() => document.querySelectorAll('.kalmirode-mirror button').length === 3,
                                   { timeout: 60000 });
        this.screen = await this.browser.evaluate(() => {
            const box = document.getElementById('screen').getBoundingClientRect();
            return { x: box.x, y: box.y, width: box.width, height: box.height };
        });
        // Each line's arrival, on the page's clock as the program appends it, and the browser task
        // it came in: microtasks run only once a task has left the program.
        await this.browser.evaluate(() => {
            window.lineTimes = [];
            let batch = 0, counted = false;
            const list = document.querySelector('.kalmirode-mirror ul');
            const append = list.appendChild.bind(list);
            list.appendChild = line => {
                if (!counted) {
                    counted = true;
                    queueMicrotask(() => { counted = false; ++batch; });
                }
                window.lineTimes.push({ at: performance.now(), batch });
                return append(line);
            };
        });
    }

    // The middle of a control of the form, in the page's coordinates.
    at(name, dx = 0, dy = 0) {
        const control = form[name];
        return [this.screen.x + control.x + (dx || control.width / 2), this.screen.y + control.y + (dy || control.height / 2)];
    }

    click(name) { return this.browser.click(...this.at(name)); }
    tap(name) { return this.browser.tap(...this.at(name)); }

    lines() {
        return this.browser.evaluate(() => [...document.querySelectorAll('.kalmirode-mirror li')].map(line => line.textContent));
    }
    lineTimes() { return this.browser.evaluate(() => window.lineTimes); }
    heard() { return this.browser.evaluate(() => document.querySelector('.kalmirode-mirror [role=status]').textContent); }
    ended() {
        return this.browser.evaluate(() => document.getElementById('news').hidden ? null
                                           : document.getElementById('message').textContent);
    }

    async waitForLines(count, timeout = 60000) {
        await this.browser.waitFor(`() => document.querySelectorAll('.kalmirode-mirror li').length >= ${count}`,
                                   { timeout });
        return this.lines();
    }
}

// One whole bounded run as it stands in the list, from its opening line.
export function assertWholeRun(lines, from) {
    assert.equal(lines[from], texts.opening, `a run begins at line ${from}`);
    for (let age = 18; age < 90; ++age)
        assert.equal(lines[from + 1 + age - 18], texts.step(age));
    assert.equal(lines[from + 73], texts.closing);
}
