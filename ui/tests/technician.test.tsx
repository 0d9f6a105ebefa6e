// What a technician relies on: the SOS names its PC (with a fallback for older backends), the
// link's real state, the catalogue of this system only, clear script errors and their history.
import { act, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OTHER_SYSTEM, URGENCY_OFFLINE } from "../src/actions";
import { App } from "../src/App";
import { failureText, fitsPlatform, HISTORY_SIZE } from "../src/catalogue";
import { linkPill, readLinkStatus } from "../src/linkStatus";
import { SettingsPage } from "../src/pages/SettingsPage";
import { ToolsPage } from "../src/pages/ToolsPage";
import type { ScriptRecord } from "../src/types";
import { TOKEN, answer, fakeAgent, fakeBackend, fakeTimers, flush, metrics, setup } from "./helpers";

beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-15T09:05:00"));
});
afterEach(() => vi.useRealTimers());

const noop = () => {};

function script(slug: string, os?: string | null): ScriptRecord {
    const s: ScriptRecord = {
        id: slug,
        slug,
        name: "Outil " + slug,
        description: "",
        category: "maintenance",
        code: "echo " + slug,
        language: os === "linux" ? "sh" : "powershell",
    };
    if (os !== undefined) s.os = os;
    return s;
}

describe("support request: names its PC and who to call, with a fallback", () => {
    const pgrst204 = answer(400, {
        code: "PGRST204",
        message: "Could not find the 'device_token' column of 'support_requests' in the schema cache",
        details: null,
        hint: null,
    });
    const base = { type: "network", description: "Plus rien", status: "pending", priority: "urgent" };
    const full = { ...base, device_token: TOKEN, hostname: "PC-SALON", contact_name: "Ana Dupont", contact_phone: "06 12 34 56 78" };

    it.each([
        ["new columns accepted: one request with everything", [answer(201, null)], [full], true, null],
        ["PGRST204: sent again once with the four fields", [pgrst204, answer(201, null)], [full, base], true, null],
        ["PGRST204 then refused: the dialog says so", [pgrst204, answer(401, { message: "JWT" })], [full, base], false, /erreur 401/],
        ["another 400 is not retried", [answer(400, { code: "PGRST102", message: "bad" }), answer(201, null)], [full], false, /erreur 400/],
        ["PGRST204 twice: no third request", [pgrst204, pgrst204], [full, base], false, /erreur 400/],
        ["a 400 body that is not JSON is not retried", [answer(400, "!html"), answer(201, null)], [full], false, /erreur 400/],
    ])("%s", async (_n, answers, sent, stored, error) => {
        const queue = [...answers];
        const submit = vi.fn(async (_row: unknown) => queue.shift()!);
        const { actions, store, agent } = setup({ backend: fakeBackend({ submitSupportRequest: submit }) });
        store.set({
            metrics,
            deviceToken: TOKEN,
            showUrgency: true,
            urgencyType: "network",
            urgencyDescription: "Plus rien",
            urgencyContactName: "  Ana Dupont ",
            urgencyContactPhone: "06 12 34 56 78",
        });
        await actions.submitUrgency();
        expect(submit.mock.calls.map((c) => c[0])).toEqual(sent);
        expect(store.get().showUrgency).toBe(!stored);
        if (error) expect(store.get().urgencyError).toMatch(error);
        else expect(store.get().urgencyError).toBeNull();
        expect(agent.calls.some((c) => c.cmd === "send_notification")).toBe(stored);
    });

    it("blank contact fields and an unknown PC send only what is known; nothing to drop means no retry", async () => {
        const submit = vi.fn(async (_row: unknown) => answer(400, { code: "PGRST204", message: "x" }));
        const { actions, store } = setup({ backend: fakeBackend({ submitSupportRequest: submit }) });
        store.set({ showUrgency: true, urgencyType: "crash", urgencyDescription: "Écran bleu", urgencyContactName: "  " });
        await actions.submitUrgency();
        expect(submit).toHaveBeenCalledTimes(1);
        expect(submit.mock.calls[0][0]).toEqual({ type: "crash", description: "Écran bleu", status: "pending", priority: "urgent" });
    });

    it("the retry that cannot reach the backend keeps the dialog and says so", async () => {
        const submit = vi
            .fn()
            .mockResolvedValueOnce(pgrst204)
            .mockRejectedValueOnce(new TypeError("Failed to fetch"));
        const { actions, store } = setup({ backend: fakeBackend({ submitSupportRequest: submit }) });
        store.set({ deviceToken: TOKEN, showUrgency: true, urgencyDescription: "x" });
        await actions.submitUrgency();
        expect(store.get()).toMatchObject({ showUrgency: true, urgencyDescription: "x", urgencyError: URGENCY_OFFLINE });
    });
});

