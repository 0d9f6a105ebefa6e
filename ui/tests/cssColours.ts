// Reads the theme's stylesheet as data: rules with their declarations, variables resolved, colours
// parsed, and the contrast ratio of two colours (relative luminance, sRGB).

export interface Rule {
    selector: string;
    decls: Map<string, string>;
}

export interface Rgba {
    r: number;
    g: number;
    b: number;
    a: number;
}

/** The style rules of `css`, @media contents included, @keyframes left out. */
export function parseRules(css: string): Rule[] {
    const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
    const rules: Rule[] = [];
    let i = 0;
    const block = (from: number): number => {
        // Index just past the brace that closes the block opened before `from`.
        let depth = 1;
        let j = from;
        while (depth > 0 && j < text.length) {
            if (text[j] === "{") depth++;
            else if (text[j] === "}") depth--;
            j++;
        }
        return j;
    };
    const walk = (start: number, end: number) => {
        i = start;
        while (i < end) {
            const open = text.indexOf("{", i);
            if (open < 0 || open >= end) break;
            const head = text.slice(i, open).trim();
            const close = block(open + 1);
            if (head.startsWith("@keyframes")) {
                i = close;
            } else if (head.startsWith("@")) {
                const after = close;
                walk(open + 1, close - 1);
                i = after;
            } else {
                const decls = new Map<string, string>();
                for (const d of text.slice(open + 1, close - 1).split(";")) {
                    const colon = d.indexOf(":");
                    if (colon > 0) decls.set(d.slice(0, colon).trim(), d.slice(colon + 1).trim());
                }
                rules.push({ selector: head.replace(/\s+/g, " "), decls });
                i = close;
            }
        }
    };
    walk(0, text.length);
    return rules;
}

/** `value` with every var(--x) replaced from `vars` (unknown variables stay as they are). */
export function resolveVars(value: string, vars: Map<string, string>): string {
    let out = value;
    for (let n = 0; n < 10 && /var\(--[\w-]+\)/.test(out); n++) {
        out = out.replace(/var\((--[\w-]+)\)/g, (whole, name: string) => vars.get(name) ?? whole);
    }
    return out;
}

export function parseColour(text: string): Rgba | null {
    const t = text.trim().toLowerCase();
    if (t === "white") return { r: 255, g: 255, b: 255, a: 1 };
    if (t === "black") return { r: 0, g: 0, b: 0, a: 1 };
    let m = /^#([0-9a-f]{3})$/.exec(t);
    if (m) {
        const [r, g, b] = [...m[1]].map((c) => parseInt(c + c, 16));
        return { r, g, b, a: 1 };
    }
    m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(t);
    if (m) return { r: parseInt(m[1], 16), g: parseInt(m[2], 16), b: parseInt(m[3], 16), a: 1 };
    m = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(t);
    if (m) return { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] };
    m = /^color-mix\(in srgb,\s*(.+?)\s+(\d+)%,\s*(.+)\)$/.exec(t);
    if (m) {
        const a = parseColour(m[1]);
        const b = parseColour(m[3]);
        if (!a || !b) return null;
        const p = +m[2] / 100;
        const mix = (x: number, y: number) => Math.round(x * p + y * (1 - p));
        return { r: mix(a.r, b.r), g: mix(a.g, b.g), b: mix(a.b, b.b), a: 1 };
    }
    return null;
}

/** Every colour written in a declaration value (the stops of a gradient, for instance). */
export function coloursIn(value: string): Rgba[] {
    const found = value.match(/color-mix\([^()]*\([^()]*\)[^()]*\)|color-mix\([^()]*\)|#[0-9a-fA-F]{3,6}\b|rgba?\([^)]*\)|\bwhite\b|\bblack\b/g) ?? [];
    return found.map(parseColour).filter((c): c is Rgba => c !== null);
}

/** `top` painted over the opaque `below`. */
export function over(top: Rgba, below: Rgba): Rgba {
    const a = top.a;
    const mix = (x: number, y: number) => x * a + y * (1 - a);
    return { r: mix(top.r, below.r), g: mix(top.g, below.g), b: mix(top.b, below.b), a: 1 };
}

function luminance(c: Rgba): number {
    const lin = (v: number) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

export function contrast(a: Rgba, b: Rgba): number {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
}

export function hex(c: Rgba): string {
    const h = (v: number) => Math.round(v).toString(16).padStart(2, "0");
    return "#" + h(c.r) + h(c.g) + h(c.b) + (c.a < 1 ? "/" + c.a : "");
}
