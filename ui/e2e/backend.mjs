// The reference backend, driven through its command line: a fresh database per run.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const REPO = resolve(new URL("../..", import.meta.url).pathname);
export const BACKEND_BIN = process.env.TESSALY_BACKEND ?? join(REPO, "build/bin/tessaly-backend");

export async function startBackend() {
    if (!existsSync(BACKEND_BIN))
        throw new Error(`${BACKEND_BIN} not found: build it with cmake --build build --target tessaly-backend`);
    const dir = mkdtempSync(join(tmpdir(), "corvane-ui-backend-"));
    const db = join(dir, "backend.db");
    const cli = (...args) =>
        execFileSync(BACKEND_BIN, [...args, "--db", db], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    const key = cli("keygen")
        .split(/\s+/)
        .find((w) => /^[\w-]+\.[\w-]+\.[\w-]+$/.test(w));
    if (!key) throw new Error("keygen printed no key");
    const child = spawn(BACKEND_BIN, ["serve", "--port", "0", "--db", db], { stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    const baseUrl = await new Promise((ok, fail) => {
        const timer = setTimeout(() => fail(new Error("backend did not start:\n" + log)), 15000);
        child.stdout.on("data", (chunk) => {
            log += chunk;
            const m = /\[Backend\] Listening on (http:\/\/\S+)/.exec(log);
            if (m) {
                clearTimeout(timer);
                ok(m[1].replace(/\/+$/, ""));
            }
        });
        child.stderr.on("data", (chunk) => (log += chunk));
        child.on("exit", (code) => fail(new Error(`backend exited with ${code}:\n${log}`)));
    });
    return {
        baseUrl,
        key,
        cli,
        supportRequests: () =>
            cli("support-requests", "--json")
                .split("\n")
                .filter((l) => l.trim().startsWith("{"))
                .map((l) => JSON.parse(l)),
        stop: async () => {
            if (child.exitCode === null) {
                const gone = new Promise((ok) => child.once("exit", ok));
                child.kill("SIGTERM");
                await gone;
            }
            rmSync(dir, { recursive: true, force: true });
        },
    };
}
