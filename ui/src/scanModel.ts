// Scan page model: steps, icons, severity looks, details cut and the advice prompt.

import type { ScanReport, ScanSection } from "./types";

export const scanSteps: { icon: string; label: string }[] = [
    { icon: "!", label: "Journaux systeme" },
    { icon: "X", label: "Ecrans bleus" },
    { icon: "S", label: "Protection antivirus" },
    { icon: "A", label: "Applications" },
    { icon: "D", label: "Bureau distant" },
    { icon: "P", label: "Ports reseau" },
    { icon: "C", label: "Extensions Chrome" },
    { icon: "S", label: "Demarrage" },
    { icon: "D", label: "Espace disque" },
    { icon: "U", label: "Mises a jour" },
];

export const sectionIcons: Record<string, string> = {
    logs: "!",
    bsod: "X",
    shield: "S",
    apps: "A",
    rdp: "D",
    network: "P",
    browser: "C",
    startup: "S",
    disk: "D",
    update: "U",
};

export function sectionIcon(key: unknown): string {
    const k = typeof key === "string" ? key : String(key ?? "");
    return Object.hasOwn(sectionIcons, k) ? sectionIcons[k] : k;
}

export interface SeverityLook {
    word: string;
    /** Stripe on the page; null when the card has none. */
    pageStripe: string | null;
    exportStripe: string;
}

export function severityLook(status: unknown): SeverityLook {
    switch (status) {
        case "ok":
            return { word: "OK", pageStripe: "#00c853", exportStripe: "#00c853" };
        case "warning":
            return { word: "Attention", pageStripe: "#ffc107", exportStripe: "#ffc107" };
        case "critical":
            return { word: "Critique", pageStripe: "#ef4444", exportStripe: "#ef4444" };
        case "info":
            return { word: "Info", pageStripe: "#ff6b00", exportStripe: "#3b82f6" };
        default:
            return { word: "Info", pageStripe: null, exportStripe: "#ddd" };
    }
}

/** Text colour of a badge drawn on a faint tint of `stripe`: the same hue, lighter, so that the
 * word stays readable on the dark card. */
export function badgeTextColour(stripe: string): string {
    return `color-mix(in srgb, ${stripe} 70%, #fff)`;
}

/** Colour of the score ring and card border of the page. */
export function reportColour(status: unknown): string {
    if (status === "warning") return "#ffc107";
    if (status === "critical") return "#ef4444";
    return "#00c853";
}

export function ringDash(score: number): string {
    return `${score * 2.83} 283`;
}

export function valueText(value: unknown): string {
    if (value === null || value === undefined) return "";
    if (typeof value === "object") return JSON.stringify(value);
    return String(value);
}

export interface DetailCell {
    field: string;
    text: string;
}

/** At most 8 entries, each cut to its first 4 fields in the entry's own order. */
export function detailRows(details: unknown): DetailCell[][] {
    if (!Array.isArray(details)) return [];
    return details.slice(0, 8).map((entry) => {
        if (entry === null || typeof entry !== "object" || Array.isArray(entry))
            return [{ field: "", text: valueText(entry) }];
        return Object.entries(entry as Record<string, unknown>)
            .slice(0, 4)
            .map(([field, v]) => ({ field, text: valueText(v) }));
    });
}

export interface SummaryBadge {
    text: string;
    kind: "critical" | "warning" | "info" | "ok";
}

function count(n: unknown): number {
    return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export function summaryBadges(summary: ScanReport["summary"] | undefined): SummaryBadge[] {
    const s = summary ?? {};
    const badges: SummaryBadge[] = [];
    if (count(s.critical) > 0) badges.push({ text: `${s.critical} critique(s)`, kind: "critical" });
    if (count(s.warning) > 0) badges.push({ text: `${s.warning} attention(s)`, kind: "warning" });
    if (count(s.info) > 0) badges.push({ text: `${s.info} info(s)`, kind: "info" });
    badges.push({ text: `${count(s.ok)} OK`, kind: "ok" });
    return badges;
}

export function sectionsOf(report: ScanReport | null | undefined): ScanSection[] {
    return Array.isArray(report?.sections)
        ? report!.sections.filter((s) => s !== null && typeof s === "object")
        : [];
}

export function buildPrompt(report: ScanReport): string {
    const problems = sectionsOf(report)
        .filter((s) => s.status === "critical" || s.status === "warning")
        .map((s) => `${s.title}: ${s.items?.summary ?? ""}. ${s.explanation}`)
        .join(". ");
    return (
        "Analyse ce rapport de securite PC et donne des recommandations claires et rassurantes " +
        "en francais. Score: " +
        report.score +
        "/100. Problemes: " +
        (problems || "Aucun probleme majeur") +
        ". Reponds en 3-4 phrases maximum avec des conseils concrets."
    );
}

function nonEmptyText(v: unknown): string | null {
    return typeof v === "string" && v !== "" ? v : null;
}

export function chooseAdvice(answer: unknown): string {
    const a = answer !== null && typeof answer === "object" ? (answer as Record<string, unknown>) : {};
    return (
        nonEmptyText(a.response) ??
        nonEmptyText(a.error) ??
        "Impossible de generer des recommandations."
    );
}

export const ADVICE_OFFLINE = "Connexion impossible. Verifiez votre connexion internet.";

/** Asks the assistant for advice on a report; always settles with the text to show. */
export async function fetchAdvice(
    aiChat: (message: string, deviceId: string) => Promise<{ json(): Promise<unknown> }>,
    report: ScanReport,
): Promise<string> {
    try {
        const res = await aiChat(buildPrompt(report), "scan-report");
        return chooseAdvice(await res.json());
    } catch {
        return ADVICE_OFFLINE;
    }
}
