// Clock and timers behind one small interface so the procedures run under fake time in tests.

export type TimerId = unknown;

export interface Timers {
    setTimeout(fn: () => void, ms: number): TimerId;
    setInterval(fn: () => void, ms: number): TimerId;
    clearInterval(id: TimerId): void;
    clearTimeout(id: TimerId): void;
    now(): number;
}

export const browserTimers: Timers = {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (id) => globalThis.clearInterval(id as number),
    clearTimeout: (id) => globalThis.clearTimeout(id as number),
    now: () => Date.now(),
};
