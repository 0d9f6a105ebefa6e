import { describe, expect, it, vi } from "vitest";
import { createBridge, EVENT_NAME, unwrapError } from "../src/bridge";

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

    it("posts {cmd, args} and resolves with the command's value", async () => {
        const { w, bridge } = shellWindow(async () => ({ score: 100 }));
        await expect(createBridge(w).invoke("get_health_score")).resolves.toEqual({ score: 100 });
        expect(bridge.postMessage).toHaveBeenCalledWith({ cmd: "get_health_score", args: {} });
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
        const fire = (event: string) =>
            target.dispatchEvent(new CustomEvent(EVENT_NAME, { detail: { event, payload: null } }));
        fire("run-scan");
        fire("health-critical");
        unlisten();
        fire("run-scan");
        expect(seen).toEqual([null]);
    });

    it("openUrl asks the shell and unwraps its refusal", async () => {
        const { w, shell } = shellWindow(async () => null);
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
