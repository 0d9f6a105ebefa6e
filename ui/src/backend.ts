// The four backend calls of the UI, each with exactly the headers its request kind carries.

export interface HttpAnswer {
    ok: boolean;
    status: number;
    json(): Promise<unknown>;
}

export type Fetch = (url: string, init: RequestInit) => Promise<HttpAnswer>;

export interface SupportRequestRow {
    type: string;
    description: string;
    status: "pending";
    priority: "urgent";
    /** Which PC asks, and who to call back: columns a backend may not have (see PGRST204). */
    device_token?: string;
    hostname?: string;
    contact_name?: string;
    contact_phone?: string;
}

export interface Backend {
    fetchScripts(): Promise<HttpAnswer>;
    aiChat(message: string, deviceId: string): Promise<HttpAnswer>;
    submitSupportRequest(row: SupportRequestRow): Promise<HttpAnswer>;
    checkUpdate(currentVersion: string): Promise<HttpAnswer>;
}

export function createBackend(baseUrl: string, accessKey: string, fetchFn: Fetch): Backend {
    const bearer = "Bearer " + accessKey;
    const post = (path: string, headers: Record<string, string>, body: unknown) =>
        fetchFn(baseUrl + path, { method: "POST", headers, body: JSON.stringify(body) });
    return {
        fetchScripts: () =>
            fetchFn(baseUrl + "/rest/v1/scripts?is_active=eq.true&select=*", {
                method: "GET",
                headers: { Authorization: bearer, apikey: accessKey },
            }),
        // Server functions take no apikey header.
        aiChat: (message, deviceId) =>
            post(
                "/functions/v1/ai-chat",
                { "Content-Type": "application/json", Authorization: bearer },
                { message, device_id: deviceId },
            ),
        submitSupportRequest: (row) =>
            post(
                "/rest/v1/support_requests",
                {
                    "Content-Type": "application/json",
                    Authorization: bearer,
                    apikey: accessKey,
                    Prefer: "return=minimal",
                },
                row,
            ),
        checkUpdate: (currentVersion) =>
            post(
                "/rest/v1/rpc/check_update",
                { "Content-Type": "application/json", Authorization: bearer, apikey: accessKey },
                { current_version: currentVersion },
            ),
    };
}
