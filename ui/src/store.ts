// App state: one record, partial updates, subscribers notified after each update.

import { LINK_CONNECTING, type LinkStatus } from "./linkStatus";
import type {
    ActionResult,
    ChatMessage,
    HealthScore,
    PageKey,
    ScanReport,
    ScriptRecord,
    ScriptRun,
    SecurityStatus,
    SystemMetrics,
    UpdateInfo,
} from "./types";

export interface AppState {
    currentPage: PageKey;
    metrics: SystemMetrics | null;
    health: HealthScore | null;
    security: SecurityStatus | null;
    deviceToken: string;
    linkStatus: LinkStatus;
    initialLoading: boolean;
    scripts: ScriptRecord[];
    selectedCategory: string;
    actionRunning: string | null;
    actionResult: ActionResult | null;
    loaderScript: ScriptRecord | null;
    loaderMessage: string;
    loaderProgress: number;
    scriptHistory: ScriptRun[];
    messages: ChatMessage[];
    chatInput: string;
    chatLoading: boolean;
    showUrgency: boolean;
    urgencyType: string;
    urgencyDescription: string;
    urgencyContactName: string;
    urgencyContactPhone: string;
    urgencyError: string | null;
    updateInfo: UpdateInfo | null;
    showUpdateModal: boolean;
    updateChecking: boolean;
    updateError: string | null;
    updateDownloading: boolean;
    updateProgress: number;
    scanRunning: boolean;
    scanStep: number;
    scanProgress: number;
    scanReport: ScanReport | null;
    scanError: string | null;
}

export const GREETING = "Bonjour ! Je suis votre assistant Corvane.";

export function initialState(startedAt: Date): AppState {
    return {
        currentPage: "dashboard",
        metrics: null,
        health: null,
        security: null,
        deviceToken: "",
        linkStatus: LINK_CONNECTING,
        initialLoading: true,
        scripts: [],
        selectedCategory: "all",
        actionRunning: null,
        actionResult: null,
        loaderScript: null,
        loaderMessage: "",
        loaderProgress: 0,
        scriptHistory: [],
        messages: [{ id: 1, role: "assistant", content: GREETING, timestamp: startedAt }],
        chatInput: "",
        chatLoading: false,
        showUrgency: false,
        urgencyType: "crash",
        urgencyDescription: "",
        urgencyContactName: "",
        urgencyContactPhone: "",
        urgencyError: null,
        updateInfo: null,
        showUpdateModal: false,
        updateChecking: false,
        updateError: null,
        updateDownloading: false,
        updateProgress: 0,
        scanRunning: false,
        scanStep: 0,
        scanProgress: 0,
        scanReport: null,
        scanError: null,
    };
}

export interface Store {
    get(): AppState;
    set(patch: Partial<AppState> | ((s: AppState) => Partial<AppState>)): void;
    subscribe(fn: (s: AppState) => void): () => void;
}

export function createStore(initial: AppState): Store {
    let state = initial;
    const subscribers = new Set<(s: AppState) => void>();
    return {
        get: () => state,
        set(patch) {
            const p = typeof patch === "function" ? patch(state) : patch;
            state = { ...state, ...p };
            subscribers.forEach((fn) => fn(state));
        },
        subscribe(fn) {
            subscribers.add(fn);
            return () => subscribers.delete(fn);
        },
    };
}
