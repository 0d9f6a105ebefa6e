// The App procedures: refresh, catalogue, script runs, scan, chat, update check, support request.
// They read and write the store and reach the outside only through the injected dependencies.

import type { Backend } from "./backend";
import { errorText } from "./bridge";
import { catalogueRows, failureText, fitsPlatform, HISTORY_SIZE, messagesFor } from "./catalogue";
import { type Platform, releasePageUrl, UI_VERSION } from "./config";
import { readLinkStatus } from "./linkStatus";
import type { AppState, Store } from "./store";
import type { Timers } from "./timers";
import type {
    ChatMessage,
    HealthScore,
    ScanReport,
    ScriptRecord,
    SecurityStatus,
    SystemMetrics,
} from "./types";

export interface ActionDeps {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    openUrl(url: string): Promise<unknown>;
    backend: Backend;
    timers: Timers;
    log(...args: unknown[]): void;
    releaseBaseUrl: string;
    /** The system the agent runs on: only the catalogue scripts for it are listed and run. */
    platform?: Platform;
}

export const LOADER_DONE = "Termine avec succes !";
export const CHAT_OFFLINE = "Connexion impossible.";
export const UPDATE_CHECK_FAILED =
    "Impossible de vérifier les mises à jour pour le moment. Réessayez plus tard.";
export const URGENCY_OFFLINE =
    "Envoi impossible : le serveur ne répond pas. Vérifiez votre connexion puis réessayez.";
export const urgencyRefused = (status: number) =>
    `La demande n'a pas été enregistrée (erreur ${status}). Réessayez ou appelez votre technicien.`;
export const OTHER_SYSTEM = "Cet outil est prévu pour un autre système.";
/** PostgREST's answer to a row naming a column the table does not have. */
export const PGRST_UNKNOWN_COLUMN = "PGRST204";
export const toolUnavailable = (label: string) =>
    `Outil « ${label} » non disponible. Demandez à votre technicien de l'ajouter.`;

function nonEmptyText(v: unknown): string | null {
    return typeof v === "string" && v !== "" ? v : null;
}

/** Text of an assistant answer: its response, else its error, else "Erreur.". */
export function chooseAnswer(answer: unknown): { content: string; action?: string } {
    const a = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
    const content = nonEmptyText(a.response) ?? nonEmptyText(a.error) ?? "Erreur.";
    const action = nonEmptyText(a.action);
    return action ? { content, action } : { content };
}

export type Actions = ReturnType<typeof createActions>;

