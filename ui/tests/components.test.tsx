import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import { createStore, initialState } from "../src/store";
import { DashboardPage } from "../src/pages/DashboardPage";
import { ScanPage } from "../src/pages/ScanPage";
import { ChatPage } from "../src/pages/ChatPage";
import { SettingsPage, UpdateModal } from "../src/pages/SettingsPage";
import { ToolsPage } from "../src/pages/ToolsPage";
import { UPDATE_CHECK_FAILED } from "../src/actions";
import { ScriptLoaderModal } from "../src/pages/ToolsPage";
import { answer, fakeAgent, fakeBackend, fakeTimers, flush, health, metrics, report, section, setup } from "./helpers";

afterEach(cleanup);

const noop = () => {};
const EVIL = `<img src=x onerror="window.__pwned=1">`;

describe("DashboardPage", () => {
    const base = { metrics: null, health: null, actionRunning: null, onRefresh: noop, onQuickAction: noop, onGoToTools: noop, onShowUrgency: noop };

    it("without data: red card, score 0, all fine text, bare % and no disk card", () => {
        const { container } = render(<DashboardPage {...base} />);
        expect(container.querySelector(".score-value")?.textContent).toBe("0");
        expect((container.querySelector(".score-card") as HTMLElement).style.borderColor).toMatch(/ef4444|239, 68, 68/);
        screen.getByText("Tout fonctionne correctement");
        expect([...container.querySelectorAll(".metric-value")].map((e) => e.textContent)).toEqual(["%", "%"]);
    });

    it("lists issues and marks only the running quick action, disabling all three", () => {
        const onQuick = vi.fn();
        const { container } = render(
            <DashboardPage {...base} metrics={metrics} health={{ score: 55, status: "warning", issues: ["Mémoire faible", "Disque C:\\ plein"] }}
                actionRunning="fix_network" onQuickAction={onQuick} />,
        );
        expect([...container.querySelectorAll(".issues li")].map((e) => e.textContent)).toEqual(["Mémoire faible", "Disque C:\\ plein"]);
        const buttons = [...container.querySelectorAll<HTMLButtonElement>(".action-btn")];
        expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
            ["Nettoyage", true], ["En cours...", true], ["Reparer Imprimante", true], ["Boite a Outils", false],
        ]);
        expect(buttons[1].classList.contains("running")).toBe(true);
    });

    it("shows the security card only when the protection state is unknown", () => {
        const security = (issues: string[]) => ({
            antivirus_enabled: true, realtime_protection: true, firewall_enabled: true,
            last_scan_days: 0, definitions_age_days: 0, issues,
        });
        const cases: [string[] | null, boolean][] = [
            [null, false],
            [[], false],
            [["Pare-feu désactivé"], false],
            [["Pare-feu désactivé", "État de la protection inconnu"], true],
        ];
        for (const [issues, shown] of cases) {
            const { container, unmount } = render(
                <DashboardPage {...base} health={health} security={issues ? security(issues) : null} />,
            );
            const card = container.querySelector(".security-card");
            expect(card !== null, JSON.stringify(issues)).toBe(shown);
            if (shown) expect(card!.textContent).toContain("État de la protection inconnu");
            unmount();
        }
    });
});

describe("ToolsPage", () => {
    const scripts = [
        { id: 1, slug: "cleanup", name: "Nettoyage", description: "d", category: "maintenance", code: "", language: "powershell" },
        { id: 2, slug: "evil", name: EVIL, description: EVIL, category: "weird", code: "", language: "powershell" },
    ];

    it("renders catalogue texts as text and filters by category", () => {
        const onSelect = vi.fn();
        const { container, rerender } = render(
            <ToolsPage scripts={scripts} selectedCategory="all" actionRunning={null} onSelectCategory={onSelect} onRunScript={noop} />,
        );
        expect(container.querySelectorAll(".tool-card")).toHaveLength(2);
        expect(container.querySelector("img")).toBeNull();
        expect(screen.getAllByText(EVIL)).toHaveLength(2);
        expect([...container.querySelectorAll(".category-btn")].map((b) => b.textContent)).toEqual([
            "Tous", "🧹 Entretien", "🌐 Connexion", "🖨️ Impression", "🛡️ Sécurité", "⚡ Avancé",
        ]);
        fireEvent.click(screen.getByText("⚡ Avancé"));
        expect(onSelect).toHaveBeenCalledWith("custom");
        rerender(<ToolsPage scripts={scripts} selectedCategory="custom" actionRunning={null} onSelectCategory={onSelect} onRunScript={noop} />);
        screen.getByText("Aucun outil disponible dans cette categorie.");
    });

    it("a tool name carries its full text as tooltip, for a long unbroken name cut on screen", () => {
        const long = "Reinitialisation" + "Complete".repeat(12);
        const { container } = render(
            <ToolsPage scripts={[{ ...scripts[0], name: long }]} selectedCategory="all" actionRunning={null} onSelectCategory={noop} onRunScript={noop} />,
        );
        const name = container.querySelector(".tool-name")!;
        expect(name.getAttribute("title")).toBe(long);
        expect(name.textContent).toBe(long);
    });
});

