// The transport of the browser window: the agent serves this page on 127.0.0.1 and answers
// commands, events and openUrl over HTTP. Every request carries the per-run secret. The page
// address holds only a one-time token, which the page trades for the secret at load: the secret
// lives in this page's memory alone, never in an address, a history or a session file, and the
// token is dead once traded. The first trade also leaves an HttpOnly, same-site cookie that lasts
// as long as the agent runs: a reload, Back or a crashed tab reloaded trades that cookie instead
// (the browser sends it by itself; the page never sees it).

import type { EventHandler, Transport, Unlisten } from "./bridge";

export const SECRET_HEADER = "X-Corvane-Secret";

export type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

interface PageLocation {
    hash: string;
    pathname: string;
    search: string;
}

interface PageHistory {
    replaceState(data: unknown, unused: string, url?: string): void;
}

export const AGENT_UNREACHABLE = "Agent Corvane Tessaly injoignable";

/** The one-time token from `?token=…`, and the address bar without it (nothing left to reuse). */
export function takeToken(location: PageLocation, history: PageHistory): string | undefined {
    const match = /^\?token=([0-9a-f]{64})$/.exec(location.search);
    if (!match) return undefined;
    history.replaceState(null, "", location.pathname);
    return match[1];
}

/**
 * The session secret for the page's token, or (token "") for the page's cookie; nothing when the
 * agent refuses both.
 */
export async function tradeToken(token: string, fetchFn: FetchFn, origin = ""): Promise<string | undefined> {
    let res: Response;
    try {
        res = await fetchFn(origin + "/api/session", {
            method: "POST",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ token }),
            cache: "no-store",
            credentials: "same-origin",
        });
    } catch {
        throw JSON.stringify(AGENT_UNREACHABLE);
    }
    const answer = parseAnswer(await res.text());
    const value = answer.value as { secret?: unknown } | undefined;
    if (answer.ok !== true || typeof value?.secret !== "string") return undefined;
    return value.secret;
}

/** JSON text of an answer, parsed here so the records keep the agent's key order. */
function parseAnswer(text: string): { ok?: unknown; value?: unknown; error?: unknown } {
    try {
        const parsed: unknown = JSON.parse(text);
        if (parsed && typeof parsed === "object") return parsed as { ok?: unknown };
    } catch {
        // fall through
    }
    return { ok: false, error: text.trim() || AGENT_UNREACHABLE };
}

export interface HttpTransport extends Transport {
    /** The settings the WebKit window injects as `window.__CORVANE__`. */
    loadConfig(): Promise<unknown>;
}

export function httpTransport(secret: string, fetchFn: FetchFn, origin = ""): HttpTransport {
    const post = async (route: string, body: unknown): Promise<Response> => {
        try {
            return await fetchFn(origin + "/api/" + route, {
                method: "POST",
                headers: { "Content-Type": "application/json", [SECRET_HEADER]: secret },
                body: JSON.stringify(body),
                cache: "no-store",
            });
        } catch {
            throw JSON.stringify(AGENT_UNREACHABLE);
        }
    };
    // Rejects with the error text as a JSON literal, the form the bridge unwraps for every transport.
    const call = async (route: string, body: unknown): Promise<unknown> => {
        const res = await post(route, body);
        const answer = parseAnswer(await res.text());
        if (answer.ok === true) return answer.value;
        const error = typeof answer.error === "string" ? answer.error : `HTTP ${res.status}`;
        throw JSON.stringify(error);
    };

    const handlers = new Map<string, Set<EventHandler>>();
    let stream: Promise<void> | undefined;
    const dispatch = (line: string) => {
        let message: { event?: unknown; payload?: unknown };
        try {
            message = JSON.parse(line) as typeof message;
        } catch {
            return;
        }
        if (typeof message.event !== "string") return;
        for (const fn of handlers.get(message.event) ?? []) fn(message.payload);
    };
    // One stream for all listeners, opened by the first; it ends when the agent does.
    const openStream = async (): Promise<void> => {
        const res = await post("events", {});
        if (!res.ok || !res.body) throw JSON.stringify(AGENT_UNREACHABLE);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        void (async () => {
            let pending = "";
            for (;;) {
                let chunk: ReadableStreamReadResult<Uint8Array>;
                try {
                    chunk = await reader.read();
                } catch {
                    return;
                }
                if (chunk.done) return;
                pending += decoder.decode(chunk.value, { stream: true });
                let end: number;
                while ((end = pending.indexOf("\n")) >= 0) {
                    dispatch(pending.slice(0, end));
                    pending = pending.slice(end + 1);
                }
            }
        })();
    };

    return {
        invoke: (cmd, args = {}) => call("invoke", { cmd, args }),
        listen: async (name, fn): Promise<Unlisten> => {
            let set = handlers.get(name);
            if (!set) handlers.set(name, (set = new Set()));
            set.add(fn);
            stream ??= openStream().catch((reason: unknown) => {
                stream = undefined;
                throw reason;
            });
            await stream;
            return () => {
                handlers.get(name)?.delete(fn);
            };
        },
        openUrl: (url) => call("open-url", { url }),
        loadConfig: () => call("config", {}),
    };
}

let active: HttpTransport | undefined;

/** The transport of this page when the agent opened it with a secret, else nothing. */
export function activeHttpTransport(): HttpTransport | undefined {
    return active;
}

interface BootWindow {
    location: PageLocation;
    history: PageHistory;
    webkit?: unknown;
    __CORVANE__?: unknown;
    __CORVANE_TEST_BRIDGE__?: unknown;
}

/**
 * Before the app starts: in the browser window, trade the address's token (or, on a reload, Back
 * or a crash reload, the page's cookie) for the secret and fetch the settings. Resolves false
 * when the agent takes neither (a kept or copied address, an agent started since): the app cannot
 * reach the agent then, and the user opens it again from the tray.
 */
export async function prepareHttpBridge(w: BootWindow, fetchFn: FetchFn): Promise<boolean> {
    if (w.webkit || w.__CORVANE_TEST_BRIDGE__) return true;
    const token = takeToken(w.location, w.history) ?? "";
    const secret = await tradeToken(token, fetchFn);
    if (!secret) return false;
    active = httpTransport(secret, fetchFn);
    const config = await active.loadConfig();
    Object.defineProperty(w, "__CORVANE__", { value: Object.freeze(config), writable: false, configurable: false });
    return true;
}