export function createActions(store: Store, deps: ActionDeps) {
    const { invoke, backend, timers, log } = deps;
    const platform = deps.platform ?? "windows";
    let runCount = 0;
    const set = (patch: Partial<AppState>) => store.set(patch);
    const clearResultLater = () => timers.setTimeout(() => set({ actionResult: null }), 5000);

    async function refreshData(): Promise<void> {
        try {
            const [metrics, health, security, deviceToken] = await Promise.all([
                invoke("get_system_metrics"),
                invoke("get_health_score"),
                invoke("get_security_status"),
                invoke("get_device_token"),
            ]);
            set({
                metrics: metrics as SystemMetrics,
                health: health as HealthScore,
                security: security as SecurityStatus,
                deviceToken: typeof deviceToken === "string" ? deviceToken : String(deviceToken),
            });
        } catch (e) {
            log("Error fetching data:", e);
        } finally {
            set({ initialLoading: false });
        }
    }

    /** The link's state as the agent's last heartbeat saw it (no request to the backend). */
    async function refreshLinkStatus(): Promise<void> {
        try {
            applyLinkStatus(await invoke("get_link_status"));
        } catch (e) {
            log("Error fetching link status:", e);
        }
    }

    function applyLinkStatus(value: unknown): void {
        const status = readLinkStatus(value);
        if (status) set({ linkStatus: status });
    }

    async function fetchScripts(): Promise<void> {
        try {
            const res = await backend.fetchScripts();
            if (!res.ok) return;
            const rows = catalogueRows(await res.json());
            if (rows === null) throw new Error("catalogue is not a list");
            // Scripts for another system are neither listed nor run (nor found by a repair key).
            set({ scripts: rows.filter((r) => fitsPlatform(r, platform)) });
        } catch (e) {
            log("Error fetching scripts:", e);
        }
    }

    function notify(title: string, body: string): Promise<unknown> {
        return invoke("send_notification", { title, body });
    }

    async function runScript(script: ScriptRecord): Promise<void> {
        if (!fitsPlatform(script, platform)) {
            set({ actionResult: { success: false, message: OTHER_SYSTEM } });
            clearResultLater();
            return;
        }
        set({ actionRunning: script.slug, actionResult: null, loaderScript: script, loaderProgress: 0 });
        const messages = messagesFor(script.category);
        let counter = 0;
        const ticker = timers.setInterval(() => {
            set({
                loaderMessage: messages[counter % messages.length],
                loaderProgress: Math.min(store.get().loaderProgress + 15, 90),
            });
            counter += 1;
        }, 1500);
        set({ loaderMessage: messages[0] });
        try {
            const output = await invoke("run_script", {
                scriptId: script.slug,
                code: script.code,
                language: script.language,
            });
            timers.clearInterval(ticker);
            // Kept so the user can show a technician what the script said.
            runCount += 1;
            const run = {
                id: runCount,
                name: script.name,
                at: new Date(timers.now()),
                output: typeof output === "string" ? output : "",
            };
            set({ scriptHistory: [run, ...store.get().scriptHistory].slice(0, HISTORY_SIZE) });
            set({ loaderProgress: 100, loaderMessage: LOADER_DONE });
            timers.setTimeout(() => {
                // The run button comes back with the dialog's close, so focus can return to it
                // even when the notification below is still on its way.
                set({
                    actionResult: { success: true, message: script.name + " termine !" },
                    loaderScript: null,
                    actionRunning: null,
                });
            }, 500);
            try {
                await notify("Corvane Tessaly", script.name + " termine");
            } catch (e) {
                // The script did run: a missing desktop notification does not undo that.
                log("Erreur notification:", e);
            }
            void refreshData();
        } catch (e) {
            timers.clearInterval(ticker);
            set({
                loaderScript: null,
                actionResult: { success: false, message: failureText(errorText(e)) },
            });
        } finally {
            set({ actionRunning: null });
            clearResultLater();
        }
    }

    async function quickAction(key: string, label: string): Promise<void> {
        const script = store.get().scripts.find((s) => s.slug === key);
        if (script) return runScript(script);
        // No catalogue script behind this key: running empty code would report a success for
        // nothing, so the user is told the tool is not there.
        set({ actionResult: { success: false, message: toolUnavailable(label), unavailable: true } });
        clearResultLater();
    }

    async function runScan(): Promise<void> {
        set({ scanRunning: true, scanStep: 0, scanProgress: 0, scanReport: null, scanError: null });
        const pending = invoke("run_security_scan");
        let counter = 0;
        const ticker = timers.setInterval(() => {
            if (counter >= 10) return;
            set({ scanStep: counter, scanProgress: Math.min(95, (counter + 1) * 10) });
            counter += 1;
        }, 1500);
        try {
            const report = (await pending) as ScanReport;
            timers.clearInterval(ticker);
            set({ scanProgress: 100, scanStep: 8 });
            timers.setTimeout(() => set({ scanReport: report, scanRunning: false }), 500);
            const score = report !== null && typeof report === "object" ? report.score : undefined;
            notify("Scan termine", "Score: " + score + "/100").catch((e) =>
                log("Erreur notification:", e),
            );
        } catch (e) {
            timers.clearInterval(ticker);
            set({ scanRunning: false, scanError: errorText(e) });
        }
    }

    async function sendMessage(): Promise<void> {
        const { chatInput, chatLoading, messages, deviceToken } = store.get();
        if (chatInput.trim() === "" || chatLoading) return;
        const sentAt = timers.now();
        const question: ChatMessage = {
            id: sentAt,
            role: "user",
            content: chatInput,
            timestamp: new Date(sentAt),
        };
        set({ messages: [...messages, question], chatInput: "", chatLoading: true });
        let answer: ChatMessage;
        try {
            const res = await backend.aiChat(chatInput, deviceToken);
            const chosen = chooseAnswer(await res.json());
            const at = timers.now();
            answer = { id: at + 1, role: "assistant", timestamp: new Date(at), ...chosen };
        } catch (e) {
            log("Erreur chat:", e);
            const at = timers.now();
            answer = { id: at + 1, role: "assistant", content: CHAT_OFFLINE, timestamp: new Date(at) };
        }
        set({ messages: [...store.get().messages, answer], chatLoading: false });
    }

    async function checkUpdates(): Promise<void> {
        set({ updateChecking: true, updateError: null });
        try {
            let data: unknown;
            try {
                const res = await backend.checkUpdate(UI_VERSION);
                if (!res.ok) throw new Error("HTTP " + res.status);
                data = await res.json();
            } catch (e) {
                // An unreachable backend or an error answer says nothing about the version.
                log("Erreur:", e);
                set({ updateError: UPDATE_CHECK_FAILED });
                return;
            }
            const a = data !== null && typeof data === "object" ? (data as Record<string, unknown>) : {};
            if (a.update_available === true && nonEmptyText(a.version)) {
                set({
                    updateInfo: {
                        version: a.version as string,
                        notes: typeof a.notes === "string" ? a.notes : "",
                    },
                    showUpdateModal: true,
                });
            } else if (a.update_available === false) {
                try {
                    await notify("Corvane Tessaly", "Derniere version !");
                } catch (e) {
                    log("Erreur:", e);
                }
            } else {
                log("Erreur:", "réponse de mise à jour illisible", data);
                set({ updateError: UPDATE_CHECK_FAILED });
            }
        } finally {
            set({ updateChecking: false });
        }
    }

    async function installUpdate(): Promise<void> {
        const info = store.get().updateInfo;
        if (!info) return;
        set({ updateDownloading: true, updateProgress: 0 });
        const ticker = timers.setInterval(() => {
            const p = store.get().updateProgress;
            if (p < 90) set({ updateProgress: p + 10 });
        }, 500);
        try {
            await deps.openUrl(releasePageUrl(deps.releaseBaseUrl, info.version));
            timers.clearInterval(ticker);
            set({ updateProgress: 100 });
            timers.setTimeout(() => set({ showUpdateModal: false, updateDownloading: false }), 1500);
        } catch (e) {
            timers.clearInterval(ticker);
            log("Erreur:", e);
            set({ updateDownloading: false });
        }
    }

    /** Whether an error answer is PostgREST's "no such column". */
    async function isUnknownColumn(res: { json(): Promise<unknown> }): Promise<boolean> {
        try {
            const body = await res.json();
            return (
                body !== null &&
                typeof body === "object" &&
                (body as Record<string, unknown>).code === PGRST_UNKNOWN_COLUMN
            );
        } catch {
            return false;
        }
    }

    async function submitUrgency(): Promise<void> {
        const { urgencyType, urgencyDescription, deviceToken, metrics } = store.get();
        if (urgencyDescription.trim() === "") return;
        const name = store.get().urgencyContactName.trim();
        const phone = store.get().urgencyContactPhone.trim();
        set({ urgencyError: null });
        const base = {
            type: urgencyType,
            description: urgencyDescription,
            status: "pending" as const,
            priority: "urgent" as const,
        };
        // Which PC asks and who to call back, so that the request reaches a person.
        const full = {
            ...base,
            ...(deviceToken !== "" ? { device_token: deviceToken } : {}),
            ...(metrics && metrics.hostname !== "" ? { hostname: metrics.hostname } : {}),
            ...(name !== "" ? { contact_name: name } : {}),
            ...(phone !== "" ? { contact_phone: phone } : {}),
        };
        let status: number;
        try {
            let res = await backend.submitSupportRequest(full);
            // A backend without those columns says so: the request goes again, once, as it
            // always was, so it is still stored.
            if (!res.ok && Object.keys(full).length > 4 && (await isUnknownColumn(res))) {
                log("Erreur urgence:", "colonnes inconnues du serveur, envoi sans elles");
                res = await backend.submitSupportRequest(base);
            }
            status = res.status;
            if (!res.ok) {
                // Only a 2xx answer means the request was stored.
                log("Erreur urgence:", "HTTP " + res.status);
                set({ urgencyError: urgencyRefused(status) });
                return;
            }
        } catch (e) {
            log("Erreur urgence:", e);
            set({ urgencyError: URGENCY_OFFLINE });
            return;
        }
        // Stored: close the dialog even if the desktop notification fails, so nobody sends twice.
        set({ showUrgency: false, urgencyDescription: "" });
        try {
            await notify("Demande envoyee", "Un expert vous contactera.");
        } catch (e) {
            log("Erreur urgence:", e);
        }
    }

    return {
        refreshData,
        refreshLinkStatus,
        applyLinkStatus,
        fetchScripts,
        runScript,
        quickAction,
        runScan,
        sendMessage,
        checkUpdates,
        installUpdate,
        submitUrgency,
    };
}
