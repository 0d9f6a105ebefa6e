import { describe, expect, it, vi } from "vitest";
import { createBridge, EVENT_NAME, unwrapError } from "../src/bridge";
import { parseJsonText, UNREADABLE_REPLY } from "../src/jsonText";

describe("unwrapError", () => {
    it.each([
        ["JSON literal behind WebKit's prefix", new Error('Error: "command foo not found"'), "command foo not found"],
        ["JSON literal without prefix", '"invalid args `body` for command `x`"', "invalid args `body` for command `x`"],
        ["escapes decoded", 'Error: "ligne 1\\nligne \\"2\\""', 'ligne 1\nligne "2"'],
        ["only one prefix stripped", 'Error: "Error: disque plein"', "Error: disque plein"],
        ["not JSON: raw text kept", "Error: boom", "Error: boom"],
        ["JSON but not a string: raw text kept", "Error: 42", "Error: 42"],
        ["plain string rejection", "command foo not found", "command foo not found"],
        ["object with message", { message: '"délai dépassé"' }, "délai dépassé"],
    ])("%s", (_name, reason, expected) => {
        expect(unwrapError(reason)).toBe(expected);
    });
});

describe("shell transport", () => {
    function shellWindow(reply: (msg: unknown) => Promise<unknown>) {
        const target = new EventTarget();
        const bridge = { postMessage: vi.fn(reply) };
        const shell = { postMessage: vi.fn(async (_m: unknown) => null as unknown) };
        const w = {
            webkit: { messageHandlers: { bridge, shell } },
            addEventListener: target.addEventListener.bind(target),
            removeEventListener: target.removeEventListener.bind(target),
        };
        return { w, bridge, shell, target };
    }

    it("posts {cmd, args} and resolves with the value of the JSON text the shell answers", async () => {
        const { w, bridge } = shellWindow(async () => '{"score":100}');
        await expect(createBridge(w).invoke("get_health_score")).resolves.toEqual({ score: 100 });
        expect(bridge.postMessage).toHaveBeenCalledWith({ cmd: "get_health_score", args: {} });
    });

    it("keeps the shell's key order, which the scan details are shown in", async () => {
        const entry = '{"drive":"/","freeGB":70.2,"totalGB":252,"usedPercent":72,"status":"ok"}';
        const { w } = shellWindow(async () => `{"details":[${entry}],"b":1,"a":2}`);
        const value = (await createBridge(w).invoke("run_security_scan")) as {
            details: Record<string, unknown>[];
        };
        expect(Object.keys(value)).toEqual(["details", "b", "a"]);
        expect(Object.keys(value.details[0])).toEqual(["drive", "freeGB", "totalGB", "usedPercent", "status"]);
    });

    it("rejects an unreadable reply with a clear text", async () => {
        const { w } = shellWindow(async () => "{not json");
        await expect(createBridge(w).invoke("get_device_token")).rejects.toBe(UNREADABLE_REPLY);
    });

    it("rejects with the command's own error text", async () => {
        const { w } = shellWindow(async () => {
            throw new Error('Error: "command run_scan not found"');
        });
        await expect(createBridge(w).invoke("run_scan")).rejects.toBe("command run_scan not found");
    });

    it("delivers only the named event and stops after unlisten", async () => {
        const { w, target } = shellWindow(async () => null);
        const seen: unknown[] = [];
        const unlisten = await createBridge(w).listen("run-scan", (p) => seen.push(p));
        const fire = (event: string, payload = "null") =>
            target.dispatchEvent(
                new CustomEvent(EVENT_NAME, { detail: `{"event":"${event}","payload":${payload}}` }),
            );
        fire("run-scan");
        fire("health-critical");
        target.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: "{broken" }));
        fire("run-scan", '{"z":1,"a":2}');
        unlisten();
        fire("run-scan");
        expect(seen).toEqual([null, { z: 1, a: 2 }]);
        expect(Object.keys(seen[1] as object)).toEqual(["z", "a"]);
    });

    it("openUrl asks the shell and unwraps its refusal", async () => {
        const { w, shell } = shellWindow(async () => null);
        shell.postMessage.mockResolvedValueOnce("null");
        await createBridge(w).openUrl("http://x/releases/v2.1.0");
        expect(shell.postMessage).toHaveBeenCalledWith({ op: "openUrl", url: "http://x/releases/v2.1.0" });
        shell.postMessage.mockRejectedValueOnce(new Error('Error: "no browser"'));
        await expect(createBridge(w).openUrl("http://x")).rejects.toBe("no browser");
    });

    it("prefers the test transport when present", async () => {
        const test = {
            invoke: vi.fn(async () => {
                throw new Error('"refusé"');
            }),
            listen: vi.fn(async () => () => {}),
            openUrl: vi.fn(async () => null),
        };
        const { w } = shellWindow(async () => "shell");
        const b = createBridge({ ...w, __CORVANE_TEST_BRIDGE__: test });
        await expect(b.invoke("x", { a: 1 })).rejects.toBe("refusé");
        expect(test.invoke).toHaveBeenCalledWith("x", { a: 1 });
    });
});

describe("parseJsonText", () => {
    it.each([
        ["a JSON string literal", '"corv_1"', "corv_1"],
        ["null", "null", null],
        ["an already parsed value", { a: 1 }, { a: 1 }],
    ])("%s", (_name, text, expected) => {
        expect(parseJsonText(text)).toEqual(expected);
    });
});