describe("link status", () => {
    it.each([
        [{ state: "connecting", error: "" }, "Connexion…", "grey", undefined],
        [{ state: "connected", error: "" }, "Connecté", "green", undefined],
        [{ state: "offline", error: "Serveur injoignable : refused" }, "Hors connexion", "red", "Serveur injoignable : refused"],
        [{ state: "offline", error: "" }, "Hors connexion", "red", undefined],
        // The key never reaches the page, even if a text carried it.
        [{ state: "offline", error: "bad key s3cret-key" }, "Hors connexion", "red", "bad key ***"],
    ])("%j shows its pill", (value, text, colour, title) => {
        const status = readLinkStatus(value)!;
        expect(linkPill(status, "s3cret-key")).toEqual(title === undefined ? { text, colour } : { text, colour, title });
    });

    it.each([[null], ["connected"], [{ state: "online" }], [{}]])("%j is not a link status", (value) => {
        expect(readLinkStatus(value)).toBeNull();
    });

    it("the settings pill shows the state and, offline, the reason in its tooltip", () => {
        const view = (linkStatus?: { state: "connecting" | "connected" | "offline"; error: string }) =>
            render(
                <SettingsPage metrics={null} security={null} deviceToken="" linkStatus={linkStatus} accessKey="k3y-k3y"
                    updateChecking={false} updateError={null} platform="linux" onCheckUpdates={noop} />,
            );
        let r = view();
        expect(r.container.querySelector(".link-pill")!.textContent).toBe("Connexion…");
        r.unmount();
        r = view({ state: "offline", error: "Rapport refusé par le serveur (HTTP 401) : JWT k3y-k3y" });
        const pill = r.container.querySelector(".link-pill")!;
        expect(pill.className).toContain("red");
        expect(pill.getAttribute("title")).toBe("Rapport refusé par le serveur (HTTP 401) : JWT ***");
        expect(pill.textContent).toContain("Hors connexion");
        expect(r.container.innerHTML).not.toContain("k3y-k3y");
        r.unmount();
        r = view({ state: "connected", error: "" });
        expect(r.container.querySelector(".link-pill")!.textContent).toBe("Connecté");
        expect(r.container.querySelector(".link-pill")!.hasAttribute("title")).toBe(false);
    });

    it("the app asks the agent at start and every 30 s, and follows the link-status event", async () => {
        let status: unknown = { state: "connecting", error: "" };
        const agent = fakeAgent({ get_link_status: () => status });
        const { store, actions } = setup({ agent });
        const handlers: Record<string, (p: unknown) => void> = {};
        const listen = vi.fn(async (name: string, fn: (p: unknown) => void) => {
            handlers[name] = fn;
            return () => delete handlers[name];
        });
        render(<App store={store} actions={actions} timers={fakeTimers} platform="windows" listen={listen}
            getAdvice={async () => ""} exportReport={noop} />);
        await act(flush);
        expect(store.get().linkStatus.state).toBe("connecting");
        act(() => handlers["link-status"]({ state: "offline", error: "Serveur injoignable : x" }));
        expect(store.get().linkStatus).toEqual({ state: "offline", error: "Serveur injoignable : x" });
        status = { state: "connected", error: "" };
        await act(async () => {
            vi.advanceTimersByTime(30000);
            await flush();
        });
        expect(store.get().linkStatus.state).toBe("connected");
        // Nothing about the link is asked of the backend.
        expect(agent.calls.filter((c) => c.cmd === "get_link_status").length).toBe(2);
    });
});

