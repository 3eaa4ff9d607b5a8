// What a screen reader finds in the page, read from Chromium's own accessibility tree: the
// controls with their German names and descriptions, the list and its lines as they come, the
// announcements in a live region, with nothing to press first. And what a browser that cannot run
// the page shows instead of an empty page.
import assert from 'node:assert/strict';
import { basename, dirname, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launch } from './browsers.mjs';
import { Lesson, texts } from './lesson.mjs';
import { serve } from './server.mjs';

const page = resolve(process.env.KALMIRODE_PAGE ?? new URL('../../dist/web/kalmirode.html', import.meta.url).pathname);

// The tree's nodes that a screen reader meets, with the text of what they hold.
async function tree(browser) {
    const { nodes } = await browser.cdp.send('Accessibility.getFullAXTree');
    const byId = new Map(nodes.map(node => [node.nodeId, node]));
    const property = (node, name) => node.properties?.find(p => p.name === name)?.value.value;
    const text = node => node.role?.value === 'StaticText' ? node.name?.value ?? ''
        : (node.childIds ?? []).map(id => byId.get(id)).filter(Boolean).map(text).join('');
    return nodes.filter(node => !node.ignored).map(node => ({
        role: node.role?.value, name: node.name?.value ?? '', description: node.description?.value ?? '',
        live: property(node, 'live'), text: text(node),
    }));
}

describe('chromium: heard by a screen reader', () => {
    let browser, site, lesson;
    before(async () => {
        site = await serve(dirname(page));
        browser = await launch('chromium', { width: 1024, height: 768 });
        lesson = new Lesson(browser, `${site.url}${basename(page)}`);
    });
    after(async () => {
        await browser?.close();
        await site?.close();
    });

    test('the controls, with their names and descriptions', async () => {
        await lesson.open();
        const nodes = await tree(browser);
        const find = (role, name) => nodes.find(node => node.role === role && node.name === name);
        assert.ok(find('heading', 'Die Kalmirode - Beispiele für rekursive Prozeduren'));
        assert.equal(find('button', 'Wunsch 1')?.description,
                     'Startet eine Rekursion ohne Abbruchbedingung: nach jeder Pause eine neue Zeile, ohne Ende.');
        assert.equal(find('button', 'Wunsch 2')?.description,
                     'Startet eine Rekursion über das Alter, die endet: eine Zeile für jedes Jahr, zuletzt der letzte Wunsch, danach kehren alle Aufrufe zurück.');
        assert.equal(find('button', 'Close (Schließen)')?.description,
                     'Schließt das Fenster; das Programm endet, sobald kein Wunsch mehr läuft.');
        assert.equal(find('textbox', 'Märchen von der Wunschfee')?.description,
                     'Die Geschichte, nach der die beiden Wünsche gebaut sind. Nur zum Lesen.');
        assert.equal(find('textbox', 'Hilfe bei Problemen')?.description,
                     'Wie man ein Programm beendet, das nicht von selbst endet. Hier darf man schreiben.');
        const [, used] = find('list', 'Ausgabe der Wünsche')?.description
            .match(/^Noch keine Zeilen\. Aktive Aufrufe: Wunsch1 0, Wunsch2 0 – Stapel (\d+,\d) KiB von 1 MiB belegt$/) ?? [];
        // Qt's own calls, as it handles the browser's events, use a little of the browser's stack,
        // and how much the reading shows depends on how far the browser has compiled its probe
        // yet, which a busy machine delays: at rest it stays below the quarter the guard keeps
        // free, so a wish has room.
        assert.ok(parseFloat(used.replace(',', '.')) < 256, `at rest, a wish has room (${used} KiB in use)`);
        assert.equal(nodes.filter(node => node.role === 'button').length, 3, 'no other button, such as one to switch accessibility on');
    });

    test('the lines as they come, the call depth and the announcements', async () => {
        await lesson.open();
        await browser.evaluate(() => { document.querySelector('.kalmirode-mirror button[aria-label="Wunsch 2"]').click(); });
        await lesson.waitForLines(3);
        let nodes = await tree(browser);
        const status = nodes.find(node => node.role === 'status');
        assert.equal(status?.live, 'polite');
        const items = nodes.filter(node => node.role === 'listitem').map(node => node.text);
        assert.deepEqual(items.slice(0, 3), [texts.opening, texts.step(18), texts.step(19)]);
        assert.match(nodes.find(node => node.role === 'list').description, /^Aktive Aufrufe: Wunsch1 0, Wunsch2 \d+ – Stapel [\d,]+ KiB von 1 MiB belegt$/);
        assert.equal(status.text, 'Lauf 1 beginnt.', 'the run begins, said');
        await lesson.waitForLines(74);
        nodes = await tree(browser);
        assert.equal(nodes.find(node => node.role === 'status').text, 'Lauf 1 ist beendet: 73 Aufrufe sind zurückgekehrt.');
    });
});

describe('a browser that cannot run the page', () => {
    let site;
    before(async () => { site = await serve(dirname(page)); });
    after(async () => { await site?.close(); });

    test('without WebAssembly it says so, in German', async () => {
        const browser = await launch('chromium', { noWasm: true });
        try {
            await browser.open(`${site.url}${basename(page)}`);
            const message = await browser.waitFor(() => !document.getElementById('screen').hidden ? null
                                                         : document.getElementById('message').textContent);
            assert.equal(message, 'Dieser Browser kann Kalmirode nicht ausführen: ihm fehlt WebAssembly. '
                                  + 'Kalmirode läuft in jedem aktuellen Browser, zum Beispiel in Chromium, Firefox, Safari oder Edge.');
        } finally {
            await browser.close();
        }
    });

    test('with scripts off it says so, in German', async () => {
        const browser = await launch('chromium');
        try {
            await browser.cdp.send('Emulation.setScriptExecutionDisabled', { value: true });
            await browser.open(`${site.url}${basename(page)}`);
            const text = await browser.cdp.send('Runtime.evaluate', { expression: 'document.body.innerText' }).catch(() => null);
            const { nodes } = await browser.cdp.send('Accessibility.getFullAXTree');
            const said = nodes.map(node => node.name?.value ?? '').join(' ');
            assert.match(said, /Kalmirode braucht JavaScript\. Bitte schalten Sie JavaScript in diesem Browser ein/, String(text));
        } finally {
            await browser.close();
        }
    });
});
