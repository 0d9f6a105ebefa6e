// When the chat's message list follows the newest message.

/** Distance from the bottom (px) still counted as "at the bottom": a line of text. */
export const BOTTOM_SLACK_PX = 48;

export interface ScrollBox {
    scrollTop: number;
    scrollHeight: number;
    clientHeight: number;
}

/** True while the list shows its end, i.e. the user has not scrolled up to read. */
export function isAtBottom(box: ScrollBox): boolean {
    return box.scrollHeight - box.scrollTop - box.clientHeight <= BOTTOM_SLACK_PX;
}
