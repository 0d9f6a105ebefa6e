// Values from the desktop arrive as JSON text and are parsed here, in the page: an object crossing
// WebKit's message bridge as a JavaScript value does not keep its keys in order, and the scan
// report's details are shown in each entry's own field order.

export const UNREADABLE_REPLY = "réponse illisible de l'agent";

/** The value carried by a JSON text. Anything that is not text is taken as it is. */
export function parseJsonText(text: unknown): unknown {
    if (typeof text !== "string") return text;
    try {
        return JSON.parse(text);
    } catch {
        throw new Error(UNREADABLE_REPLY);
    }
}
