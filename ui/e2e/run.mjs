// Browser tests of the dashboard: Chromium against ui/dist, the test transport for the agent and
// the real reference backend. Prints one line per check and a pass/fail summary; exits 1 on failure.

import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";
import { assertAccessible } from "./axe.mjs";
import { startBackend } from "./backend.mjs";
import { assertFrenchNotTranslated, canned, EVIL, launchBrowser, runEach, scanReport, serveDist, testTransport, UI_DIR } from "./harness.mjs";

const SHOTS = resolve(UI_DIR, "..", "test-output", "ui");
mkdirSync(SHOTS, { recursive: true });

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let backend, site, browser;

async function openApp({ scriptMs = 2500, scanMs = 2000, baseUrl = null } = {}) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    await page.addInitScript(testTransport, {
        config: {
            baseUrl: baseUrl ?? backend.baseUrl,
            accessKey: backend.key,
            platform: "linux",
            agentVersion: "2.0.0",
            releaseBaseUrl: backend.baseUrl + "/releases/",
        },
        ...canned,
        report: scanReport,
        scriptMs,
        scanMs,
    });
    await page.goto(site.url);
    await page.locator(".app-container").waitFor();
    page.errors = errors;
    return page;
}

const nav = (page, label) => page.locator(".nav-btn", { hasText: label }).click();
// Every state the tests show is also checked for accessibility before its screenshot.
const shot = async (page, name) => {
    await assertAccessible(page, name);
    await page.screenshot({ path: join(SHOTS, name + ".png"), animations: "disabled" });
};
const e2e = (page) => page.evaluate(() => window.__e2e);
const pwned = (page) => page.evaluate(() => window.__pwned === 1);

