// Shared pieces of the browser tests and the paint benchmark: a static server for ui/dist,
// Debian's Chromium driven by playwright-core, and the test transport injected into the page.

import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, extname, normalize, resolve, sep } from "node:path";
import { chromium } from "playwright-core";

export const UI_DIR = resolve(new URL("..", import.meta.url).pathname);
export const DIST = join(UI_DIR, "dist");

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
};

/** Serves ui/dist on 127.0.0.1 at an ephemeral port; never outside the folder. */
export function serveDist() {
    if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist missing: run `npm run build` first");
    const server = createServer((req, res) => {
        let path;
        try {
            path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
        } catch {
            res.writeHead(400).end();
            return;
        }
        const file = normalize(join(DIST, path === "/" ? "index.html" : path));
        if (!file.startsWith(DIST + sep) || !existsSync(file)) {
            res.writeHead(404).end();
            return;
        }
        res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
        res.end(readFileSync(file));
    });
    return new Promise((ok) =>
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            ok({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((c) => server.close(c)) });
        }),
    );
}

export const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Headless Chromium with a fresh profile; returns the context and a disposer. */
export async function launchBrowser() {
    const profile = mkdtempSync(join(tmpdir(), "corvane-ui-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        viewport: { width: 1100, height: 760 },
        locale: "fr-FR",
        args: [
            "--no-sandbox",
            "--disable-gpu",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
        ],
    });
    return {
        context,
        profile,
        /** Ends the browser; its profile folder goes too unless `keepProfile` (then the caller's). */
        close: async ({ keepProfile = false } = {}) => {
            await context.close();
            if (!keepProfile) rmSync(profile, { recursive: true, force: true });
        },
    };
}

/**
 * Runs in the page before its scripts: the shell's configuration and a test transport with canned
 * diagnostics, a scripted run_script and run_security_scan, and recorded notifications.
 * `scriptMs: "manual"` keeps run_script running until the test calls `__e2e.finishScript()`.
 */
export function testTransport(opts) {
    const e2e = (window.__e2e = { calls: [], notifications: [], opened: [], printed: 0 });
    window.__CORVANE__ = opts.config;
    const delay = (ms, v) => new Promise((ok) => setTimeout(() => ok(v), ms));
    const handlers = {
        get_system_metrics: () => opts.metrics,
        get_health_score: () => opts.health,
        get_security_status: () => opts.security,
        get_device_token: () => opts.token,
        get_link_status: () => opts.link ?? { state: "connected", error: "" },
        send_notification: (a) => {
            e2e.notifications.push(a);
            return null;
        },
        run_script: (a) =>
            a.scriptId === "fail"
                ? delay(300).then(() => Promise.reject(new Error('Error: "Le script a echoue (code 1)"')))
                : opts.scriptMs === "manual"
                  ? new Promise((ok) => (e2e.finishScript = () => ok("OK")))
                  : delay(opts.scriptMs, "OK"),
        run_security_scan: () => delay(opts.scanMs, opts.report),
    };
    const listeners = {};
    window.__CORVANE_TEST_BRIDGE__ = {
        invoke: async (cmd, args) => {
            e2e.calls.push({ cmd, args });
            const h = handlers[cmd];
            if (!h) throw new Error(JSON.stringify(`command ${cmd} not found`));
            return h(args);
        },
        listen: async (name, fn) => {
            (listeners[name] ??= []).push(fn);
            return () => (listeners[name] = listeners[name].filter((f) => f !== fn));
        },
        openUrl: async (url) => {
            e2e.opened.push(url);
            return null;
        },
    };
    e2e.emit = (name, payload) => (listeners[name] ?? []).forEach((f) => f(payload));
    // The export opens a window and prints it: count the print instead of opening a dialog.
    const open = window.open.bind(window);
    window.open = (...args) => {
        const w = open(...args);
        if (w) w.print = () => (e2e.printed += 1);
        return w;
    };
}

export const canned = {
    token: "corv_0f8fad5b-d9cb-469f-a165-70867728950e",
    metrics: {
        cpu_usage: 23.5,
        memory_total: 17179869184,
        memory_used: 14774026240,
        memory_percent: 86.0,
        disks: [
            { name: "", mount_point: "/", total_gb: 465.76, used_gb: 428.5, free_gb: 37.26, percent: 92.0 },
            { name: "DATA", mount_point: "/data", total_gb: 931.5, used_gb: 300.2, free_gb: 631.3, percent: 32.2 },
            { name: "USB", mount_point: "/media/usb", total_gb: 29.8, used_gb: 1, free_gb: 28.8, percent: 3.4 },
        ],
        hostname: "poste-accueil",
        os_version: "12 (6)",
    },
    health: { score: 55, status: "warning", issues: ["Mémoire faible", "Disque / plein"] },
    security: {
        antivirus_enabled: true,
        realtime_protection: false,
        firewall_enabled: true,
        last_scan_days: 0,
        definitions_age_days: 0,
        issues: ["Protection temps réel désactivée"],
    },
};

