// The link to the backend as the agent's last heartbeat saw it: what the Settings pill shows.

export type LinkState = "connecting" | "connected" | "offline";

export interface LinkStatus {
    state: LinkState;
    /** Why the last heartbeat failed; empty unless offline. */
    error: string;
}

export const LINK_CONNECTING: LinkStatus = { state: "connecting", error: "" };

/** The agent's get_link_status reply or link-status event, or null when it is not one. */
export function readLinkStatus(value: unknown): LinkStatus | null {
    if (value === null || typeof value !== "object") return null;
    const v = value as Record<string, unknown>;
    if (v.state !== "connecting" && v.state !== "connected" && v.state !== "offline") return null;
    return { state: v.state, error: typeof v.error === "string" ? v.error : "" };
}

export interface LinkPill {
    text: string;
    colour: "green" | "red" | "grey";
    /** The tooltip: the last error, never the access key. */
    title?: string;
}

function withoutSecret(text: string, secret: string): string {
    return secret.length >= 3 ? text.split(secret).join("***") : text;
}

export function linkPill(status: LinkStatus, accessKey = ""): LinkPill {
    switch (status.state) {
        case "connected":
            return { text: "Connecté", colour: "green" };
        case "offline": {
            const error = withoutSecret(status.error, accessKey);
            return error === ""
                ? { text: "Hors connexion", colour: "red" }
                : { text: "Hors connexion", colour: "red", title: error };
        }
        default:
            return { text: "Connexion…", colour: "grey" };
    }
}
