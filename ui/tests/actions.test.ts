import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHAT_OFFLINE, LOADER_DONE, UPDATE_CHECK_FAILED, chooseAnswer, toolUnavailable } from "../src/actions";
import { progressMessages } from "../src/catalogue";
import type { ScriptRecord } from "../src/types";
import { TOKEN, answer, deferred, fakeAgent, fakeBackend, flush, health, metrics, report, security, setup } from "./helpers";

beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-15T09:05:00"));
});
afterEach(() => vi.useRealTimers());

const cleanup: ScriptRecord = {
    id: 1,
    slug: "cleanup",
    name: "Nettoyage disque",
    description: "",
    category: "maintenance",
    code: "Remove-Item $env:TEMP\\* -Recurse",
    language: "powershell",
};

describe("refreshData", () => {
    it("stores the four values in one update", async () => {
        const { actions, store } = setup();
        const updates: unknown[] = [];
        store.subscribe((s) => updates.push([s.metrics, s.health, s.security, s.deviceToken]));
        await actions.refreshData();
        expect(store.get()).toMatchObject({ metrics, health, security, deviceToken: TOKEN, initialLoading: false });
        expect(updates[0]).toEqual([metrics, health, security, TOKEN]);
    });

    it("keeps all four previous values when one command fails, and leaves the loading screen", async () => {
        const agent = fakeAgent();
        const { actions, store, log } = setup({ agent });
        await actions.refreshData();
        const before = store.get();
        agent.handlers.get_system_metrics = () => ({ ...metrics, cpu_usage: 99 });
        agent.handlers.get_security_status = () => {
            throw "poisoned lock: another task failed inside";
        };
        await actions.refreshData();
        const after = store.get();
        expect([after.metrics, after.health, after.security, after.deviceToken]).toEqual([
            before.metrics, before.health, before.security, before.deviceToken,
        ]);
        expect(log).toHaveBeenCalledWith("Error fetching data:", "poisoned lock: another task failed inside");
    });

    it("gives up the loading screen when the agent is unreachable at start", async () => {
        const { actions, store } = setup({ agent: fakeAgent({ get_system_metrics: () => Promise.reject("down") }) });
        await actions.refreshData();
        expect(store.get()).toMatchObject({ initialLoading: false, metrics: null, health: null });
    });
});

describe("fetchScripts", () => {
    it.each([
        ["2xx list stored", answer(200, [cleanup]), [cleanup], false],
        ["HTTP error: nothing stored, nothing logged", answer(401, { message: "bad key" }), [], false],
        ["body not JSON: logged", answer(200, "!html"), [], true],
        ["body not a list: logged", answer(200, { error: "x" }), [], true],
    ])("%s", async (_n, res, scripts, logged) => {
        const { actions, store, log } = setup({ backend: fakeBackend({ fetchScripts: async () => res }) });
        await actions.fetchScripts();
        expect(store.get().scripts).toEqual(scripts);
        expect(log.mock.calls.some((c) => c[0] === "Error fetching scripts:")).toBe(logged);
    });

    it("logs a transport failure", async () => {
        const { actions, log } = setup({
            backend: fakeBackend({ fetchScripts: () => Promise.reject(new TypeError("Failed to fetch")) }),
        });
        await actions.fetchScripts();
        expect(log).toHaveBeenCalledWith("Error fetching scripts:", expect.any(TypeError));
    });
});

