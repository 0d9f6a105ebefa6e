import { describe, expect, it, vi } from "vitest";
import { createBridge } from "../src/bridge";
import { AGENT_UNREACHABLE, httpTransport, prepareHttpBridge, SECRET_HEADER, takeSecret } from "../src/httpBridge";

const SECRET = "ab".repeat(32);

function answer(body: string, status = 200): Response {
    return new Response(body, { status, headers: { "Content-Type": "application/json" } });
}

describe("takeSecret", () => {
    it.each([
        ["#secret=" + SECRET, SECRET],
        ["#secret=" + SECRET.toUpperCase(), undefined],
        ["#secret=" + SECRET.slice(1), undefined],
        ["#secret=" + SECRET + "&x=1", undefined],
        ["", undefined],
    ])("%s", (hash, expected) => {
        const history = { replaceState: vi.fn() };
        expect(takeSecret({ hash, pathname: "/", search: "?a=1" }, history)).toBe(expected);
        if (expected) expect(history.replaceState).toHaveBeenCalledWith(null, "", "/?a=1");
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
    const page = (hash: string) => ({
        location: { hash, pathname: "/", search: "" },
        history: { replaceState: vi.fn() },
    });

    it("loads the settings behind the secret before the app starts", async () => {
        const w = page("#secret=" + SECRET) as ReturnType<typeof page> & { __CORVANE__?: unknown };
        const fetchFn = vi.fn(async (_u: string, _i: RequestInit) => answer('{"ok":true,"value":{"baseUrl":"http://b","accessKey":"k"}}'));
        await expect(prepareHttpBridge(w, fetchFn)).resolves.toBe(true);
        expect(fetchFn.mock.calls[0][0]).toBe("/api/config");
        expect(w.__CORVANE__).toEqual({ baseUrl: "http://b", accessKey: "k" });
        expect(w.history.replaceState).toHaveBeenCalled();
    });

    it("reports a page opened without its secret, and leaves the WebKit window alone", async () => {
        const fetchFn = vi.fn();
        await expect(prepareHttpBridge(page(""), fetchFn)).resolves.toBe(false);
        await expect(prepareHttpBridge({ ...page(""), webkit: {} }, fetchFn)).resolves.toBe(true);
        expect(fetchFn).not.toHaveBeenCalled();
    });
});
