// Keyboard behaviour of a dialog: focus moves into it when it opens, Tab and Shift-Tab stay
// inside it, Escape closes it (when it can be closed), and focus goes back to the element that
// had it before the dialog opened.
import { useLayoutEffect, useRef } from "preact/hooks";

const FOCUSABLE =
    'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), ' +
    'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The element Tab should move to from `current` inside `items` (wrapping at both ends). */
export function nextFocus<T>(items: T[], current: T | null, backwards: boolean): T | null {
    if (items.length === 0) return null;
    const at = current === null ? -1 : items.indexOf(current);
    if (at < 0) return backwards ? items[items.length - 1] : items[0];
    const next = (at + (backwards ? -1 : 1) + items.length) % items.length;
    return items[next];
}

// The element that last took focus. A button that opens a dialog is often disabled by the same
// render (a run button while its run lasts), and the browser then drops its focus before the
// dialog can see who opened it: this remembers it.
let lastFocused: HTMLElement | null = null;
if (typeof document !== "undefined") {
    document.addEventListener("focusin", (e) => {
        lastFocused = e.target instanceof HTMLElement ? e.target : null;
    });
}

export function useDialogFocus(onEscape?: () => void) {
    const box = useRef<HTMLDivElement>(null);
    const escape = useRef(onEscape);
    escape.current = onEscape;

    // Right after the dialog is in the page (before the browser paints), so no key is lost.
    useLayoutEffect(() => {
        const active = document.activeElement as HTMLElement | null;
        const opener = active && active !== document.body ? active : lastFocused;
        const dialog = box.current;
        if (!dialog) return;
        const focusable = () =>
            [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((e) => !e.hidden);
        (focusable()[0] ?? dialog).focus();

        const onKey = (e: KeyboardEvent) => {
            if (e.key === "Escape" && escape.current) {
                e.preventDefault();
                escape.current();
            } else if (e.key === "Tab") {
                e.preventDefault();
                const active = document.activeElement as HTMLElement | null;
                (nextFocus(focusable(), active, e.shiftKey) ?? dialog).focus();
            }
        };
        document.addEventListener("keydown", onKey);
        return () => {
            document.removeEventListener("keydown", onKey);
            // Back to the opener, or, when it is gone or disabled, to the page's content. Judged
            // once the render that closes the dialog is committed: the same render often enables
            // the opener again (a run button is disabled while its run lasts).
            queueMicrotask(() => {
                if (opener && opener.isConnected && !(opener as HTMLButtonElement).disabled) {
                    opener.focus();
                } else {
                    document.querySelector<HTMLElement>("main")?.focus();
                }
            });
        };
    }, []);
    return box;
}