describe("runScript", () => {
    function running() {
        const run = deferred();
        const agent = fakeAgent({ run_script: () => run.promise });
        const t = setup({ agent });
        return { ...t, run };
    }

    it("turns messages and progress every 1.5 s and holds at 90 %", async () => {
        const { actions, store } = running();
        void actions.runScript(cleanup);
        const m = progressMessages.maintenance;
        const seen = [[store.get().loaderMessage, store.get().loaderProgress]];
        for (let i = 0; i < 8; i++) {
            vi.advanceTimersByTime(1500);
            seen.push([store.get().loaderMessage, store.get().loaderProgress]);
        }
        expect(seen).toEqual([
            [m[0], 0], [m[0], 15], [m[1], 30], [m[2], 45], [m[3], 60], [m[4], 75], [m[0], 90], [m[1], 90], [m[2], 90],
        ]);
        expect(store.get()).toMatchObject({ actionRunning: "cleanup", loaderScript: cleanup });
    });

    it("on success: 100 % at once, toast and overlay close 500 ms later, notification, refresh, toast cleared at 5 s", async () => {
        const { actions, store, agent, run } = running();
        const done = actions.runScript(cleanup);
        vi.advanceTimersByTime(1000);
        run.resolve("ok");
        await flush();
        expect(store.get()).toMatchObject({ loaderProgress: 100, loaderMessage: LOADER_DONE, loaderScript: cleanup });
        expect(agent.calls.map((c) => c.cmd)).toContain("send_notification");
        await done;
        expect(store.get().actionRunning).toBeNull();
        expect(agent.calls.find((c) => c.cmd === "send_notification")?.args).toEqual({
            title: "Corvane Tessaly",
            body: "Nettoyage disque termine",
        });
        expect(agent.calls.find((c) => c.cmd === "run_script")?.args).toEqual({
            scriptId: "cleanup",
            code: cleanup.code,
            language: "powershell",
        });
        await flush();
        expect(agent.calls.filter((c) => c.cmd === "get_system_metrics")).toHaveLength(1);
        vi.advanceTimersByTime(499);
        expect(store.get().actionResult).toBeNull();
        vi.advanceTimersByTime(1);
        expect(store.get()).toMatchObject({
            loaderScript: null,
            actionResult: { success: true, message: "Nettoyage disque termine !" },
        });
        vi.advanceTimersByTime(4499);
        expect(store.get().actionResult).not.toBeNull();
        vi.advanceTimersByTime(1);
        expect(store.get().actionResult).toBeNull();
        // no more ticks after the end
        vi.advanceTimersByTime(10000);
        expect(store.get().loaderProgress).toBe(100);
    });

    it("on failure: overlay closes at once, error toast, no notification and no refresh", async () => {
        const { actions, store, agent, run } = running();
        const done = actions.runScript({ ...cleanup, category: "inconnue" });
        expect(store.get().loaderMessage).toBe(progressMessages.custom[0]);
        run.reject("Impossible de démarrer powershell : introuvable");
        await done;
        expect(store.get()).toMatchObject({
            loaderScript: null,
            actionRunning: null,
            actionResult: { success: false, message: "Impossible de démarrer powershell : introuvable" },
        });
        expect(agent.calls.map((c) => c.cmd)).toEqual(["run_script"]);
    });

    it("a failing notification does not turn the run into a failure", async () => {
        const agent = fakeAgent({ run_script: () => "", send_notification: () => Promise.reject("no daemon") });
        const { actions, store, log } = setup({ agent });
        await actions.runScript(cleanup);
        vi.advanceTimersByTime(500);
        expect(store.get().actionResult).toEqual({ success: true, message: "Nettoyage disque termine !" });
        expect(log).toHaveBeenCalledWith("Erreur notification:", "no daemon");
    });
});

describe("quickAction", () => {
    it("runs the catalogue script of that key behind the overlay", async () => {
        const { actions, store, agent } = setup({ agent: fakeAgent({ run_script: () => "" }) });
        store.set({ scripts: [cleanup] });
        const done = actions.quickAction("cleanup", "Nettoyage");
        expect(store.get().loaderScript).toEqual(cleanup);
        await done;
        expect(agent.calls.find((c) => c.cmd === "run_script")?.args.code).toBe(cleanup.code);
    });

    it("without a catalogue script runs nothing and says the tool is not available", async () => {
        const { actions, store, agent } = setup();
        await actions.quickAction("fix_printer", "Imprimante");
        expect(agent.calls).toEqual([]);
        expect(store.get()).toMatchObject({
            actionRunning: null,
            loaderScript: null,
            actionResult: { success: false, message: toolUnavailable("Imprimante"), unavailable: true },
        });
        vi.advanceTimersByTime(5000);
        expect(store.get().actionResult).toBeNull();
    });
});

