// Browser tests of the dashboard against the real agent: `corvane-tessaly --ui-server` with the
// reference backend, Debian's Chromium on the page the agent serves, notifications answered by
// dunst on a private session bus, and pages of another origin attacking the agent's routes.
// Prints one line per check and a pass/fail summary; exits 1 on failure.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, chmodSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";
import { assertAccessible } from "./axe.mjs";
import { startBackend } from "./backend.mjs";
import { assertFrenchNotTranslated, launchBrowser, runEach, UI_DIR } from "./harness.mjs";

// A display for dunst and a private session bus, unless the caller already gave both.
if (!process.env.CORVANE_E2E_SESSION) {
    const r = spawnSync(
        "xvfb-run",
        ["-a", "dbus-run-session", "--", process.execPath, new URL(import.meta.url).pathname],
        { stdio: "inherit", env: { ...process.env, CORVANE_E2E_SESSION: "1", NO_AT_BRIDGE: "1" } },
    );
    process.exit(r.status ?? 1);
}

const REPO = resolve(UI_DIR, "..");
const AGENT = process.env.CORVANE_AGENT ?? join(REPO, "build/bin/corvane-tessaly");
const SECRET_HEADER = "X-Corvane-Secret";

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

let backend, agent, browser, work, monitor;
let busLog = "";

/** Waits (bounded) until `check()` is true. */
async function until(check, what, ms = 15000) {
    const end = Date.now() + ms;
    while (!check()) {
        if (Date.now() > end) throw new Error("timed out waiting for " + what);
        await new Promise((ok) => setTimeout(ok, 50));
    }
}

function startAgent({ key = backend.key } = {}) {
    const child = spawn(AGENT, ["--ui-server"], {
        stdio: ["pipe", "pipe", "pipe"],
        env: {
            ...process.env,
            CORVANE_BACKEND_URL: backend.baseUrl,
            CORVANE_ACCESS_KEY: key,
            // The device token is kept here, not in the tester's own state folder.
            XDG_STATE_HOME: join(work, "state"),
            // The default browser for openUrl: a stand-in that records the address.
            PATH: join(work, "bin") + ":" + process.env.PATH,
            XDG_CONFIG_HOME: join(work, "config"),
        },
    });
    let out = "";
    let err = "";
    child.stderr.on("data", (c) => (err += c));
    // Every page address the agent printed, in order: one at start, one per line sent to it.
    const addresses = [];
    const waiters = [];
    child.stdout.on("data", (chunk) => {
        out += chunk;
        const all = [...out.matchAll(/^(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/gm)].map((m) => m[1]);
        addresses.push(...all.slice(addresses.length));
        for (const w of waiters.filter((w) => w.index < addresses.length)) {
            waiters.splice(waiters.indexOf(w), 1);
            w.ok();
        }
    });
    const address = (index) =>
        new Promise((ok, fail) => {
            if (index < addresses.length) return ok(addresses[index]);
            const timer = setTimeout(() => fail(new Error("agent printed no address:\n" + out + err)), 20000);
            waiters.push({ index, ok: () => (clearTimeout(timer), ok(addresses[index])) });
            child.once("exit", (code) => fail(new Error(`agent exited with ${code}:\n${out}${err}`)));
        });
    return {
        child,
        url: address(0),
        /** A fresh page address, as the tray's "Ouvrir Dashboard" gets one. */
        freshUrl: () => {
            const index = addresses.length;
            child.stdin.write("\n");
            return address(index);
        },
        output: () => out,
        stop: async () => {
            if (child.exitCode !== null || child.signalCode) return child.exitCode;
            const gone = new Promise((ok) => child.once("exit", (code) => ok(code)));
            child.kill("SIGTERM");
            return gone;
        },
    };
}

/** A raw request to the agent, headers exactly as given (Host included). */
function raw(method, path, headers, body = "") {
    const { port } = new URL(agent.base);
    return new Promise((ok, fail) => {
        const req = request(
            { host: "127.0.0.1", port, method, path, headers, setHost: false },
            (res) => {
                let text = "";
                res.on("data", (c) => (text += c));
                res.on("end", () => ok({ status: res.statusCode, body: text, headers: res.headers }));
            },
        );
        req.on("error", fail);
        req.setTimeout(10000, () => req.destroy(new Error("timeout")));
        req.end(body);
    });
}

async function openDashboard(on = agent) {
    const page = await browser.context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e));
    await page.goto(await on.freshUrl());
    await page.locator(".app-container").waitFor({ timeout: 20000 });
    page.errors = errors;
    return page;
}