describe("ScriptLoaderModal", () => {
    it("shows the category icon, or a bolt for an unknown category, and the end text at 100 %", () => {
        const script = { id: 1, slug: "x", name: "Outil", description: "", category: "printer", code: "", language: "python" };
        const { container, rerender } = render(<ScriptLoaderModal script={script} message="Redémarrage du spooler..." progress={45} />);
        expect(container.querySelector(".loader-icon")?.textContent).toBe("🖨️");
        screen.getByText("Veuillez patienter, votre PC reste utilisable pendant l'opération.");
        rerender(<ScriptLoaderModal script={{ ...script, category: "autre" }} message="Termine avec succes !" progress={100} />);
        expect(container.querySelector(".loader-icon")?.textContent).toBe("⚡");
        expect(container.querySelector(".loader-percent")?.textContent).toBe("100%");
        screen.getByText("Opération terminée !");
    });
});

describe("ScanPage", () => {
    const props = { scanRunning: false, scanStep: 0, scanProgress: 0, scanError: null, onRunScan: noop, onShowUrgency: noop, getAdvice: async () => "", onExport: noop };

    it("loader marks done, current and pending steps; outside the table shows '?' and 'Finalisation...'", () => {
        const { container, rerender } = render(<ScanPage {...props} scanRunning scanStep={8} scanProgress={100} scanReport={null} />);
        const states = [...container.querySelectorAll(".scan-step")].map((e) => e.className.replace("scan-step ", ""));
        expect(states).toEqual(["done", "done", "done", "done", "done", "done", "done", "done", "current", "pending"]);
        expect(container.querySelector(".scan-step-label")?.textContent).toBe("Espace disque");
        rerender(<ScanPage {...props} scanRunning scanStep={10} scanProgress={95} scanReport={null} />);
        expect(container.querySelector(".radar-center")?.textContent).toBe("?");
        screen.getByText("Finalisation...");
    });

    it("expands sections, cuts details, shows hostile texts as text, and escalation opens the dialog", async () => {
        const onUrgency = vi.fn();
        const r = report({
            status: "critical",
            sections: [
                section({ title: EVIL, icon: "zzz", status: "warning", action: "", items: { summary: "s", details: Array.from({ length: 9 }, (_, i) => ({ a: i, b: EVIL, c: 1, d: 2, e: 3 })) } }),
                section({ action: "Fermez les ports", items: { summary: "t", details: "x" } }),
            ],
        });
        const { container } = render(<ScanPage {...props} scanReport={r} onShowUrgency={onUrgency} />);
        const cards = container.querySelectorAll(".scan-section");
        expect(cards[0].querySelector(".section-icon")?.textContent).toBe("zzz");
        fireEvent.click(cards[0]);
        fireEvent.click(cards[1]);
        expect(container.querySelectorAll(".scan-section.expanded")).toHaveLength(2);
        expect(cards[0].querySelectorAll(".detail-row")).toHaveLength(8);
        expect(cards[0].querySelectorAll(".detail-row")[0].querySelectorAll(".detail-cell")).toHaveLength(4);
        expect(cards[0].querySelector(".section-action")).toBeNull();
        expect(cards[1].querySelector(".section-action")?.textContent).toBe("Recommandation: Fermez les ports");
        expect(cards[1].querySelector(".section-details")).toBeNull();
        expect(container.querySelector("img")).toBeNull();
        fireEvent.click(screen.getByText("Demander une intervention"));
        expect(onUrgency).toHaveBeenCalled();
        fireEvent.click(cards[0]);
        expect(container.querySelectorAll(".scan-section.expanded")).toHaveLength(1);
    });

    it("empty state shows a shield symbol, not the English word", () => {
        const { container } = render(<ScanPage {...props} scanReport={null} />);
        expect(container.querySelector(".scan-empty")?.textContent).not.toContain("Shield");
        const icon = container.querySelector(".scan-empty svg.scan-empty-icon")!;
        expect(icon.getAttribute("role")).toBe("img");
        expect(icon.getAttribute("aria-label")).toBe("Bouclier de protection");
    });

    it("advice: spinner while asked, then the text as text", async () => {
        let answer!: (t: string) => void;
        const getAdvice = vi.fn(() => new Promise<string>((res) => (answer = res)));
        const { container } = render(<ScanPage {...props} scanReport={report()} getAdvice={getAdvice} />);
        fireEvent.click(screen.getByText("Obtenir des recommandations"));
        screen.getByText("Analyse en cours...");
        await act(async () => answer(EVIL));
        expect(container.querySelector(".ai-text")?.textContent).toBe(EVIL);
        expect(container.querySelector("img")).toBeNull();
        screen.getByText("Nouvelle analyse");
    });
});

