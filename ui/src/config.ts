// Settings handed over by the desktop shell before any page script runs.

export type Platform = "linux" | "windows";

export interface UiConfig {
    baseUrl: string;
    accessKey: string;
    platform: Platform;
    agentVersion: string;
    releaseBaseUrl: string;
    publisherUrl: string;
}

export const UI_VERSION = "2.0.0";

const DEFAULT_BASE_URL = "http://127.0.0.1:54321";
const DEFAULT_PUBLISHER_URL = "www.corvane.fr";

interface InjectedConfig {
    baseUrl?: unknown;
    accessKey?: unknown;
    platform?: unknown;
    agentVersion?: unknown;
    releaseBaseUrl?: unknown;
    publisherUrl?: unknown;
}

function text(value: unknown, fallback: string): string {
    return typeof value === "string" && value !== "" ? value : fallback;
}

export function readConfig(injected: InjectedConfig | undefined): UiConfig {
    const raw = injected ?? {};
    const baseUrl = text(raw.baseUrl, DEFAULT_BASE_URL).replace(/\/+$/, "");
    return {
        baseUrl,
        accessKey: typeof raw.accessKey === "string" ? raw.accessKey : "",
        platform: raw.platform === "linux" ? "linux" : "windows",
        agentVersion: text(raw.agentVersion, UI_VERSION),
        releaseBaseUrl: text(raw.releaseBaseUrl, baseUrl + "/releases/"),
        publisherUrl: text(raw.publisherUrl, DEFAULT_PUBLISHER_URL),
    };
}

export function loadConfig(): UiConfig {
    const w = globalThis as unknown as { __CORVANE__?: InjectedConfig };
    return readConfig(w.__CORVANE__);
}

/** How the UI names the operating system: "Windows 10 (19045)", "Linux 6 (1)". */
export function osLabel(platform: Platform, osVersion: string): string {
    return (platform === "linux" ? "Linux " : "Windows ") + osVersion;
}

/** Address of the public release page of a version. */
export function releasePageUrl(releaseBaseUrl: string, version: string): string {
    return releaseBaseUrl + "v" + encodeURIComponent(version);
}
