// Every text colour of the theme against the background it is drawn on: 4.5:1, or 3:1 for large
// text (24 px, or 18.66 px bold). Colours are read from styles.css itself, so a new rule or a
// changed variable is checked too.
import { describe, expect, it } from "vitest";
import { categoryInfo } from "../src/catalogue";
import { healthLook } from "../src/health";
import { badgeTextColour, severityLook } from "../src/scanModel";
import {
    coloursIn, contrast, hex, over, parseColour, parseRules, resolveVars, type Rgba, type Rule,
} from "./cssColours";

// The stylesheet as written (a CSS import would hand the test a processed or empty module).
const fsName = "node:fs";
const fs = (await import(/* @vite-ignore */ fsName)) as {
    readFileSync(path: string, encoding: "utf8"): string;
};
// Vitest runs in the UI's folder.
const rules = parseRules(fs.readFileSync("src/styles.css", "utf8"));
const vars = new Map<string, string>();
for (const r of rules.filter((r) => r.selector === ":root")) for (const [k, v] of r.decls) vars.set(k, v);
const colourOf = (value: string): Rgba => {
    const c = parseColour(resolveVars(value, vars));
    if (!c) throw new Error("not a colour: " + value);
    return c;
};

// What lies under a rule's text when the rule paints no background of its own: the first entry
// whose pattern matches the selector (each colour listed is laid over the card); cards and
// dialogs otherwise.
const SURFACES: [RegExp, string[]][] = [
    [/\.chat-message\.user/, ["rgba(255, 107, 0, 0.18)"]],
    [/^body$|\.app\.loading|\.main-content|\.page\b|\.subtitle|\.muted|\.scan-|\.section-|\.detail-|\.settings-/, ["var(--bg-card)"]],
    [/\.nav-|\.sidebar|\.version|\.status-line/, ["var(--bg-secondary)"]],
    [/\.setting-value|\.release-notes|\.chat-input(?!-)/, ["var(--bg-primary)"]],
    // The assistant's grey bubble (the user's orange one is matched above).
    [/\.message-|\.version-row|\.version-old|\.ai-refresh/, ["var(--bg-hover)"]],
];
const surfacesOf = (selector: string): Rgba[] => {
    const card = colourOf("var(--bg-card)");
    const listed = SURFACES.find(([p]) => p.test(selector))?.[1] ?? ["var(--bg-card)"];
    return listed.map((c) => over(colourOf(c), card));
};

// Text that has no contrast requirement: the logo tile's letter is the brand mark.
const EXEMPT = new Set([".logo"]);

// Values of --cat-colour set by the tools page: the category colours and the "Tous" orange.
const CATEGORY_COLOURS = [...categoryInfo.map((c) => c.colour), "#ff6b00"];

const isLarge = (rule: Rule) => {
    const size = parseFloat(rule.decls.get("font-size") ?? "16");
    const weight = rule.decls.get("font-weight") ?? "400";
    const bold = weight === "bold" || Number(weight) >= 700;
    return size >= 24 || (bold && size >= 18.66);
};

interface Pair {
    where: string;
    text: Rgba;
    background: Rgba;
    large: boolean;
}

function pairsOfRule(rule: Rule): Pair[] {
    const colour = rule.decls.get("color");
    if (!colour || /inherit|currentcolor|transparent/i.test(colour)) return [];
    const textValues = colour.includes("var(--cat-colour)")
        ? CATEGORY_COLOURS.map((c) => colour.replace("var(--cat-colour)", c))
        : [colour];
    const own = ["background", "background-color", "background-image"]
        .map((p) => rule.decls.get(p))
        .filter((v): v is string => v !== undefined)
        .map((v) => resolveVars(v, vars))
        .flatMap(coloursIn);
    const surfaces = surfacesOf(rule.selector);
    const backgrounds = surfaces.flatMap((surface) =>
        own.length > 0 ? own.map((c) => over(c, surface)) : [surface],
    );
    return textValues.flatMap((t) =>
        backgrounds.map((background) => ({
            where: rule.selector,
            text: colourOf(t),
            background,
            large: isLarge(rule),
        })),
    );
}

// Colours the components write inline, on the surface they are shown on.
function inlinePairs(): Pair[] {
    const card = colourOf("var(--bg-card)");
    const sidebar = colourOf("var(--bg-secondary)");
    const pairs: Pair[] = [];
    for (const status of ["online", "warning", "critical"]) {
        const { colour } = healthLook({ score: 50, status, issues: [] });
        pairs.push({ where: "sidebar status " + status, text: colourOf(colour), background: sidebar, large: false });
        pairs.push({ where: "dashboard score " + status, text: colourOf(colour), background: card, large: true });
    }
    return pairs;
}

const failures = (pairs: Pair[]) =>
    pairs
        .map((p) => ({ ...p, ratio: contrast(p.text, p.background) }))
        .filter((p) => p.ratio < (p.large ? 3 : 4.5))
        .map((p) => `${p.where}: ${hex(p.text)} on ${hex(p.background)} = ${p.ratio.toFixed(2)}`);

describe("theme contrast", () => {
    it("reads the pairs from the stylesheet", () => {
        const pairs = rules.filter((r) => !EXEMPT.has(r.selector)).flatMap(pairsOfRule);
        // The check means something only if it finds the theme's text rules and buttons.
        const where = new Set(pairs.map((p) => p.where));
        for (const s of [".btn-primary", ".tool-run-btn", ".nav-btn.active", ".muted", ".tool-category",
            ".chat-message.user .message-time"]) {
            expect(where, s).toContain(s);
        }
    });

    it("every text colour of the stylesheet is readable on its background", () => {
        const pairs = rules.filter((r) => !EXEMPT.has(r.selector)).flatMap(pairsOfRule);
        expect(failures(pairs)).toEqual([]);
    });

    it("every colour the components set inline is readable where it is shown", () => {
        expect(failures(inlinePairs())).toEqual([]);
    });

    it("scan badges: the severity colour as text on its own tint", () => {
        const card = colourOf("var(--bg-card)");
        const pairs = ["ok", "warning", "critical", "info"].map((status) => {
            const stripe = severityLook(status).pageStripe!;
            const badge = parseColour(stripe)!;
            return {
                where: "scan badge " + status,
                text: parseColour(badgeTextColour(stripe))!,
                background: over({ ...badge, a: 0.15 }, card),
                large: false,
            };
        });
        expect(failures(pairs)).toEqual([]);
    });

    it("the brand orange stays the accent; buttons with white text use a darker shade", () => {
        expect(vars.get("--accent")).toBe("#ff6b00");
        const strong = colourOf("var(--accent-strong)");
        expect(contrast(colourOf("#ffffff"), strong)).toBeGreaterThanOrEqual(4.5);
        // Still orange: red clearly above green, blue well below both.
        expect(strong.r).toBeGreaterThan(strong.g * 1.5);
        expect(strong.b).toBeLessThan(strong.g);
    });

    it.each([
        ["#ffffff", "#ff6b00", 2.85],
        ["#000000", "#ffffff", 21],
        ["#9ca3af", "#1e1e1e", 6.57],
    ])("contrast of %s on %s is %s", (a, b, ratio) => {
        expect(contrast(parseColour(a)!, parseColour(b)!)).toBeCloseTo(ratio, 1);
    });
});