describe("ChatPage", () => {
    it("a blank input cannot be sent by the button; Enter calls onSend; actions run as key and label", () => {
        const onSend = vi.fn();
        const onQuick = vi.fn();
        const messages = [{ id: 2, role: "assistant" as const, content: EVIL, timestamp: new Date(2026, 0, 1, 9, 5), action: "cleanup" }];
        const { container } = render(<ChatPage messages={messages} input="   " loading={false} onInputChange={noop} onSend={onSend} onQuickAction={onQuick} />);
        expect(screen.getByText("Envoyer").hasAttribute("disabled")).toBe(true);
        expect(container.querySelector("img")).toBeNull();
        fireEvent.click(screen.getByText("Executer cleanup"));
        expect(onQuick).toHaveBeenCalledWith("cleanup", "cleanup");
        screen.getByText("09:05");
    });

    it("a suggested action that names a catalogue script shows the script's name and runs its slug", () => {
        const onQuick = vi.fn();
        const at = new Date(2026, 0, 1, 9, 5);
        const messages = [
            { id: 2, role: "assistant" as const, content: "a", timestamp: at, action: "fix_printer" },
            { id: 3, role: "assistant" as const, content: "b", timestamp: at, action: "unknown_tool" },
        ];
        const scripts = [
            { id: 7, slug: "fix_printer", name: "Réparer l'imprimante", description: "", category: "printer", code: "", language: "powershell" },
            { id: 8, slug: "unknown_tool_2", name: "Autre", description: "", category: "custom", code: "", language: "powershell" },
        ];
        render(<ChatPage messages={messages} scripts={scripts} input="" loading={false} onInputChange={noop} onSend={noop} onQuickAction={onQuick} />);
        fireEvent.click(screen.getByText("Executer Réparer l'imprimante"));
        expect(onQuick).toHaveBeenCalledWith("fix_printer", "Réparer l'imprimante");
        fireEvent.click(screen.getByText("Executer unknown_tool"));
        expect(onQuick).toHaveBeenLastCalledWith("unknown_tool", "unknown_tool");
    });

    it("follows the newest message unless the user scrolled up; a sent question brings it back", () => {
        const at = new Date(2026, 0, 1, 9, 5);
        const msg = (id: number, role: "user" | "assistant") => ({ id, role, content: "m" + id, timestamp: at });
        let messages = [msg(1, "assistant")];
        const view = (loading = false) => <ChatPage messages={messages} input="" loading={loading} onInputChange={noop} onSend={noop} onQuickAction={noop} />;
        const { container, rerender } = render(view());
        const list = container.querySelector<HTMLElement>(".chat-messages")!;
        // happy-dom lays nothing out: the list is 300 px high and holds 200 px per message.
        Object.defineProperty(list, "clientHeight", { configurable: true, get: () => 300 });
        Object.defineProperty(list, "scrollHeight", { configurable: true, get: () => 200 * list.querySelectorAll(".chat-message").length });
        const scrollTo = (top: number) => {
            list.scrollTop = top;
            fireEvent.scroll(list);
        };

        messages = [...messages, msg(2, "user")];
        rerender(view(true));
        expect(list.scrollTop).toBe(list.scrollHeight);
        messages = [...messages, msg(3, "assistant")];
        rerender(view());
        expect(list.scrollTop).toBe(600);

        scrollTo(100); // reading an earlier message
        messages = [...messages, msg(4, "assistant")];
        rerender(view());
        expect(list.scrollTop).toBe(100);

        messages = [...messages, msg(5, "user")];
        rerender(view(true));
        expect(list.scrollTop).toBe(list.scrollHeight);
        scrollTo(list.scrollHeight - 300 - 20); // back near the end: following again
        messages = [...messages, msg(6, "assistant")];
        rerender(view());
        expect(list.scrollTop).toBe(list.scrollHeight);
    });
});