const nav = (page, label) => page.locator(".nav-btn", { hasText: label }).click();
const marker = () => join(work, "ran");
const markerScript = () =>
    JSON.stringify({
        cmd: "run_script",
        args: { scriptId: "x", language: "python", code: `open(${JSON.stringify(marker())}, "w").write("1")` },
    });

test("the dashboard shows the machine's real figures; the address bar keeps no secret", async () => {
    const page = await openDashboard();
    await page.locator(".metric-value").first().waitFor();
    assert.equal(page.url(), agent.base + "/", "the token is removed at load");
    const labels = await page.locator(".metric-label").allTextContents();
    assert.equal(labels[0], "Processeur");
    assert.match((await page.locator(".metric-value").first().textContent()) ?? "", /^\d+\.\d%$/);
    await page.locator(".score-value").waitFor();
    for (const [label, title] of [["Paramètres", "Parametres"], ["Tableau de bord", "Tableau de bord"]]) {
        await nav(page, label);
        await page.locator("h1", { hasText: title }).waitFor();
    }
    await nav(page, "Paramètres");
    await page.locator(".setting-value").first().waitFor();
    const values = await page.locator(".setting-value").evaluateAll((els) => els.map((e) => e.value));
    assert.match(values[2], /^corv_[0-9a-f]{8}-[0-9a-f]{4}-4/);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("a catalogue script runs through the agent and its notification reaches dunst", async () => {
    const page = await openDashboard();
    await nav(page, "Boîte à Outils");
    const card = page.locator(".tool-card", { hasText: "Bonjour e2e" });
    await card.waitFor();
    await card.locator("button").click();
    await page.locator(".result-toast.success").waitFor({ timeout: 20000 });
    assert.equal(await page.locator(".result-toast").textContent(), "OK Bonjour e2e termine !");
    await until(() => /member=Notify/.test(busLog) && busLog.includes('string "Bonjour e2e termine"'), "the Notify call");
    assert.ok(busLog.includes('string "Corvane Tessaly"'));
    await page.close();
});

test("the settings tell the link's real state: « Connecté », and « Hors connexion » with a wrong key", async () => {
    const page = await openDashboard();
    await nav(page, "Paramètres");
    await page.locator('.link-pill[data-link-state="connected"]').waitFor({ timeout: 20000 });
    assert.equal(await page.locator(".link-pill").textContent(), "Connecté");
    await page.close();

    const wrongKey = "eyJhbGciOiJIUzI1NiJ9.e2e-wrong-key.c2lnbmF0dXJl";
    const wrong = startAgent({ key: wrongKey });
    try {
        await wrong.url;
        const offline = await openDashboard(wrong);
        await nav(offline, "Paramètres");
        const pill = offline.locator('.link-pill[data-link-state="offline"]');
        await pill.waitFor({ timeout: 20000 });
        assert.match((await pill.textContent()) ?? "", /^Hors connexion/);
        const reason = (await pill.getAttribute("title")) ?? "";
        assert.match(reason, /^Rapport refusé par le serveur \(HTTP 401\)/);
        assert.ok(!reason.includes(wrongKey) && !(await offline.content()).includes("e2e-wrong-key"), "the key is shown");
        // A second copy of the agent shares the device token kept in the state folder.
        const tokens = await Promise.all(
            [agent, wrong].map(async (a) => {
                const p = await openDashboard(a);
                await nav(p, "Paramètres");
                const value = await p.locator(".setting-value").last().inputValue();
                await p.close();
                return value;
            }),
        );
        assert.match(tokens[0], /^corv_[0-9a-f-]{15}\.\.\.$/);
        assert.equal(tokens[1], tokens[0]);
        await offline.close();
    } finally {
        await wrong.stop();
    }
});

test("a security scan runs in the agent and its report is shown", async () => {
    const page = await openDashboard();
    await nav(page, "Rapport Sécurité");
    await page.locator(".scan-start-btn").click();
    await page.locator(".scan-report").waitFor({ timeout: 60000 });
    assert.equal(await page.locator(".scan-section").count(), 10);
    assert.match((await page.locator(".ring-value").textContent()) ?? "", /^\d+$/);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("openUrl hands the release page to the default browser", async () => {
    backend.cli("releases", "publish", "9.9.9", "--notes", "Essai");
    const page = await openDashboard();
    await nav(page, "Paramètres");
    await page.locator(".update-btn").click();
    await page.locator(".update-modal .btn-primary", { hasText: "Télécharger" }).click();
    const opened = join(work, "opened");
    await until(() => existsSync(opened) && readFileSync(opened, "utf8").includes("/releases/v9.9.9"), "xdg-open");
    assert.equal(readFileSync(opened, "utf8").trim(), backend.baseUrl + "/releases/v9.9.9");
    await page.close();
});

test("pages of another origin reach no route: fetch, form, img, script; nothing runs", async () => {
    const { port } = new URL(agent.base);
    const target = `http://127.0.0.1:${port}`;
    const evil = createServer((req, res) => {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        res.end(`<!doctype html><body>
<form id="f" method="POST" action="${target}/api/invoke" enctype="text/plain" target="sink">
<input name='${markerScript().slice(0, -1)},"x":"' value='"}'></form>
<iframe name="sink"></iframe></body>`);
    });
    await new Promise((ok) => evil.listen(0, "127.0.0.1", ok));
    const page = await browser.context.newPage();
    try {
        await page.goto(`http://127.0.0.1:${evil.address().port}/`);
        const results = await page.evaluate(
            async ({ target, body, header }) => {
                const out = {};
                const routes = ["invoke", "config", "events", "open-url", "session"];
                for (const r of routes) {
                    const url = `${target}/api/${r}`;
                    const attempt = async (name, init) => {
                        try {
                            const res = await fetch(url, init);
                            out[`${r} ${name}`] = res.type === "opaque" ? "opaque" : `read ${res.status}`;
                        } catch {
                            out[`${r} ${name}`] = "blocked";
                        }
                    };
                    await attempt("json+secret", {
                        method: "POST",
                        headers: { "Content-Type": "application/json", [header]: "0".repeat(64) },
                        body,
                    });
                    await attempt("no-cors text", { method: "POST", mode: "no-cors", body });
                    await attempt("cors json", { method: "POST", headers: { "Content-Type": "application/json" }, body });
                }
                const load = (tag, src) =>
                    new Promise((ok) => {
                        const el = document.createElement(tag);
                        el.onload = () => ok("loaded");
                        el.onerror = () => ok("error");
                        el.src = src;
                        document.body.append(el);
                    });
                out["img invoke"] = await load("img", `${target}/api/invoke`);
                out["script config"] = await load("script", `${target}/api/config`);
                out["script bundle"] = await load("script", `${target}/`);
                document.getElementById("f").submit();
                await new Promise((ok) => setTimeout(ok, 500));
                return out;
            },
            { target, body: markerScript(), header: SECRET_HEADER },
        );
        for (const [what, result] of Object.entries(results)) {
            assert.ok(["blocked", "opaque", "error"].includes(result), `${what}: ${result}`);
        }
    } finally {
        await page.close();
        // The browser keeps idle connections to the page's server open; close() alone would wait
        // for them to time out.
        evil.closeAllConnections();
        await new Promise((ok) => evil.close(ok));
    }
    assert.equal(existsSync(marker()), false, "no script ran");
});

test("wrong Host, no or wrong secret, non-JSON and oversized bodies: 403/413, nothing runs", async () => {
    const { port } = new URL(agent.base);
    const host = `127.0.0.1:${port}`;
    const json = { "Content-Type": "application/json" };
    const body = markerScript();
    const cases = [
        ["rebound Host", { Host: `evil.example:${port}`, ...json, [SECRET_HEADER]: agent.secret }, body, 403],
        ["localhost Host", { Host: `localhost:${port}`, ...json, [SECRET_HEADER]: agent.secret }, body, 403],
        ["no secret", { Host: host, ...json }, body, 403],
        ["wrong secret", { Host: host, ...json, [SECRET_HEADER]: agent.secret.replace(/.$/, "x") }, body, 403],
        ["form body", { Host: host, "Content-Type": "application/x-www-form-urlencoded", [SECRET_HEADER]: agent.secret }, body, 403],
        ["text body", { Host: host, "Content-Type": "text/plain", [SECRET_HEADER]: agent.secret }, body, 403],
        ["foreign Origin", { Host: host, ...json, Origin: "http://127.0.0.1:1", [SECRET_HEADER]: agent.secret }, body, 403],
        ["oversized", { Host: host, ...json, [SECRET_HEADER]: agent.secret }, body.replace('"x"', JSON.stringify("x".repeat(300000))), 413],
    ];
    for (const [what, headers, b, status] of cases) {
        const res = await raw("POST", "/api/invoke", headers, b);
        assert.equal(res.status, status, what);
        assert.equal(res.headers["access-control-allow-origin"], undefined, what);
    }
    assert.equal((await raw("GET", "/", { Host: `evil.example:${port}` })).status, 403);
    assert.equal(existsSync(marker()), false, "no script ran");
    // The same call with the secret does run: the checks above are what stopped it.
    const ok = await raw("POST", "/api/invoke", { Host: host, ...json, [SECRET_HEADER]: agent.secret }, body);
    assert.equal(ok.status, 200);
    assert.equal(JSON.parse(ok.body).ok, true, ok.body);
    assert.equal(existsSync(marker()), true);
    rmSync(marker());
});

test("the page the agent serves is French, not to be translated, and accessible", async () => {
    const page = await openDashboard();
    await assertFrenchNotTranslated(page);
    await assertAccessible(page, "dashboard served by the agent");
    await page.close();
});

test("a reload, Back and Forward keep the dashboard working; the cookie is HttpOnly", async () => {
    const page = await openDashboard();
    await page.locator(".metric-value").first().waitFor();
    // F5: the address has no token left; the page's cookie stands in for it.
    await page.reload();
    await page.locator(".metric-value").first().waitFor({ timeout: 20000 });
    assert.equal(await page.locator("#stale").count(), 0);
    // Away and Back, then Forward and Back again.
    await page.goto("about:blank");
    await page.goBack();
    await page.locator(".metric-value").first().waitFor({ timeout: 20000 });
    await page.goForward();
    await page.goBack();
    await page.locator(".metric-value").first().waitFor({ timeout: 20000 });
    await nav(page, "Paramètres");
    await page.locator(".setting-value").first().waitFor();
    // The page's script never sees the cookie.
    assert.equal(await page.evaluate(() => document.cookie), "");
    const cookies = await browser.context.cookies(agent.base);
    const own = cookies.filter((c) => c.name === "corvane_page_" + new URL(agent.base).port);
    assert.equal(own.length, 1);
    assert.equal(own[0].httpOnly, true);
    assert.equal(own[0].sameSite, "Strict");
    assert.notEqual(own[0].value, agent.secret);
    assert.deepEqual(page.errors, []);
    await page.close();
});

test("another local user's program cannot connect: a trade from uid nobody gets nothing", async () => {
    if (process.getuid?.() !== 0) {
        console.log("  (skipped: running a client as another user needs root)");
        return;
    }
    const fresh = new URL(await agent.freshUrl());
    const client = `
        const http = require("node:http");
        const req = http.request({ host: "127.0.0.1", port: ${fresh.port}, method: "POST", path: "/api/session",
            headers: { Host: "${fresh.host}", Origin: "${agent.base}", "Content-Type": "application/json" } },
            (res) => { let t = ""; res.on("data", (c) => (t += c)); res.on("end", () => console.log("ANSWER " + res.statusCode + " " + t)); });
        req.on("error", (e) => console.log("REFUSED " + e.code));
        req.setTimeout(10000, () => req.destroy(new Error("timeout")));
        req.end(JSON.stringify({ token: "${fresh.searchParams.get("token")}" }));`;
    const r = spawnSync("runuser", ["-u", "nobody", "--", process.execPath, "-e", client], { encoding: "utf8", cwd: "/" });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^REFUSED /m, r.stdout);
    assert.ok(!r.stdout.includes(agent.secret));
    // The same token, traded by this user afterwards, still works: the refused one got nothing.
    const traded = await raw(
        "POST", "/api/session",
        { Host: fresh.host, Origin: agent.base, "Content-Type": "application/json" },
        JSON.stringify({ token: fresh.searchParams.get("token") }),
    );
    assert.equal(traded.status, 200);
});

test("after the session the browser profile holds no secret; kept addresses open nothing", async () => {
    const { port } = new URL(agent.base);
    const host = `127.0.0.1:${port}`;
    // A session to leave traces in the profile: the page, a reload, its history.
    const page = await openDashboard();
    await page.reload();
    await page.locator(".app-container").waitFor({ timeout: 20000 });
    await page.close();
    // History, Top Sites, Sessions and the rest are written when the browser ends.
    await browser.close({ keepProfile: true });
    const found = [];
    const look = (dir) => {
        for (const name of readdirSync(dir)) {
            const path = join(dir, name);
            const info = statSync(path, { throwIfNoEntry: false });
            if (!info) continue;
            if (info.isDirectory()) look(path);
            else if (info.isFile()) {
                const bytes = readFileSync(path);
                for (const form of [Buffer.from(agent.secret), Buffer.from(agent.secret, "utf16le")]) {
                    if (bytes.includes(form)) found.push(path);
                }
            }
        }
    };
    look(browser.profile);
    rmSync(browser.profile, { recursive: true, force: true });
    browser = undefined;
    assert.deepEqual(found, [], "files holding the secret");
    // An address whose token was traded, replayed: refused. (One never traded dies after a
    // few seconds, which this test does not wait for.)
    const first = new URL(agent.tradedUrl);
    const replay = await raw("GET", first.pathname + first.search, { Host: host });
    assert.equal(replay.status, 403);
    assert.match(replay.body, /plus valable/);
    // The stale page is the app's own: French, never offered for translation, its colours.
    assert.match(replay.body, /<html lang="fr" translate="no">/);
    assert.match(replay.body, /background:#0a0a0a/);
    const trade = await raw(
        "POST", "/api/session",
        { Host: host, Origin: agent.base, "Content-Type": "application/json" },
        JSON.stringify({ token: first.searchParams.get("token") }),
    );
    assert.equal(trade.status, 403);
    assert.ok(!trade.body.includes(agent.secret));
});

test("the agent ends with code 0 on SIGTERM", async () => {
    assert.equal(await agent.stop(), 0);
});

async function main() {
    let passed = 0;
    let failed = 0;
    try {
        if (!existsSync(AGENT)) throw new Error(`${AGENT} not found: build it with cmake --build build`);
        work = mkdtempSync(join(tmpdir(), "corvane-ui-agent-"));
        spawnSync("mkdir", ["-p", join(work, "bin"), join(work, "config"), join(work, "state")]);
        const opener = join(work, "bin", "xdg-open");
        writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" > '${join(work, "opened")}'\n`);
        chmodSync(opener, 0o755);
        const dunst = spawn("dunst", [], { stdio: "ignore" });
        monitor = spawn("dbus-monitor", ["interface=org.freedesktop.Notifications"], { stdio: ["ignore", "pipe", "ignore"] });
        monitor.stdout.on("data", (c) => (busLog += c));
        monitor.dunst = dunst;
        await until(() => busLog.includes("NameAcquired"), "dbus-monitor");
        backend = await startBackend();
        backend.cli(
            "scripts", "add", "--slug", "hello_e2e", "--name", "Bonjour e2e", "--category", "custom",
            "--language", "python", "--code", "print('bonjour')",
        );
        agent = startAgent();
        agent.url = await agent.url;
        agent.base = new URL(agent.url).origin;
        // The raw-request tests act as the page: a token of their own, traded for the secret.
        const own = new URL(await agent.freshUrl());
        const traded = await raw(
            "POST", "/api/session",
            { Host: own.host, Origin: agent.base, "Content-Type": "application/json" },
            JSON.stringify({ token: own.searchParams.get("token") }),
        );
        agent.secret = JSON.parse(traded.body).value.secret;
        agent.tradedUrl = own.href;
        browser = await launchBrowser();
        const counts = await runEach(tests);
        passed += counts.passed;
        failed += counts.failed;
        if (agent.output().includes(agent.secret)) {
            failed += 1;
            console.log("FAIL the secret is never printed, not even in an address");
        }
    } catch (e) {
        failed += 1;
        console.log(`FAIL setup\n  ${e?.stack ?? e}`);
    } finally {
        await browser?.close().catch(() => {});
        await agent?.stop().catch(() => {});
        await backend?.stop().catch(() => {});
        monitor?.dunst?.kill();
        monitor?.kill();
        if (work) rmSync(work, { recursive: true, force: true });
    }
    console.log(`\nUI e2e against the agent: ${passed} passed, ${failed} failed`);
    process.exit(failed === 0 && passed === tests.length ? 0 : 1);
}

await main();