describe("catalogue by system", () => {
    it.each([
        [undefined, true, true],
        [null, true, true],
        ["", true, true],
        ["windows", true, false],
        ["Windows", true, false],
        ["linux", false, true],
        ["macos", false, false],
    ])("os %j: windows %s, linux %s", (os, onWindows, onLinux) => {
        expect(fitsPlatform(script("a", os as string | null | undefined), "windows")).toBe(onWindows);
        expect(fitsPlatform(script("a", os as string | null | undefined), "linux")).toBe(onLinux);
    });

    it.each([
        ["windows", ["any", "win"]],
        ["linux", ["any", "lin"]],
    ] as const)("on %s only its scripts are listed and found by a repair key", async (platform, slugs) => {
        const rows = [script("any"), script("win", "windows"), script("lin", "linux")];
        const backend = fakeBackend({ fetchScripts: vi.fn(async () => answer(200, rows)) });
        const { actions, store, agent } = setup({ backend, platform });
        await actions.fetchScripts();
        expect(store.get().scripts.map((s) => s.slug)).toEqual(slugs);
        const other = platform === "windows" ? "lin" : "win";
        await actions.quickAction(other, other);
        expect(agent.calls.some((c) => c.cmd === "run_script")).toBe(false);
        expect(store.get().actionResult).toMatchObject({ success: false, unavailable: true });
    });

    it("a script for another system is not run even when handed over directly", async () => {
        const { actions, store, agent } = setup({ platform: "linux" });
        await actions.runScript(script("win", "windows"));
        expect(agent.calls).toEqual([]);
        expect(store.get().actionResult).toEqual({ success: false, message: OTHER_SYSTEM });
    });
});

describe("script errors and history", () => {
    it.each([
        ["Erreur: Erreur: No such file or directory (os error 2)", "No such file or directory (os error 2)"],
        ["Interpréteur introuvable : powershell", "Interpréteur introuvable : powershell"],
        ["erreur : disque plein", "disque plein"],
        ["Error: boom", "boom"],
        ["", "le script a échoué sans message."],
        ["Traceback (most recent call last):\n  Erreur: x", "Traceback (most recent call last):\n  Erreur: x"],
    ])("%j reads %j", (raw, text) => {
        expect(failureText(raw)).toBe(text);
    });

    it("the toast says Erreur once, whatever the layers added", async () => {
        const agent = fakeAgent({ run_script: () => Promise.reject("Erreur: Interpréteur introuvable : powershell") });
        const backend = fakeBackend({ fetchScripts: vi.fn(async () => answer(200, [script("cleanup")])) });
        const { store, actions } = setup({ agent, backend });
        const { container } = render(<App store={store} actions={actions} timers={fakeTimers} platform="windows"
            listen={async () => noop} getAdvice={async () => ""} exportReport={noop} />);
        await act(flush);
        store.set({ currentPage: "tools" });
        await act(flush);
        fireEvent.click(container.querySelector(".tool-run-btn")!);
        await act(flush);
        expect(container.querySelector(".result-toast")!.textContent).toBe("Erreur : Interpréteur introuvable : powershell");
    });

    it("successful runs keep their output, newest first, up to the history size; failures add nothing", async () => {
        let n = 0;
        const agent = fakeAgent({
            run_script: () => {
                n += 1;
                return n === 3 ? Promise.reject("exit 1") : "sortie " + n + "\n";
            },
        });
        const { actions, store } = setup({ agent });
        for (let i = 0; i < HISTORY_SIZE + 3; i++) {
            await actions.runScript(script("s" + i));
            vi.advanceTimersByTime(5000);
        }
        const history = store.get().scriptHistory;
        expect(history).toHaveLength(HISTORY_SIZE);
        expect(history[0]).toMatchObject({ name: "Outil s12", output: "sortie 13\n" });
        expect(history.some((r) => r.output === "sortie 3\n")).toBe(false);
        expect(history[0].at).toBeInstanceOf(Date);
    });

    it("the tools page shows each run's output to copy for a technician", () => {
        const runs = [
            { id: 2, name: "Réseau", at: new Date("2026-12-15T09:06:07"), output: "DNS vidé\n" },
            { id: 1, name: "Nettoyage", at: new Date("2026-12-15T09:05:00"), output: "" },
        ];
        const { container } = render(<ToolsPage scripts={[]} history={runs} selectedCategory="all" actionRunning={null}
            onSelectCategory={noop} onRunScript={noop} />);
        const entries = [...container.querySelectorAll(".run-entry")];
        expect(entries.map((e) => e.querySelector("summary")!.textContent)).toEqual(["Réseau09:06:07", "Nettoyage09:05:00"]);
        expect(entries.map((e) => e.querySelector("pre")!.textContent)).toEqual(["DNS vidé\n", "(aucune sortie)"]);
        expect((entries[0] as HTMLDetailsElement).open).toBe(true);
    });
});
