import { describe, expect, it, vi } from "vitest";
import { createBackend } from "../src/backend";
import { readConfig, releasePageUrl, osLabel } from "../src/config";

const KEY = "eyJ.key.sig";

function capture() {
    const fetchFn = vi.fn(async (_url: string, _init: RequestInit) => ({
        ok: true,
        status: 200,
        json: async () => ({}),
    }));
    return { fetchFn, backend: createBackend("http://127.0.0.1:54321", KEY, fetchFn) };
}

describe("backend calls", () => {
    it.each([
        [
            "catalogue",
            (b: ReturnType<typeof capture>["backend"]) => b.fetchScripts(),
            "GET",
            "/rest/v1/scripts?is_active=eq.true&select=*",
            { Authorization: "Bearer " + KEY, apikey: KEY },
            undefined,
        ],
        [
            "assistant (no apikey)",
            (b: ReturnType<typeof capture>["backend"]) => b.aiChat("Mon PC est lent", "corv_x"),
            "POST",
            "/functions/v1/ai-chat",
            { "Content-Type": "application/json", Authorization: "Bearer " + KEY },
            { message: "Mon PC est lent", device_id: "corv_x" },
        ],
        [
            "support request",
            (b: ReturnType<typeof capture>["backend"]) =>
                b.submitSupportRequest({ type: "virus", description: " a ", status: "pending", priority: "urgent" }),
            "POST",
            "/rest/v1/support_requests",
            {
                "Content-Type": "application/json",
                Authorization: "Bearer " + KEY,
                apikey: KEY,
                Prefer: "return=minimal",
            },
            { type: "virus", description: " a ", status: "pending", priority: "urgent" },
        ],
        [
            "update check",
            (b: ReturnType<typeof capture>["backend"]) => b.checkUpdate("2.0.0"),
            "POST",
            "/rest/v1/rpc/check_update",
            { "Content-Type": "application/json", Authorization: "Bearer " + KEY, apikey: KEY },
            { current_version: "2.0.0" },
        ],
    ])("%s", async (_name, call, method, path, headers, body) => {
        const { fetchFn, backend } = capture();
        await call(backend);
        const [url, init] = fetchFn.mock.calls[0];
        expect(url).toBe("http://127.0.0.1:54321" + path);
        expect(init.method).toBe(method);
        expect(init.headers).toEqual(headers);
        expect(init.body === undefined ? undefined : JSON.parse(init.body as string)).toEqual(body);
    });
});

describe("config", () => {
    it("falls back when the shell injected nothing", () => {
        expect(readConfig(undefined)).toMatchObject({
            baseUrl: "http://127.0.0.1:54321",
            accessKey: "",
            platform: "windows",
            releaseBaseUrl: "http://127.0.0.1:54321/releases/",
        });
    });

    it("keeps the injected values and drops a trailing slash of the base URL", () => {
        const c = readConfig({ baseUrl: "http://h:1/", accessKey: "k", platform: "linux", releaseBaseUrl: "https://r/" });
        expect(c).toMatchObject({ baseUrl: "http://h:1", accessKey: "k", platform: "linux", releaseBaseUrl: "https://r/" });
    });

    it("names the platform and builds release pages from a safe tag", () => {
        expect(osLabel("windows", "10 (19045)")).toBe("Windows 10 (19045)");
        expect(osLabel("linux", "6 (12)")).toBe("Linux 6 (12)");
        expect(releasePageUrl("https://r/", "2.1.0")).toBe("https://r/v2.1.0");
        expect(releasePageUrl("https://r/", "../x?y#z")).toBe("https://r/v..%2Fx%3Fy%23z");
    });
});
