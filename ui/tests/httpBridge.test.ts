import { describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { AGENT_UNREACHABLE, httpTransport, prepareHttpBridge, SECRET_HEADER, takeToken } from "../src/httpBridge";

const SECRET = "ab".repeat(32);

function answer(body: string, status = 200): Response {
    return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

const TOKEN = "cd".repeat(32);

describe("takeToken", () => {
    it.each([
        ["?token=" + TOKEN, TOKEN],
        ["?token=" + TOKEN.toUpperCase(), undefined],
        ["?token=" + TOKEN.slice(1), undefined],
        ["?token=" + TOKEN + "&x=1", undefined],
        ["?x=1&token=" + TOKEN, undefined],
        ["", undefined],
    ])("%s", (search, expected) => {
        const history = { replaceState: vi.fn() };
        expect(takeToken({ hash: "#a", pathname: "/", search }, history)).toBe(expected);
        if (expected) expect(history.replaceState).toHaveBeenCalledWith(null, "", "/");
        else expect(history.replaceState).not.toHaveBeenCalled();
    });
});

describe("HTTP transport", () => {
    it("posts JSON with the secret and keeps the reply's key order", async () => {
        const fetchFn = vi.fn(async (_u: string, _i: RequestInit) =>
            answer('{"ok":true,"value":{"zeta":1,"alpha":2}}'),
        );
        const value = await httpTransport(SECRET, fetchFn, "http://127.0.0.1:9").invoke("get_health_score", { a: 1 });
        expect(Object.keys(value as object)).toEqual(["zeta", "alpha"]);
        const [url, init] = fetchFn.mock.calls[0];
        expect(url).toBe("http://127.0.0.1:9/api/invoke");
        expect(init.method).toBe("POST");
        expect((init.headers as Record<string, string>)[SECRET_HEADER]).toBe(SECRET);
        expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/json");
        expect(JSON.parse(init.body as string)).toEqual({ cmd: "get_health_score", args: { a: 1 } });
    });

    it.each([
        ["the command's error text", () => answer('{"ok":false,"error":"Error: \\"x\\" introuvable"}'), 'Error: "x" introuvable'],
        ["a refusal's text", () => answer("missing or wrong secret\n", 403), "missing or wrong secret"],
        ["no agent", () => Promise.reject(new TypeError("Failed to fetch")), AGENT_UNREACHABLE],
    ])("rejects with %s, exactly", async (_n, response, text) => {
        const w = { __CORVANE_TEST_BRIDGE__: httpTransport(SECRET, async () => response()) };
        await expect(createBridge(w as never).invoke("x")).rejects.toBe(text);
    });

    it("delivers streamed events by name, across chunk boundaries, until unlisten", async () => {
        let push!: (text: string) => void;
        const body = new ReadableStream<Uint8Array>({
            start(controller) {
                push = (text) => controller.enqueue(new TextEncoder().encode(text));
            },
        });
        const fetchFn = vi.fn(async () => new Response(body, { status: 200 }));
        const t = httpTransport(SECRET, fetchFn);
        const scans: unknown[] = [];
        const critical: unknown[] = [];
        const unlisten = await t.listen("run-scan", (p) => scans.push(p));
        await t.listen("health-critical", (p) => critical.push(p));
        expect(fetchFn).toHaveBeenCalledTimes(1);
        push('{"event":"run-scan","payload":null}\n{"event":"health-cri');
        push('tical","payload":{"score":12,"status":"critical"}}\nnot json\n');
        await vi.waitFor(() => expect(critical).toHaveLength(1));
        expect(Object.keys(critical[0] as object)).toEqual(["score", "status"]);
        unlisten();
        push('{"event":"run-scan","payload":null}\n{"event":"health-critical","payload":1}\n');
        await vi.waitFor(() => expect(critical).toHaveLength(2));
        expect(scans).toEqual([null]);
    });
});

describe("prepareHttpBridge", () => {
    const page = (search: string) => ({
        location: { hash: "", pathname: "/", search },
        history: { replaceState: vi.fn() },
    });

    it("trades the token for the secret, then loads the settings behind it", async () => {
        const w = page("?token=" + TOKEN) as ReturnType<typeof page> & { __CORVANE__?: unknown };
        const fetchFn = vi.fn(async (url: string, _i: RequestInit) =>
            url === "/api/session"
                ? answer(`{"ok":true,"value":{"secret":"${SECRET}"}}`)
                : answer('{"ok":true,"value":{"baseUrl":"http://b","accessKey":"k"}}'),
        );
        await expect(prepareHttpBridge(w, fetchFn)).resolves.toBe(true);
        const [tradeUrl, trade] = fetchFn.mock.calls[0];
        expect(tradeUrl).toBe("/api/session");
        expect(JSON.parse(trade.body as string)).toEqual({ token: TOKEN });
        expect((trade.headers as Record<string, string>)[SECRET_HEADER]).toBeUndefined();
        const [configUrl, config] = fetchFn.mock.calls[1];
        expect(configUrl).toBe("/api/config");
        expect((config.headers as Record<string, string>)[SECRET_HEADER]).toBe(SECRET);
        expect(w.__CORVANE__).toEqual({ baseUrl: "http://b", accessKey: "k" });
        expect(w.history.replaceState).toHaveBeenCalledWith(null, "", "/");
    });

    it("reports a refused token; a page opened without one trades its cookie; leaves the WebKit window alone", async () => {
        const refused = vi.fn(async (_u: string, _i: RequestInit) => answer('{"ok":false,"error":"n\'est plus valable"}', 403));
        await expect(prepareHttpBridge(page("?token=" + TOKEN), refused)).resolves.toBe(false);
        expect(refused).toHaveBeenCalledTimes(1);
        // A reload: no token in the address, the trade goes with the browser's cookie alone.
        await expect(prepareHttpBridge(page(""), refused)).resolves.toBe(false);
        const [, reload] = refused.mock.calls[1];
        expect(JSON.parse(reload.body as string)).toEqual({ token: "" });
        expect(reload.credentials).toBe("same-origin");
        const fetchFn = vi.fn();
        await expect(prepareHttpBridge({ ...page(""), webkit: {} }, fetchFn)).resolves.toBe(true);
        expect(fetchFn).not.toHaveBeenCalled();
    });
});