describe("runScan", () => {
    function scanning() {
        const scan = deferred();
        const t = setup({ agent: fakeAgent({ run_security_scan: () => scan.promise }) });
        return { ...t, scan };
    }
    const snap = (s: { scanStep: number; scanProgress: number }) => [s.scanStep, s.scanProgress];

    it("steps every 1.5 s up to step 9 at 95 %, then step 8 at 100 % for 500 ms", async () => {
        const { actions, store, scan, agent } = scanning();
        void actions.runScan();
        expect(agent.calls.map((c) => c.cmd)).toEqual(["run_security_scan"]);
        const seen = [snap(store.get())];
        for (let i = 0; i < 12; i++) {
            vi.advanceTimersByTime(1500);
            seen.push(snap(store.get()));
        }
        expect(seen).toEqual([
            [0, 0], [0, 10], [1, 20], [2, 30], [3, 40], [4, 50], [5, 60], [6, 70], [7, 80], [8, 90], [9, 95], [9, 95], [9, 95],
        ]);
        const r = report({ score: 64 });
        scan.resolve(r);
        await flush();
        expect(store.get()).toMatchObject({ scanStep: 8, scanProgress: 100, scanRunning: true, scanReport: null });
        vi.advanceTimersByTime(500);
        expect(store.get()).toMatchObject({ scanRunning: false, scanReport: r });
        expect(agent.calls.find((c) => c.cmd === "send_notification")?.args).toEqual({
            title: "Scan termine",
            body: "Score: 64/100",
        });
    });

    it("a scan answering within 1.5 s jumps from step 0 at 0 % to step 8 at 100 %", async () => {
        const { actions, store, scan } = scanning();
        void actions.runScan();
        vi.advanceTimersByTime(1000);
        expect(snap(store.get())).toEqual([0, 0]);
        scan.resolve(report());
        await flush();
        expect(snap(store.get())).toEqual([8, 100]);
    });

    it("a failing scan shows its error text, sends nothing, and a new scan clears report and error", async () => {
        const { actions, store, scan, agent } = scanning();
        store.set({ scanReport: report() });
        void actions.runScan();
        expect(store.get().scanReport).toBeNull();
        scan.reject("Le scan n'a renvoye aucun resultat");
        await flush();
        expect(store.get()).toMatchObject({ scanRunning: false, scanError: "Le scan n'a renvoye aucun resultat" });
        expect(agent.calls.map((c) => c.cmd)).not.toContain("send_notification");
        void actions.runScan();
        expect(store.get().scanError).toBeNull();
    });
});

describe("sendMessage", () => {
    it.each([
        ["response wins over error", { response: "Redémarrez.", error: "x" }, { content: "Redémarrez." }],
        ["error when response empty", { response: "", error: "Quota atteint" }, { content: "Quota atteint" }],
        ["neither", {}, { content: "Erreur." }],
        ["not an object", [1, 2], { content: "Erreur." }],
        ["with an action", { response: "Je lance le nettoyage.", action: "cleanup" }, { content: "Je lance le nettoyage.", action: "cleanup" }],
    ])("answer choice: %s", (_n, body, expected) => {
        expect(chooseAnswer(body)).toEqual(expected);
    });

    it("sends the question as typed with the device token and appends the answer", async () => {
        const backend = fakeBackend({ aiChat: vi.fn(async () => answer(500, { error: "Service indisponible" })) });
        const { actions, store } = setup({ backend });
        store.set({ chatInput: "  Mon PC est lent ", deviceToken: TOKEN });
        const done = actions.sendMessage();
        expect(store.get()).toMatchObject({ chatInput: "", chatLoading: true });
        await done;
        expect(backend.aiChat).toHaveBeenCalledWith("  Mon PC est lent ", TOKEN);
        const [, q, a] = store.get().messages;
        expect(q).toMatchObject({ role: "user", content: "  Mon PC est lent ", id: Date.now() });
        expect(a).toMatchObject({ role: "assistant", content: "Service indisponible", id: Date.now() + 1 });
        expect(store.get().chatLoading).toBe(false);
    });

    it.each([
        ["blank input", { chatInput: "   " }],
        ["answer pending", { chatInput: "Bonjour", chatLoading: true }],
    ])("refuses to start: %s", async (_n, state) => {
        const { actions, store, backend } = setup();
        store.set(state);
        await actions.sendMessage();
        expect(backend.aiChat).not.toHaveBeenCalled();
        expect(store.get().messages).toHaveLength(1);
    });

    it.each([
        ["no connection", () => Promise.reject(new TypeError("Failed to fetch"))],
        ["answer not JSON", async () => answer(502, "!<html>")],
    ])("%s: the answer reads 'Connexion impossible.'", async (_n, aiChat) => {
        const { actions, store } = setup({ backend: fakeBackend({ aiChat }) });
        store.set({ chatInput: "Bonjour" });
        await actions.sendMessage();
        expect(store.get().messages.map((m) => m.content)).toEqual([
            "Bonjour ! Je suis votre assistant Corvane.", "Bonjour", CHAT_OFFLINE,
        ]);
        expect(store.get().chatLoading).toBe(false);
    });
});