const EVIL = `<img src=x onerror="window.__pwned=1">`;
export { EVIL };

function sec(title, icon, status, explanation, action, items) {
    return { title, icon, status, explanation, action, items };
}

export const scanReport = {
    timestamp: "2026-12-15 10:42:07",
    hostname: "poste-accueil",
    username: "marie",
    osVersion: "Debian GNU/Linux 12 (bookworm)",
    score: 34,
    status: "critical",
    message: "Votre PC necessite une attention immediate",
    advice: "Contactez un technicien Corvane pour une intervention rapide",
    summary: { critical: 3, warning: 3, info: 1, ok: 3, total: 10 },
    sections: [
        sec("Journaux Systeme Windows", "logs", "critical", "Nombre eleve d erreurs systeme detectees.", "Nous recommandons un diagnostic approfondi par un technicien.", {
            summary: "27 erreurs systeme, 30 avertissements",
            details: [
                { type: "error", message: "disk I/O error on sda " + EVIL, date: "15/12 09:12", source: "kernel" },
                { type: "error", message: "Out of memory: killed process 4242", date: "15/12 08:01", source: "kernel" },
            ],
        }),
        sec("Stabilite Systeme (BSOD)", "bsod", "ok", "Excellent ! Aucun ecran bleu detecte. Systeme stable.", "", { summary: "Aucun ecran bleu - Systeme stable", details: [] }),
        sec("Protection Antivirus", "shield", "critical", "ALERTE: Protections insuffisantes. PC vulnerable.", "Activez toutes les protections Windows immediatement.", {
            summary: "Score securite: 20%",
            score: 20,
            details: [
                { name: "Antivirus actif", value: "Non", status: "critical" },
                { name: "Protection temps reel", value: "Desactivee", status: "critical" },
                { name: "Pare-feu Windows", value: "Actif", status: "ok" },
            ],
        }),
        sec("Applications a Risque", "apps", "ok", "Aucune application a risque majeur detectee.", "", { summary: "0 app(s) risque sur 1422", total: 1422, details: [] }),
        sec("Bureau a Distance (RDP)", "rdp", "warning", "Bureau a distance actif. Cible frequente des ransomwares.", "Desactivez RDP si non necessaire.", { summary: "RDP actif - Attention", enabled: true, details: [] }),
        sec("Ports Reseau", "network", "warning", "Certains ports risques ouverts.", "Fermez les ports inutiles via le pare-feu.", {
            summary: "9 ports, 2 sensible(s)",
            total: 9,
            details: [
                { port: 22, process: "sshd", risky: true, desc: "SSH" },
                { port: 445, process: "smbd", risky: true, desc: "SMB" },
            ],
        }),
        sec(EVIL, "browser", "info", "Certaines extensions ont des permissions sensibles.", "Supprimez les extensions inutiles ou inconnues.", {
            summary: "7 extensions, 4 sensibles",
            details: [{ name: EVIL, suspicious: true }],
        }),
        sec("Programmes Demarrage", "startup", "ok", "Demarrage optimise.", "", { summary: "6 programmes", total: 6, details: [] }),
        sec("Espace Disque", "disk", "critical", "ALERTE: Espace disque critique. PC peut devenir instable.", "Liberez de l espace: supprimez fichiers inutiles, videz corbeille.", {
            summary: "Analyse de 2 lecteur(s)",
            details: [
                { drive: "/", freeGB: 18.6, totalGB: 465.8, usedPercent: 96, status: "critical" },
                { drive: "/data", freeGB: 631.3, totalGB: 931.5, usedPercent: 32, status: "ok" },
            ],
        }),
        sec("Mises a Jour Windows", "update", "warning", "Mises a jour en retard. Correctifs importants manquants.", "Lancez Windows Update immediatement.", {
            summary: "Derniere MAJ: 21/10/2026 (55 jours)",
            days: 55,
            lastDate: "21/10/2026",
            details: [],
        }),
    ],
};

/** Asserts that the page's document says it is French and asks browsers not to translate it. */
export async function assertFrenchNotTranslated(page) {
    assert.deepEqual(
        await page.evaluate(() => [
            document.documentElement.lang,
            document.documentElement.translate,
            document.querySelector('meta[name="google"]')?.content,
        ]),
        ["fr", false, "notranslate"],
    );
}

/** Runs each test in turn, printing a PASS or FAIL line for each; returns the counts. */
export async function runEach(tests) {
    let passed = 0;
    let failed = 0;
    // E2E_ONLY=<words> runs only the tests whose name holds them (while working on one).
    const only = process.env.E2E_ONLY;
    for (const t of tests) {
        if (only && !t.name.includes(only)) continue;
        const started = Date.now();
        try {
            await t.fn();
            passed += 1;
            console.log(`PASS ${t.name} (${Date.now() - started} ms)`);
        } catch (e) {
            failed += 1;
            console.log(`FAIL ${t.name}\n  ${String(e?.stack ?? e).split("\n").slice(0, 6).join("\n  ")}`);
        }
    }
    return { passed, failed };
}
