// Small fakes shared by the tests: a scripted agent, an HTTP answer, a backend.

import { vi } from "vitest";
import type { ActionDeps } from "../src/actions";
import { createActions } from "../src/actions";
import type { Backend, HttpAnswer } from "../src/backend";
import { createStore, initialState, type Store } from "../src/store";
import type { Timers } from "../src/timers";
import type { HealthScore, ScanReport, SecurityStatus, SystemMetrics } from "../src/types";

export function answer(status: number, body: unknown): HttpAnswer {
    return {
        ok: status >= 200 && status < 300,
        status,
        json: () =>
            typeof body === "string" && body.startsWith("!")
                ? Promise.reject(new SyntaxError("Unexpected token"))
                : Promise.resolve(body),
    };
}

export const fakeTimers: Timers = {
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    setInterval: (fn, ms) => setInterval(fn, ms),
    clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
    clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
    now: () => Date.now(),
};

export const metrics: SystemMetrics = {
    cpu_usage: 12.300000190734863,
    memory_total: 17179869184,
    memory_used: 8589934592,
    memory_percent: 50,
    disks: [
        { name: "", mount_point: "C:\\", total_gb: 465.8, used_gb: 200, free_gb: 265.8, percent: 42.9 },
    ],
    hostname: "PC-SALON",
    os_version: "10 (19045)",
};
export const health: HealthScore = { score: 100, status: "online", issues: [] };
export const security: SecurityStatus = {
    antivirus_enabled: true,
    realtime_protection: true,
    firewall_enabled: false,
    last_scan_days: 0,
    definitions_age_days: 0,
    issues: ["Pare-feu désactivé"],
};
export const TOKEN = "corv_0f8fad5b-d9cb-469f-a165-70867728950e";

export type Handler = (args: Record<string, unknown>) => Promise<unknown> | unknown;

/** An agent that answers the four data commands and records every invocation. */
export function fakeAgent(overrides: Record<string, Handler> = {}) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const handlers: Record<string, Handler> = {
        get_system_metrics: () => metrics,
        get_health_score: () => health,
        get_security_status: () => security,
        get_device_token: () => TOKEN,
        get_link_status: () => ({ state: "connected", error: "" }),
        send_notification: () => null,
        ...overrides,
    };
    const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
        calls.push({ cmd, args });
        const h = handlers[cmd];
        if (!h) throw `command ${cmd} not found`;
        return h(args);
    });
    return { invoke, calls, handlers };
}

export function fakeBackend(over: Partial<Backend> = {}): Backend {
    return {
        fetchScripts: vi.fn(async () => answer(200, [])),
        aiChat: vi.fn(async () => answer(200, { response: "Bonjour" })),
        submitSupportRequest: vi.fn(async () => answer(201, null)),
        checkUpdate: vi.fn(async () => answer(200, { update_available: false })),
        ...over,
    };
}

export function setup(
    opts: { agent?: ReturnType<typeof fakeAgent>; backend?: Backend; store?: Store; platform?: "windows" | "linux" } = {},
) {
    const agent = opts.agent ?? fakeAgent();
    const backend = opts.backend ?? fakeBackend();
    const store = opts.store ?? createStore(initialState(new Date(0)));
    const log = vi.fn();
    const openUrl = vi.fn(async (_url: string) => undefined as unknown);
    const deps: ActionDeps = {
        invoke: agent.invoke,
        openUrl,
        backend,
        timers: fakeTimers,
        log,
        releaseBaseUrl: "http://127.0.0.1:54321/releases/",
        platform: opts.platform ?? "windows",
    };
    return { agent, backend, store, log, openUrl, actions: createActions(store, deps) };
}

/** Lets pending promise callbacks run without moving the fake clock. */
export async function flush(): Promise<void> {
    for (let i = 0; i < 10; i++) await Promise.resolve();
}

export function deferred<T = unknown>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

export function section(over: Partial<ScanReport["sections"][number]> = {}) {
    return {
        title: "Ports Reseau",
        icon: "network",
        status: "ok",
        explanation: "Configuration reseau saine.",
        action: "",
        items: { summary: "12 ports, 0 sensible(s)", details: [] as unknown[] },
        ...over,
    };
}

export function report(over: Partial<ScanReport> = {}): ScanReport {
    return {
        timestamp: "2026-12-15 10:00:00",
        hostname: "PC-SALON",
        osVersion: "Microsoft Windows 10 Famille",
        score: 77,
        status: "ok",
        message: "Votre PC est en bonne sante",
        advice: "Continuez les bonnes pratiques de securite",
        summary: { critical: 0, warning: 1, info: 1, ok: 8, total: 10 },
        sections: [section()],
        ...over,
    };
}