describe("checkUpdates", () => {
    it.each([
        ["newer version", answer(200, { update_available: true, version: "2.1.0", notes: "a\n\nb" }), "modal", "a\n\nb"],
        ["newer version without notes", answer(200, { update_available: true, version: "2.1.0" }), "modal", ""],
        ["up to date", answer(200, { update_available: false, version: "2.0.0" }), "notified", null],
        ["HTTP error with JSON body", answer(500, { update_available: false }), "error", null],
        ["unreadable answer", answer(200, { message: "?" }), "error", null],
        ["body not JSON", answer(200, "!<html>"), "error", null],
        ["no connection", null, "error", null],
    ])("%s", async (_n, res, outcome, notes) => {
        const backend = fakeBackend({
            checkUpdate: vi.fn(() => (res ? Promise.resolve(res) : Promise.reject(new TypeError("Failed to fetch")))),
        });
        const { actions, store, agent } = setup({ backend });
        const done = actions.checkUpdates();
        expect(store.get().updateChecking).toBe(true);
        await done;
        const s = store.get();
        expect(s.updateChecking).toBe(false);
        expect(backend.checkUpdate).toHaveBeenCalledWith("2.0.0");
        const notified = agent.calls.some(
            (c) => c.cmd === "send_notification" && c.args.body === "Derniere version !",
        );
        expect({ modal: s.showUpdateModal, notified, error: s.updateError }).toEqual({
            modal: outcome === "modal",
            notified: outcome === "notified",
            error: outcome === "error" ? UPDATE_CHECK_FAILED : null,
        });
        expect(s.updateInfo).toEqual(notes === null ? null : { version: "2.1.0", notes });
    });
});

describe("installUpdate", () => {
    it("counts to 90 %, jumps to 100 % once the page is open and closes 1.5 s later", async () => {
        const opened = deferred();
        const { actions, store, openUrl } = setup();
        openUrl.mockImplementation(() => opened.promise);
        store.set({ updateInfo: { version: "2.1.0", notes: "" }, showUpdateModal: true });
        void actions.installUpdate();
        expect(openUrl).toHaveBeenCalledWith("http://127.0.0.1:54321/releases/v2.1.0");
        const seen = [store.get().updateProgress];
        for (let i = 0; i < 10; i++) {
            vi.advanceTimersByTime(500);
            seen.push(store.get().updateProgress);
        }
        expect(seen).toEqual([0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 90]);
        opened.resolve(null);
        await flush();
        expect(store.get()).toMatchObject({ updateProgress: 100, updateDownloading: true, showUpdateModal: true });
        vi.advanceTimersByTime(1500);
        expect(store.get()).toMatchObject({ updateDownloading: false, showUpdateModal: false });
        expect(store.get().updateInfo).not.toBeNull();
    });

    it("when the browser cannot be opened the dialog stays with its buttons", async () => {
        const { actions, store, openUrl } = setup();
        openUrl.mockRejectedValue("no browser");
        store.set({ updateInfo: { version: "2.1.0", notes: "" }, showUpdateModal: true });
        await actions.installUpdate();
        expect(store.get()).toMatchObject({ updateDownloading: false, showUpdateModal: true });
    });
});

describe("submitUrgency", () => {
    it("a stored request notifies, closes and empties the description but keeps the type", async () => {
        const { actions, store, backend, agent } = setup();
        store.set({ showUrgency: true, urgencyType: "virus", urgencyDescription: " Pop-ups partout " });
        await actions.submitUrgency();
        expect(backend.submitSupportRequest).toHaveBeenCalledWith({
            type: "virus", description: " Pop-ups partout ", status: "pending", priority: "urgent",
        });
        expect(store.get()).toMatchObject({ showUrgency: false, urgencyDescription: "", urgencyType: "virus", urgencyError: null });
        expect(agent.calls.find((c) => c.cmd === "send_notification")?.args).toEqual({
            title: "Demande envoyee", body: "Un expert vous contactera.",
        });
    });

    it.each([
        ["refused by the backend", () => Promise.resolve(answer(401, { message: "JWT invalide" })), /erreur 401/],
        ["backend unreachable", () => Promise.reject(new TypeError("Failed to fetch")), /serveur ne répond pas/],
    ])("%s: dialog stays open with its content and says so", async (_n, submit, message) => {
        const { actions, store, agent } = setup({ backend: fakeBackend({ submitSupportRequest: vi.fn(submit) }) });
        store.set({ showUrgency: true, urgencyType: "slow", urgencyDescription: "Très lent" });
        await actions.submitUrgency();
        expect(store.get()).toMatchObject({ showUrgency: true, urgencyDescription: "Très lent", urgencyType: "slow" });
        expect(store.get().urgencyError).toMatch(message);
        expect(agent.calls).toEqual([]);
    });

    it("a description of blanks sends nothing", async () => {
        const { actions, store, backend } = setup();
        store.set({ showUrgency: true, urgencyDescription: "  \n " });
        await actions.submitUrgency();
        expect(backend.submitSupportRequest).not.toHaveBeenCalled();
        expect(store.get().showUrgency).toBe(true);
    });
});