describe("Settings", () => {
    it("before the first refresh: empty name, bare platform name and three X tiles", () => {
        const { container } = render(<SettingsPage metrics={null} security={null} deviceToken="" updateChecking={false} updateError={null} platform="linux" onCheckUpdates={noop} />);
        expect([...container.querySelectorAll(".tile-mark")].map((e) => e.textContent)).toEqual(["X", "X", "X"]);
        const values = [...container.querySelectorAll<HTMLInputElement>(".setting-value")].map((e) => e.value);
        expect(values).toEqual(["", "Linux ", "..."]);
    });

    it("a flag left true because nothing could be read shows ?, not OK", () => {
        const security = { antivirus_enabled: true, realtime_protection: false, firewall_enabled: true, last_scan_days: 0, definitions_age_days: 0 };
        const marks = (issues: string[]) => {
            const { container, unmount } = render(<SettingsPage metrics={null} security={{ ...security, issues }} deviceToken="" updateChecking={false} updateError={null} platform="windows" onCheckUpdates={noop} />);
            const out = [...container.querySelectorAll(".tile-mark")].map((e) => e.textContent);
            unmount();
            return out;
        };
        expect(marks(["Protection temps réel désactivée"])).toEqual(["OK", "X", "OK"]);
        expect(marks(["Protection temps réel désactivée", "État de la protection inconnu"])).toEqual(["?", "X", "?"]);
    });

    it("update dialog: one paragraph per notes line; no close while downloading", () => {
        const onClose = vi.fn();
        const { container, rerender } = render(<UpdateModal info={{ version: "2.1.0", notes: "a\n\nc" }} downloading={false} progress={0} onClose={onClose} onInstall={noop} />);
        expect([...container.querySelectorAll(".release-notes p")].map((p) => p.textContent)).toEqual(["a", "", "c"]);
        rerender(<UpdateModal info={{ version: "2.1.0", notes: "" }} downloading progress={100} onClose={onClose} onInstall={noop} />);
        expect(container.querySelector(".release-notes")).toBeNull();
        fireEvent.click(container.querySelector(".modal-overlay")!);
        expect(onClose).not.toHaveBeenCalled();
        expect(container.querySelector(".modal-close")).toBeNull();
        screen.getByText("Prêt !");
    });
});

