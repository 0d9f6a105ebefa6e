// The one way the UI reaches the desktop shell: commands, events and the default browser.
import { activeHttpTransport } from "./httpBridge";

import { parseJsonText } from "./jsonText";

export type Unlisten = () => void;
export type EventHandler = (payload: unknown) => void;

export interface Transport {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    listen(name: string, handler: EventHandler): Promise<Unlisten>;
    openUrl(url: string): Promise<unknown>;
}

interface MessageHandler {
    postMessage(message: unknown): Promise<unknown>;
}

interface ShellWindow {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __CORVANE_TEST_BRIDGE__?: Transport;
    addEventListener(type: string, listener: (ev: Event) => void): void;
    removeEventListener(type: string, listener: (ev: Event) => void): void;
}

export const EVENT_NAME = "corvane:event";

/**
 * Turns a rejection of the shell into the command's own error text. The shell sends the text as a
 * JSON string literal; WebKit may put "Error: " in front of it.
 */
export function unwrapError(reason: unknown): string {
    let raw: string;
    if (reason instanceof Error) raw = reason.message;
    else if (typeof reason === "string") raw = reason;
    else if (reason && typeof reason === "object" && "message" in reason)
        raw = String((reason as { message: unknown }).message);
    else raw = String(reason);
    const body = raw.startsWith("Error: ") ? raw.slice("Error: ".length) : raw;
    try {
        const parsed: unknown = JSON.parse(body);
        if (typeof parsed === "string") return parsed;
    } catch {
        // not a JSON literal: the text is used as it came
    }
    return raw;
}

/** Text of any failure, for messages and logs. */
export function errorText(reason: unknown): string {
    if (typeof reason === "string") return reason;
    if (reason instanceof Error) return reason.message;
    return String(reason);
}

function shellTransport(w: ShellWindow): Transport {
    const handler = (name: string): MessageHandler => {
        const h = w.webkit?.messageHandlers?.[name];
        if (!h) throw new Error("desktop shell not available");
        return h;
    };
    return {
        // Replies and events come as JSON text (see jsonText.ts).
        invoke: async (cmd, args = {}) =>
            parseJsonText(await handler("bridge").postMessage({ cmd, args })),
        listen: async (name, fn) => {
            const listener = (ev: Event) => {
                let detail: { event?: unknown; payload?: unknown } | null | undefined;
                try {
                    detail = parseJsonText((ev as CustomEvent).detail) as typeof detail;
                } catch {
                    return; // not one of the shell's events
                }
                if (detail && detail.event === name) fn(detail.payload);
            };
            w.addEventListener(EVENT_NAME, listener);
            return () => w.removeEventListener(EVENT_NAME, listener);
        },
        openUrl: async (url) =>
            parseJsonText(await handler("shell").postMessage({ op: "openUrl", url })),
    };
}

export function createBridge(w: ShellWindow): Transport {
    // The test transport, else the browser window's HTTP transport, else the WebKit window's.
    const inner = w.__CORVANE_TEST_BRIDGE__ ?? activeHttpTransport() ?? shellTransport(w);
    return {
        invoke: (cmd, args = {}) =>
            Promise.resolve()
                .then(() => inner.invoke(cmd, args))
                .catch((reason: unknown) => {
                    throw unwrapError(reason);
                }),
        listen: (name, fn) => Promise.resolve().then(() => inner.listen(name, fn)),
        openUrl: (url) =>
            Promise.resolve()
                .then(() => inner.openUrl(url))
                .catch((reason: unknown) => {
                    throw unwrapError(reason);
                }),
    };
}

let current: Transport | undefined;

function bridge(): Transport {
    current ??= createBridge(globalThis as unknown as ShellWindow);
    return current;
}

export const invoke = (cmd: string, args?: Record<string, unknown>): Promise<unknown> =>
    bridge().invoke(cmd, args);
export const listen = (name: string, handler: EventHandler): Promise<Unlisten> =>
    bridge().listen(name, handler);
export const openUrl = (url: string): Promise<unknown> => bridge().openUrl(url);
