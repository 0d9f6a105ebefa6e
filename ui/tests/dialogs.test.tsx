// Keyboard use of the dialogs and the marks that screen readers rely on.
import { cleanup, fireEvent, render } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { afterEach, describe, expect, it } from "vitest";
import { Sidebar } from "../src/components/Sidebar";
import { nextFocus } from "../src/dialogFocus";
import { UrgencyModal } from "../src/pages/SettingsPage";
import { ScriptLoaderModal } from "../src/pages/ToolsPage";

afterEach(cleanup);

describe("nextFocus", () => {
    it.each([
        ["forward from the middle", "b", false, "c"],
        ["forward from the last wraps", "c", false, "a"],
        ["backward from the first wraps", "a", true, "c"],
        ["backward from the middle", "b", true, "a"],
        ["from outside, forward: the first", "x", false, "a"],
        ["from outside, backward: the last", "x", true, "c"],
    ])("%s", (_name, current, backwards, expected) => {
        expect(nextFocus(["a", "b", "c"], current, backwards)).toBe(expected);
    });

    it("nothing to focus", () => {
        expect(nextFocus([], null, false)).toBeNull();
    });
});

// The dashboard's emergency button opening the intervention dialog.
// `busy`: the opener is disabled while its dialog is open, as a run button is while its run
// lasts, and enabled again by the render that closes the dialog.
function Opener({ busy = false }: { busy?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
        <div>
            <button id="before">Avant</button>
            <button id="opener" disabled={busy && open} onClick={() => setOpen(true)}>
                J'appelle un expert
            </button>
            {open && (
                <UrgencyModal
                    type="crash"
                    description=""
                    error={null}
                    onTypeChange={() => {}}
                    onDescriptionChange={() => {}}
                    onClose={() => setOpen(false)}
                    onSubmit={() => {}}
                />
            )}
        </div>
    );
}

const active = () => document.activeElement as HTMLElement;
const tab = (shiftKey = false) => fireEvent.keyDown(document, { key: "Tab", shiftKey });

describe("dialogs by keyboard", () => {
    it("focus goes in, Tab cycles inside, Escape closes and focus is back on the opener", async () => {
        const { container } = render(<Opener />);
        const opener = container.querySelector<HTMLElement>("#opener")!;
        opener.focus();
        fireEvent.click(opener);
        const dialog = container.querySelector('[role="dialog"]')!;
        expect(dialog.getAttribute("aria-modal")).toBe("true");
        expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe(
            "Demande d'Intervention",
        );
        // Close, type, description, Annuler, Envoyer: in order and round again.
        const seen = [active().getAttribute("aria-label") ?? active().id];
        for (let i = 0; i < 7; i++) {
            tab();
            seen.push(active().id || active().textContent!.trim());
        }
        expect(seen).toEqual([
            "Fermer", "urgency-type", "urgency-description", "urgency-name", "urgency-phone", "Annuler", "Envoyer", "X",
        ]);
        tab(true);
        expect(active().textContent).toBe("Envoyer");
        expect(dialog.contains(active())).toBe(true);

        fireEvent.keyDown(document, { key: "Escape" });
        expect(container.querySelector('[role="dialog"]')).toBeNull();
        await Promise.resolve();
        expect(active()).toBe(opener);
    });

    it("focus is back on an opener that the closing render enables again", async () => {
        const { container } = render(<Opener busy />);
        const opener = container.querySelector<HTMLButtonElement>("#opener")!;
        opener.focus();
        fireEvent.click(opener);
        expect(opener.disabled).toBe(true);
        // As the browser does with a focused button that becomes disabled.
        opener.blur();
        fireEvent.keyDown(document, { key: "Escape" });
        await Promise.resolve();
        expect(opener.disabled).toBe(false);
        expect(active()).toBe(opener);
    });

    it("the script progress dialog keeps focus and cannot be closed with Escape", () => {
        const script = { id: 1, slug: "s", name: "Nettoyage", description: "", category: "maintenance", code: "", language: "powershell" };
        const { container } = render(<ScriptLoaderModal script={script} message="..." progress={30} />);
        const dialog = container.querySelector<HTMLElement>('[role="dialog"]')!;
        expect(active()).toBe(dialog);
        fireEvent.keyDown(document, { key: "Escape" });
        tab();
        expect(container.querySelector('[role="dialog"]')).not.toBeNull();
        expect(active()).toBe(dialog);
        expect(container.querySelector(".loader-message-area")?.getAttribute("role")).toBe("status");
    });
});

describe("sidebar", () => {
    it("is a navigation landmark with the current page marked and its icons hidden", () => {
        const { container } = render(<Sidebar currentPage="scan" health={null} onNavigate={() => {}} />);
        const nav = container.querySelector("nav")!;
        expect(nav.getAttribute("aria-label")).toBeTruthy();
        const current = [...nav.querySelectorAll("button")].map((b) => b.getAttribute("aria-current"));
        expect(current).toEqual([null, null, "page", null, null]);
        for (const icon of nav.querySelectorAll(".nav-icon")) expect(icon.getAttribute("aria-hidden")).toBe("true");
        // Visible texts unchanged.
        expect([...nav.querySelectorAll(".nav-label")].map((e) => e.textContent)).toEqual([
            "Tableau de bord", "Boîte à Outils", "Rapport Sécurité", "Assistant IA", "Paramètres",
        ]);
    });
});