describe("App", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    function mount(agent = fakeAgent(), backend = fakeBackend()) {
        const t = setup({ agent, backend, store: createStore(initialState(new Date(0))) });
        const handlers: Record<string, (p: unknown) => void> = {};
        const unlisten = vi.fn();
        const listen = vi.fn(async (name: string, fn: (p: unknown) => void) => {
            handlers[name] = fn;
            return unlisten;
        });
        const view = render(
            <App store={t.store} actions={t.actions} timers={fakeTimers} platform="windows" listen={listen}
                getAdvice={async () => ""} exportReport={noop} />,
        );
        return { ...t, handlers, unlisten, view };
    }

    it("leaves the loading screen after a failed first refresh, with a red 'Critique' status", async () => {
        const { view } = mount(fakeAgent({ get_health_score: () => Promise.reject("down") }));
        screen.getByText("Chargement...");
        await act(flush);
        const status = view.container.querySelector(".status-line") as HTMLElement;
        expect(status.textContent).toBe("● Critique");
        expect(status.style.color).toMatch(/ef4444|239, 68, 68/);
    });

    it("refreshes every 30 s and on run-scan, loads the catalogue once, and unsubscribes on unmount", async () => {
        const { agent, handlers, backend, view, unlisten, store } = mount();
        await act(flush);
        const refreshes = () => agent.calls.filter((c) => c.cmd === "get_device_token").length;
        expect(refreshes()).toBe(1);
        await act(async () => { vi.advanceTimersByTime(30000); await flush(); });
        expect(refreshes()).toBe(2);
        store.set({ currentPage: "chat" });
        await act(async () => { handlers["run-scan"](null); await flush(); });
        expect(refreshes()).toBe(3);
        expect(store.get().currentPage).toBe("chat");
        expect(agent.calls.map((c) => c.cmd)).not.toContain("run_security_scan");
        expect(backend.fetchScripts).toHaveBeenCalledTimes(1);
        view.unmount();
        // hook cleanups of an unmounted tree run on the next frame
        await act(async () => { vi.advanceTimersByTime(100); await flush(); });
        expect(unlisten).toHaveBeenCalled();
        vi.advanceTimersByTime(60000);
        expect(refreshes()).toBe(3);
    });

    it("navigates with the sidebar and keeps the chat history across pages", async () => {
        const { view, store } = mount();
        await act(flush);
        store.set({ chatInput: "Bonjour" });
        fireEvent.click(view.container.querySelector('[data-page="chat"]')!);
        expect(view.container.querySelector(".nav-btn.active")?.textContent).toContain("Assistant IA");
        fireEvent.click(screen.getByText("Envoyer"));
        await act(flush);
        fireEvent.click(view.container.querySelector('[data-page="settings"]')!);
        screen.getByText("Parametres");
        fireEvent.click(view.container.querySelector('[data-page="chat"]')!);
        expect(view.container.querySelectorAll(".chat-message")).toHaveLength(3);
    });

    it("the intervention dialog keeps what was typed when closed and reopened", async () => {
        const { view, store } = mount();
        await act(flush);
        fireEvent.click(screen.getByText("J'appelle un expert"));
        fireEvent.input(view.container.querySelector("textarea")!, { target: { value: "Écran noir" } });
        fireEvent.change(view.container.querySelector("select")!, { target: { value: "virus" } });
        fireEvent.click(view.container.querySelector(".modal-overlay")!);
        expect(view.container.querySelector(".modal")).toBeNull();
        fireEvent.click(screen.getByText("J'appelle un expert"));
        expect(view.container.querySelector("textarea")!.value).toBe("Écran noir");
        expect(store.get().urgencyType).toBe("virus");
        fireEvent.click(view.container.querySelector(".modal")!);
        expect(view.container.querySelector(".modal")).not.toBeNull();
    });

    it("a refused support request keeps the dialog open with its text and says so", async () => {
        const backend = fakeBackend({ submitSupportRequest: vi.fn(async () => answer(500, { message: "boom" })) });
        const { view } = mount(fakeAgent(), backend);
        await act(flush);
        fireEvent.click(screen.getByText("J'appelle un expert"));
        fireEvent.input(view.container.querySelector("textarea")!, { target: { value: "Plus rien ne marche" } });
        fireEvent.click(screen.getByText("Envoyer"));
        await act(flush);
        expect(view.container.querySelector(".urgency-modal")).not.toBeNull();
        expect(view.container.querySelector("textarea")!.value).toBe("Plus rien ne marche");
        expect(view.container.querySelector(".form-error")?.textContent).toMatch(/n'a pas été enregistrée \(erreur 500\)/);
    });

    it("the result of an action shows over the page it was started from, whatever the page", async () => {
        const cleanupScript = { id: 1, slug: "cleanup", name: "Nettoyage", description: "", category: "maintenance", code: "x", language: "powershell" };
        const backend = fakeBackend({ fetchScripts: vi.fn(async () => answer(200, [cleanupScript])) });
        const agent = fakeAgent({ run_script: () => Promise.reject("disque plein") });
        const { view, store } = mount(agent, backend);
        await act(flush);
        const toast = () => view.container.querySelector(".toast-layer .result-toast")?.textContent;

        fireEvent.click(screen.getByText("Nettoyage")); // dashboard quick action
        await act(flush);
        expect(store.get().currentPage).toBe("dashboard");
        expect(toast()).toBe("Erreur : disque plein");
        await act(async () => { vi.advanceTimersByTime(5000); await flush(); });
        expect(toast()).toBeUndefined();

        store.set({ currentPage: "chat", messages: [{ id: 2, role: "assistant", content: "x", timestamp: new Date(0), action: "fix_printer" }] });
        await act(flush);
        fireEvent.click(screen.getByText("Executer fix_printer"));
        await act(flush);
        expect(toast()).toMatch(/Outil « fix_printer » non disponible/);

        store.set({ currentPage: "tools", actionResult: null });
        await act(flush);
        fireEvent.click(screen.getByText("Lancer"));
        await act(flush);
        expect(toast()).toBe("Erreur : disque plein");
        expect(view.container.querySelector(".tools-page .result-toast")).toBeNull();
    });

    it("a failed update check says so on the settings page instead of claiming the latest version", async () => {
        const backend = fakeBackend({ checkUpdate: vi.fn(() => Promise.reject(new TypeError("Failed to fetch"))) });
        const { view, agent } = mount(fakeAgent(), backend);
        await act(flush);
        fireEvent.click(view.container.querySelector('[data-page="settings"]')!);
        fireEvent.click(screen.getByText("Verifier les mises a jour"));
        await act(flush);
        expect(view.container.querySelector(".update-error")?.textContent).toBe(UPDATE_CHECK_FAILED);
        expect(agent.calls.some((c) => c.cmd === "send_notification")).toBe(false);
    });
});