test("dashboard shows the agent's data and every page is reached from the sidebar", async () => {
    const page = await openApp();
    await page.locator(".score-value", { hasText: "55" }).waitFor();
    assert.equal(await page.locator(".status-line").textContent(), "● Attention");
    assert.deepEqual(await page.locator(".metric-value").allTextContents(), ["23.5%", "86.0%", "92.0%", "32.2%"]);
    assert.deepEqual(await page.locator(".metric-label").allTextContents(), ["Processeur", "Memoire RAM", "Disque /", "Disque /data"]);
    await shot(page, "dashboard");
    const pages = [
        ["Boîte à Outils", "Boite a Outils", "tools"],
        ["Rapport Sécurité", "Rapport de Securite", "scan"],
        ["Assistant IA", "Assistant IA", "chat"],
        ["Paramètres", "Parametres", "settings"],
        ["Tableau de bord", "Tableau de bord", null],
    ];
    for (const [label, title, name] of pages) {
        await nav(page, label);
        await page.locator("h1", { hasText: title }).waitFor();
        assert.match(await page.locator(".nav-btn.active").textContent(), new RegExp(label));
        if (name) await shot(page, name);
    }
    assert.equal(await page.locator(".setting-value").count(), 0);
    await nav(page, "Paramètres");
    const values = await page.locator(".setting-value").evaluateAll((els) => els.map((e) => e.value));
    assert.deepEqual(values, ["poste-accueil", "Linux 12 (6)", "corv_0f8fad5b-d9cb-4..."]);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("catalogue loaded from the backend, filtered, hostile script name shown as text", async () => {
    const page = await openApp();
    await nav(page, "Boîte à Outils");
    await page.locator(".tool-card").first().waitFor();
    const all = await page.locator(".tool-card").count();
    assert.ok(all >= 4, `catalogue has ${all} cards`);
    const evilCard = page.locator(".tool-card", { hasText: EVIL });
    assert.equal(await evilCard.count(), 1, "hostile script listed with its name as text");
    assert.equal(await page.locator(".tool-card img").count(), 0);
    await page.locator(".category-btn", { hasText: "Connexion" }).click();
    const cats = await page.locator(".tool-category").allTextContents();
    assert.ok(cats.length > 0 && cats.length < all);
    assert.ok(cats.every((c) => c === "Connexion"), cats.join(","));
    await shot(page, "tools-filtered");
    await page.locator(".category-btn", { hasText: "Tous" }).click();
    assert.equal(await page.locator(".tool-card").count(), all);
    await evilCard.locator("button").click();
    await page.locator(".result-toast.success").waitFor({ timeout: 10000 });
    assert.equal(await pwned(page), false, "no script ran from the name");
    await page.close();
});

test("a script run shows the overlay, then the OK toast and a notification", async () => {
    // The script ends when the test says so: the checks of the overlay take what time they take.
    const page = await openApp({ scriptMs: "manual" });
    await nav(page, "Boîte à Outils");
    const card = page.locator(".tool-card").first();
    const name = await card.locator(".tool-name").textContent();
    await card.locator("button", { hasText: "Lancer" }).click();
    await page.locator(".script-loader-overlay").waitFor();
    assert.equal(await page.locator(".loader-title").textContent(), name);
    await page.locator(".loader-percent", { hasText: "30%" }).waitFor();
    await shot(page, "script-overlay");
    await page.evaluate(() => window.__e2e.finishScript());
    await page.locator(".result-toast.success").waitFor({ timeout: 10000 });
    assert.equal(await page.locator(".result-toast").textContent(), `OK ${name} termine !`);
    assert.equal(await page.locator(".script-loader-overlay").count(), 0);
    const { notifications, calls } = await e2e(page);
    assert.deepEqual(notifications, [{ title: "Corvane Tessaly", body: `${name} termine` }]);
    const run = calls.find((c) => c.cmd === "run_script");
    assert.ok(run.args.code.length > 0 && run.args.language && run.args.scriptId);
    await shot(page, "tools-toast");
    await page.close();
});

// 90 characters, no space: the browser cannot break it by itself.
const LONG_NAME = "Nettoyage_complet_des_fichiers_temporaires_du_profil_utilisateur_et_du_cache_du_navigateur";

test("a 90-character name without spaces stays inside the progress dialog and the toast", async () => {
    const page = await openApp({ scriptMs: "manual" });
    await nav(page, "Boîte à Outils");
    await page.locator(".tool-card", { hasText: LONG_NAME }).locator("button").click();
    const title = page.locator(".loader-title");
    await title.waitFor();
    assert.equal(await title.getAttribute("title"), LONG_NAME, "whole name as the tooltip");
    // Inside the box: no line runs past its edge, nothing is cut off sideways.
    const inside = (sel, box) =>
        page.evaluate(([sel, box]) => {
            const e = document.querySelector(sel);
            const r = e.getBoundingClientRect();
            const b = document.querySelector(box).getBoundingClientRect();
            // A few pixels of glyph overhang at most; a clipped unbroken name is hundreds.
            return e.scrollWidth - e.clientWidth < 8 && r.left >= b.left && r.right <= b.right;
        }, [sel, box]);
    assert.ok(await inside(".loader-title", ".script-loader-modal"), "the name runs out of the dialog");
    // The overlay's accessibility is checked in the test above: a plain picture here.
    await page.screenshot({ path: join(SHOTS, "script-overlay-long-name.png"), animations: "disabled" });
    await page.evaluate(() => window.__e2e.finishScript());
    await page.locator(".result-toast.success").waitFor({ timeout: 10000 });
    assert.equal(await page.locator(".result-toast").textContent(), `OK ${LONG_NAME} termine !`);
    assert.ok(await inside(".result-toast", ".toast-layer"), "the name runs out of the toast");
    await page.close();
});

test("a dashboard repair runs the catalogue script of its key", async () => {
    const page = await openApp({ scriptMs: 600 });
    await page.locator(".action-btn", { hasText: "Reparer Reseau" }).click();
    await page.locator(".script-loader-overlay").waitFor();
    await page.locator(".script-loader-overlay").waitFor({ state: "detached", timeout: 10000 });
    const { calls } = await e2e(page);
    assert.equal(calls.find((c) => c.cmd === "run_script").args.scriptId, "fix_network");
    await page.close();
});

test("a chat question is answered by the assistant with an action button", async () => {
    const page = await openApp({ scriptMs: 500 });
    await nav(page, "Assistant IA");
    await page.locator(".quick-prompt", { hasText: "PC lent" }).click();
    assert.equal(await page.locator(".chat-input").inputValue(), "Mon PC est lent");
    await page.locator(".chat-input").press("Enter");
    await page.locator(".chat-message.assistant").nth(1).waitFor({ timeout: 10000 });
    const action = page.locator(".message-action");
    await action.waitFor();
    assert.match(await action.textContent(), /^Executer \S+/);
    await shot(page, "chat");
    await action.click();
    await page.waitForFunction(() => window.__e2e.calls.some((c) => c.cmd === "run_script"));
    await page.close();
});

test("an assistant answer with markup is shown as text and runs nothing", async () => {
    const page = await openApp();
    await page.route("**/functions/v1/ai-chat", (route) =>
        route.fulfill({
            status: 200,
            contentType: "application/json",
            headers: { "Access-Control-Allow-Origin": "*" },
            body: JSON.stringify({ response: EVIL, action: EVIL }),
        }),
    );
    await nav(page, "Assistant IA");
    await page.locator(".chat-input").fill("Bonjour");
    await page.locator(".chat-send").click();
    const bubble = page.locator(".chat-message.assistant .message-text").nth(1);
    await bubble.waitFor();
    assert.equal(await bubble.textContent(), EVIL);
    assert.equal(await page.locator(".chat-messages img").count(), 0);
    assert.equal(await pwned(page), false);
    await page.close();
});

/**
 * A backend that knows only the original four columns of support_requests, as PostgREST answers
 * a row naming another one (PGRST204). Records every body it was sent.
 */
function oldBackend() {
    const known = new Set(["type", "description", "status", "priority"]);
    const bodies = [];
    const server = createServer((req, res) => {
        const cors = {
            "Access-Control-Allow-Origin": req.headers.origin ?? "*",
            "Access-Control-Allow-Headers": "authorization, apikey, content-type, prefer",
            "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
        };
        if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
        let text = "";
        req.on("data", (c) => (text += c));
        req.on("end", () => {
            if (req.method === "GET") return res.writeHead(200, { ...cors, "Content-Type": "application/json" }).end("[]");
            if (req.url !== "/rest/v1/support_requests") return res.writeHead(404, cors).end();
            const row = JSON.parse(text);
            bodies.push(row);
            const unknown = Object.keys(row).find((k) => !known.has(k));
            if (unknown) {
                return res.writeHead(400, { ...cors, "Content-Type": "application/json" }).end(
                    JSON.stringify({
                        code: "PGRST204",
                        details: null,
                        hint: null,
                        message: `Could not find the '${unknown}' column of 'support_requests' in the schema cache`,
                    }),
                );
            }
            res.writeHead(201, cors).end();
        });
    });
    return new Promise((ok) =>
        server.listen(0, "127.0.0.1", () =>
            ok({
                url: `http://127.0.0.1:${server.address().port}`,
                bodies,
                close: () => new Promise((c) => server.close(c)),
            }),
        ),
    );
}

test("an SOS names its PC and who to call; a backend without those columns still gets it", async () => {
    const old = await oldBackend();
    try {
        const page = await openApp({ baseUrl: old.url });
        await page.locator(".emergency-btn").click();
        await page.locator(".modal select").selectOption("network");
        await page.locator(".modal textarea").fill("Plus d'internet depuis ce matin");
        await page.locator("#urgency-name").fill("Ana Dupont");
        await page.locator("#urgency-phone").fill("06 12 34 56 78");
        await shot(page, "urgency-contact");
        await page.locator(".modal .btn-danger", { hasText: "Envoyer" }).click();
        await page.locator(".modal").waitFor({ state: "detached" });
        const base = { type: "network", description: "Plus d'internet depuis ce matin", status: "pending", priority: "urgent" };
        assert.deepEqual(old.bodies, [
            { ...base, device_token: canned.token, hostname: canned.metrics.hostname, contact_name: "Ana Dupont", contact_phone: "06 12 34 56 78" },
            base,
        ]);
        assert.deepEqual((await e2e(page)).notifications, [{ title: "Demande envoyee", body: "Un expert vous contactera." }]);
        await page.close();
    } finally {
        await old.close();
    }
});

test("the support request is stored in the backend", async () => {
    const page = await openApp();
    const description = `Écran bleu au démarrage ${Date.now()}`;
    await page.locator(".emergency-btn").click();
    await page.locator(".modal select").selectOption("virus");
    await page.locator(".modal textarea").fill(description);
    await shot(page, "urgency");
    await page.locator(".modal .btn-danger", { hasText: "Envoyer" }).click();
    await page.locator(".modal").waitFor({ state: "detached" });
    const stored = backend.supportRequests().filter((r) => r.description === description);
    assert.equal(stored.length, 1, "one stored row");
    assert.equal(stored[0].type, "virus");
    assert.equal(stored[0].priority, "urgent");
    assert.equal(stored[0].status, "pending");
    assert.deepEqual((await e2e(page)).notifications, [{ title: "Demande envoyee", body: "Un expert vous contactera." }]);
    await page.close();
});

test("no newer version: notification; after `releases publish` the update dialog opens the release page", async () => {
    let page = await openApp();
    await nav(page, "Paramètres");
    await page.locator(".update-btn").click();
    await page.waitForFunction(() => window.__e2e.notifications.length === 1);
    assert.deepEqual((await e2e(page)).notifications, [{ title: "Corvane Tessaly", body: "Derniere version !" }]);
    await page.close();

    backend.cli("releases", "publish", "2.1.0", "--notes", "Nouveau tableau de bord\n\nCorrections de securite");
    page = await openApp();
    await nav(page, "Paramètres");
    await page.locator(".update-btn").click();
    await page.locator(".update-modal").waitFor();
    assert.equal(await page.locator(".version-new").textContent(), "v2.1.0");
    assert.deepEqual(await page.locator(".release-notes p").allTextContents(), [
        "Nouveau tableau de bord", "", "Corrections de securite",
    ]);
    await shot(page, "update-modal");
    await page.locator(".update-modal .btn-primary", { hasText: "Télécharger" }).click();
    await page.locator(".update-status", { hasText: "Prêt !" }).waitFor();
    await page.locator(".update-modal").waitFor({ state: "detached" });
    assert.deepEqual((await e2e(page)).opened, [backend.baseUrl + "/releases/v2.1.0"]);
    const res = await fetch(backend.baseUrl + "/releases/v2.1.0");
    assert.equal(res.status, 200, "the release page exists");
    await page.close();
});

test("a scan report is rendered, advised, escalated and exported with its texts escaped", async () => {
    const page = await openApp({ scanMs: 4000 });
    await nav(page, "Rapport Sécurité");
    await shot(page, "scan-empty");
    await page.locator(".scan-start-btn").click();
    await page.locator(".scan-step.current", { hasText: "Ecrans bleus" }).waitFor();
    await shot(page, "scan-running");
    await page.locator(".scan-report").waitFor({ timeout: 15000 });
    assert.equal(await page.locator(".scan-section").count(), 10);
    assert.equal(await page.locator(".ring-value").textContent(), "34");
    assert.deepEqual(await page.locator(".scan-badge").allTextContents(), ["3 critique(s)", "3 attention(s)", "1 info(s)", "3 OK"]);
    assert.deepEqual((await e2e(page)).notifications, [{ title: "Scan termine", body: "Score: 34/100" }]);
    await page.locator(".scan-section").first().click();
    await page.locator(".scan-section").nth(6).click();
    assert.equal(await page.locator(".scan-section img").count(), 0);
    await page.locator(".ai-btn").click();
    await page.locator(".ai-text").waitFor({ timeout: 10000 });
    assert.ok((await page.locator(".ai-text").textContent()).length > 0);
    await shot(page, "scan-report");
    await page.locator(".escalation-btn").click();
    await page.locator(".urgency-modal").waitFor();
    await page.locator(".urgency-modal .btn-secondary", { hasText: "Annuler" }).click();

    const popupPromise = browser.context.waitForEvent("page");
    await page.locator(".btn-export").click();
    const popup = await popupPromise;
    await page.waitForFunction(() => window.__e2e.printed === 1);
    const html = await popup.content();
    assert.match(html, /Rapport de Securite Informatique/);
    assert.match(html, /&lt;img src=x onerror=/);
    assert.equal(await popup.locator("img").count(), 0);
    assert.equal(await popup.evaluate(() => window.__pwned === 1), false);
    assert.match(await popup.title(), /^Rapport de Securite - poste-accueil$/);
    await popup.screenshot({ path: join(SHOTS, "export.png"), fullPage: true });
    await popup.close();
    assert.equal(await pwned(page), false);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("a failing script shows the runner's error; a repair without catalogue script says it is missing", async () => {
    backend.cli("scripts", "disable", "fix_printer");
    const page = await openApp();
    await page.locator(".action-btn", { hasText: "Reparer Imprimante" }).click();
    const toast = page.locator(".result-toast.error");
    await toast.waitFor();
    assert.match(await toast.textContent(), /^Erreur : Outil « Imprimante » non disponible/);
    await shot(page, "dashboard-unavailable");
    assert.ok(!(await e2e(page)).calls.some((c) => c.cmd === "run_script"), "no empty script run");
    await nav(page, "Boîte à Outils");
    await page.locator(".tool-card", { hasText: "Script en echec" }).locator("button").click();
    await page.locator(".result-toast", { hasText: "Le script a echoue" }).waitFor();
    assert.equal(await page.locator(".result-toast").textContent(), "Erreur : Le script a echoue (code 1)");
    assert.equal(await page.locator(".script-loader-overlay").count(), 0);
    assert.ok(!(await e2e(page)).notifications.length, "no notification for a failure");
    await page.close();
});

// --- keyboard only -------------------------------------------------------------------------------

/** Presses Tab (or Shift-Tab) until the focused element matches; fails after `max` presses. */
async function tabTo(page, selector, text, { back = false, max = 40 } = {}) {
    const trail = [];
    for (let i = 0; i < max; i++) {
        await page.keyboard.press(back ? "Shift+Tab" : "Tab");
        const [hit, seen] = await page.evaluate(([selector, text]) => {
            const e = document.activeElement;
            const seen = (e ? `${e.tagName.toLowerCase()}.${e.className} ${e.textContent.trim().slice(0, 20)}` : "none");
            return [!!e && e.matches(selector) && (text === null || e.textContent.trim().includes(text)), seen];
        }, [selector, text]);
        if (hit) return;
        trail.push(seen);
    }
    throw new Error(`Tab never reached ${selector} ${text ?? ""}; focus went: ${trail.join(" | ")}`);
}

const focused = (page) =>
    page.evaluate(() => {
        const e = document.activeElement;
        const style = getComputedStyle(e);
        return {
            text: e.textContent.trim(),
            cls: e.className,
            ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
            inDialog: !!e.closest('[role="dialog"]'),
        };
    });

test("keyboard only: dashboard, tools and a script, scan and export, chat, settings, urgency request", async () => {
    const page = await openApp({ scriptMs: 800, scanMs: 800 });
    // Sidebar first, in its order, each with a visible focus ring.
    await page.keyboard.press("Tab");
    assert.deepEqual(await focused(page), { text: "📊Tableau de bord", cls: "nav-btn active", ring: true, inDialog: false });
    await page.keyboard.press("Tab");
    assert.equal((await focused(page)).text, "🧰Boîte à Outils");
    await page.keyboard.press("Enter");
    await page.locator("h1", { hasText: "Boite a Outils" }).waitFor();
    assert.equal(await page.locator('[aria-current="page"]').textContent(), "🧰Boîte à Outils");

    // Tools: a category filter with Space, then a script with Enter.
    await tabTo(page, ".category-btn", "Entretien");
    await page.keyboard.press(" ");
    assert.match(await page.locator('.category-btn[aria-pressed="true"]').textContent(), /Entretien$/);
    await tabTo(page, ".tool-run-btn", "Lancer");
    await page.keyboard.press("Enter");
    await page.locator(".script-loader-overlay").waitFor();
    assert.ok((await focused(page)).inDialog, "focus moves into the progress dialog");
    await page.keyboard.press("Tab");
    assert.ok((await focused(page)).inDialog, "Tab stays inside the progress dialog");
    await page.locator(".result-toast.success").waitFor({ timeout: 10000 });
    await page.locator(".script-loader-overlay").waitFor({ state: "detached" });
    assert.equal((await focused(page)).cls, "tool-run-btn", "focus back on the button that started it");

    // Scan: back up to the sidebar, start, open a section, export.
    await tabTo(page, ".nav-btn", "Rapport Sécurité", { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, ".scan-start-btn", "Lancer l'analyse complete");
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".scan-step-label").getAttribute("role"), "status");
    await page.locator(".scan-report").waitFor({ timeout: 10000 });
    await tabTo(page, ".scan-section", "Protection Antivirus");
    await page.keyboard.press("Enter");
    const section = page.locator(".scan-section", { hasText: "Protection Antivirus" });
    assert.equal(await section.getAttribute("aria-expanded"), "true");
    assert.equal(await section.locator(".detail-row").count(), 3);
    await tabTo(page, ".btn-export", "Exporter PDF", { back: true });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__e2e.printed === 1);

    // Chat: a question typed and sent with Enter.
    await tabTo(page, ".nav-btn", "Assistant IA", { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, ".chat-input", null);
    await page.keyboard.type("Mon imprimante ne marche plus");
    await page.keyboard.press("Enter");
    await page.locator(".chat-message.assistant").nth(1).waitFor({ timeout: 10000 });
    // The field is disabled until the whole answer is there; the keyboard goes on from it then.
    await page.locator(".chat-input:not([disabled])").waitFor({ timeout: 10000 });
    assert.equal((await focused(page)).cls, "chat-input", "focus stays on the question's field");

    // Settings: the update check is reachable.
    await tabTo(page, ".nav-btn", "Paramètres", { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, ".update-btn", "Verifier les mises a jour");

    // Urgency request from the dashboard: Escape closes and gives focus back; then a real request.
    await tabTo(page, ".nav-btn", "Tableau de bord", { back: true });
    await page.keyboard.press("Enter");
    await tabTo(page, ".emergency-btn", "J'appelle un expert");
    await page.keyboard.press("Enter");
    await page.locator(".urgency-modal").waitFor();
    assert.ok((await focused(page)).inDialog, "focus moves into the dialog");
    await page.keyboard.press("Escape");
    await page.locator(".urgency-modal").waitFor({ state: "detached" });
    assert.equal((await focused(page)).text, "J'appelle un expert", "focus back on the opener");
    await page.keyboard.press("Enter");
    await page.locator(".urgency-modal").waitFor();
    await tabTo(page, "#urgency-type", null, { max: 6 });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Tab");
    const description = `Clavier seul ${Date.now()}`;
    await page.keyboard.type(description);
    // From the last field, Tab wraps inside the dialog: Annuler, Envoyer.
    await tabTo(page, ".btn-danger", "Envoyer", { max: 6 });
    assert.ok((await focused(page)).inDialog);
    await page.keyboard.press("Enter");
    await page.locator(".urgency-modal").waitFor({ state: "detached" });
    const stored = backend.supportRequests().filter((r) => r.description === description);
    assert.equal(stored.length, 1, "the request typed by keyboard is stored");
    assert.equal(stored[0].type, "virus");
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("the document says it is French and not to be translated", async () => {
    const page = await openApp();
    await assertFrenchNotTranslated(page);
    await page.close();
});

test("a run-scan event refreshes the data without starting a scan", async () => {
    const page = await openApp();
    const before = (await e2e(page)).calls.filter((c) => c.cmd === "get_device_token").length;
    await page.evaluate(() => window.__e2e.emit("run-scan", null));
    await page.waitForFunction((n) => window.__e2e.calls.filter((c) => c.cmd === "get_device_token").length === n + 1, before);
    assert.ok(!(await e2e(page)).calls.some((c) => c.cmd === "run_security_scan"));
    await page.close();
});

async function main() {
    let passed = 0;
    let failed = 0;
    try {
        site = await serveDist();
        backend = await startBackend();
        backend.cli(
            "scripts", "add",
            "--slug", "evil_name",
            "--name", EVIL,
            "--description", EVIL,
            "--category", "custom",
            "--language", "powershell",
            "--code", "Write-Output ok",
        );
        backend.cli(
            "scripts", "add",
            "--slug", "long_name",
            "--name", LONG_NAME,
            "--category", "maintenance",
            "--language", "powershell",
            "--code", "Write-Output ok",
        );
        backend.cli(
            "scripts", "add",
            "--slug", "fail",
            "--name", "Script en echec",
            "--category", "custom",
            "--language", "python",
            "--code", "raise SystemExit(1)",
        );
        browser = await launchBrowser();
        const counts = await runEach(tests);
        passed += counts.passed;
        failed += counts.failed;
    } catch (e) {
        failed += 1;
        console.log(`FAIL setup\n  ${e?.stack ?? e}`);
    } finally {
        await browser?.close().catch(() => {});
        await backend?.stop().catch(() => {});
        await site?.close().catch(() => {});
    }
    console.log(`\nUI e2e: ${passed} passed, ${failed} failed`);
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 && passed === tests.length ? 0 : 1);
}

await main();
