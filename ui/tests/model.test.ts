import { describe, expect, it } from "vitest";
import { categoryOf, filterScripts, messagesFor } from "../src/catalogue";
import { buildExportHtml, escapeHtml, exportReport } from "../src/exportReport";
import { barColour, healthLook, percentText, resourceBars } from "../src/health";
import { buildPrompt, chooseAdvice, detailRows, ringDash, sectionIcon, severityLook, summaryBadges } from "../src/scanModel";
import { tokenPreview } from "../src/pages/SettingsPage";
import { clockText } from "../src/pages/ChatPage";
import type { ScriptRecord } from "../src/types";
import { report, section } from "./helpers";
import { vi } from "vitest";

describe("health colours and words", () => {
    it.each([
        ["online", "#00c853", "Protégé"],
        ["healthy", "#00c853", "Protégé"],
        ["warning", "#ffc107", "Attention"],
        ["critical", "#ef4444", "Critique"],
        ["Online", "#ef4444", "Critique"],
        [undefined, "#ef4444", "Critique"],
    ])("%s", (status, colour, word) => {
        expect(healthLook(status === undefined ? null : { score: 1, status, issues: [] })).toEqual({ colour, word });
    });
});

describe("resource bars", () => {
    it.each([
        [80, 80, "#10b981"], [80, 80.1, "#ef4444"],
        [85, 85, "#3b82f6"], [85, 85.1, "#ef4444"],
        [90, 90, "#8b5cf6"], [90, 90.1, "#ef4444"],
    ])("threshold %s, value %s", (threshold, value, colour) => {
        const normal = { 80: "#10b981", 85: "#3b82f6", 90: "#8b5cf6" }[threshold]!;
        expect(barColour(value, threshold, normal)).toBe(colour);
    });

    it("shows the first two disks only, and bare cards without metrics", () => {
        const disk = (m: string, percent: number) => ({ mount_point: m, percent });
        const bars = resourceBars({ cpu_usage: 45.25, memory_percent: 85.1, disks: [disk("C:\\", 90.1), disk("D:\\", 12), disk("E:\\", 99)] });
        expect(bars.map((b) => [b.label, percentText(b.value), b.colour])).toEqual([
            ["Processeur", "45.3%", "#10b981"],
            ["Memoire RAM", "85.1%", "#ef4444"],
            ["Disque C:\\", "90.1%", "#ef4444"],
            ["Disque D:\\", "12.0%", "#8b5cf6"],
        ]);
        expect(resourceBars(null).map((b) => [b.label, percentText(b.value)])).toEqual([
            ["Processeur", "%"],
            ["Memoire RAM", "%"],
        ]);
    });
});

describe("catalogue", () => {
    const s = (slug: string, category: string): ScriptRecord =>
        ({ id: slug, slug, name: slug, description: "", category, code: "", language: "powershell" });

    it("unknown or absent categories look like 'custom' and only show under 'Tous'", () => {
        const all = [s("a", "network"), s("b", "hacking"), s("c", "custom"), s("d", undefined as unknown as string)];
        expect(filterScripts(all, "all").map((x) => x.slug)).toEqual(["a", "b", "c", "d"]);
        expect(filterScripts(all, "custom").map((x) => x.slug)).toEqual(["c"]);
        expect(categoryOf("hacking")).toMatchObject({ icon: "⚡", name: "Avancé" });
        expect(messagesFor("hacking")[0]).toBe("Préparation de l'outil...");
        expect(messagesFor("__proto__")[0]).toBe("Préparation de l'outil...");
    });
});

describe("scan model", () => {
    it("cuts details to 8 rows of 4 fields in the entry's own order", () => {
        const details = Array.from({ length: 10 }, (_, i) => ({ a: i, b: "x", c: true, d: null, e: 5, f: 6 }));
        const rows = detailRows(details);
        expect(rows).toHaveLength(8);
        expect(rows[3]).toEqual([
            { field: "a", text: "3" }, { field: "b", text: "x" }, { field: "c", text: "true" }, { field: "d", text: "" },
        ]);
        expect(detailRows(undefined)).toEqual([]);
        expect(detailRows("pas une liste")).toEqual([]);
        expect(detailRows([{ port: 445, process: { pid: 4 } }])[0][1].text).toBe('{"pid":4}');
    });

    it.each([
        ["ok", "OK", "#00c853", "#00c853"],
        ["warning", "Attention", "#ffc107", "#ffc107"],
        ["critical", "Critique", "#ef4444", "#ef4444"],
        ["info", "Info", "#ff6b00", "#3b82f6"],
        ["bizarre", "Info", null, "#ddd"],
    ])("severity %s", (status, word, page, exp) => {
        expect(severityLook(status)).toEqual({ word, pageStripe: page, exportStripe: exp });
    });

    it("icons, badges and ring", () => {
        expect(sectionIcon("rdp")).toBe("D");
        expect(sectionIcon("nouveau")).toBe("nouveau");
        expect(sectionIcon("constructor")).toBe("constructor");
        expect(summaryBadges({ critical: 0, warning: 2, ok: 0 }).map((b) => b.text)).toEqual(["2 attention(s)", "0 OK"]);
        expect(summaryBadges({ critical: 1, warning: 0, info: 3, ok: 6 }).map((b) => b.text)).toEqual([
            "1 critique(s)", "3 info(s)", "6 OK",
        ]);
        expect(ringDash(100)).toBe("283 283");
        expect(ringDash(0)).toBe("0 283");
    });

    it("builds the advice prompt from critical and warning sections in report order", () => {
        const r = report({
            score: 52,
            sections: [
                section({ title: "Espace Disque", status: "critical", explanation: "ALERTE: Espace disque critique.", items: { summary: "Analyse de 1 lecteur(s)", details: [] } }),
                section({ status: "info" }),
                section({ title: "Bureau a Distance (RDP)", status: "warning", explanation: "Bureau a distance actif.", items: { summary: "RDP actif - Attention", details: [] } }),
            ],
        });
        expect(buildPrompt(r)).toBe(
            "Analyse ce rapport de securite PC et donne des recommandations claires et rassurantes en francais. Score: 52/100. Problemes: " +
                "Espace Disque: Analyse de 1 lecteur(s). ALERTE: Espace disque critique.. Bureau a Distance (RDP): RDP actif - Attention. Bureau a distance actif." +
                ". Reponds en 3-4 phrases maximum avec des conseils concrets.",
        );
        expect(buildPrompt(report({ score: 100, sections: [section()] }))).toContain("Score: 100/100. Problemes: Aucun probleme majeur. Reponds");
    });

    it.each([
        [{ response: "Mettez à jour.", error: "x" }, "Mettez à jour."],
        [{ response: "", error: "Limite atteinte" }, "Limite atteinte"],
        [{}, "Impossible de generer des recommandations."],
    ])("advice choice %#", (body, text) => {
        expect(chooseAdvice(body)).toBe(text);
    });
});

describe("export", () => {
    const evil = `<img src=x onerror="alert(1)">`;
    const r = report({
        hostname: evil,
        status: "critical",
        message: "a & b",
        sections: [section({ title: evil, action: "Fermez 'tout'", status: "weird", icon: "<b>" })],
    });

    it("escapes every text from the report and the advice", () => {
        const html = buildExportHtml(r, `<script>alert("x")</script>`, new Date(2026, 11, 5), "www.corvane.fr");
        expect(escapeHtml(`<a href="x">'&'</a>`)).toBe("&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
        expect(html).not.toContain("<img");
        expect(html).not.toContain("<script>");
        expect(html).not.toContain("<b>");
        expect(html).toContain("<title>Rapport de Securite - &lt;img src=x onerror=&quot;alert(1)&quot;&gt;</title>");
        expect(html).toContain("a &amp; b");
        expect(html).toContain("Recommandation: Fermez &#39;tout&#39;");
        expect(html).toContain("Recommandations de l'Assistant IA");
        expect(html).toContain("Rapport genere par Corvane Tessaly | 05/12/2026 | www.corvane.fr");
        expect(html).toContain("border:8px solid #ef4444");
        // parsed as a document, the hostile texts are text, not elements
        const doc = new DOMParser().parseFromString(html, "text/html");
        expect(doc.querySelectorAll("img, script").length).toBe(0);
        expect(doc.querySelector(".section h3")?.textContent).toBe(evil);
    });

    it("has no advice panel without advice, and always the three badges", () => {
        const html = buildExportHtml(report({ summary: { ok: 10 } }), null, new Date(), "x");
        expect(html).not.toContain("Recommandations de l'Assistant IA");
        expect(html).toContain("0 critique(s)");
        expect(html).toContain("0 attention(s)");
        expect(html).toContain("10 OK");
    });

    it("writes the document, prints 500 ms later, and stops silently without a window", () => {
        vi.useFakeTimers();
        const w = { document: { write: vi.fn(), close: vi.fn() }, print: vi.fn() };
        const timers = { setTimeout, setInterval, clearInterval, clearTimeout, now: () => Date.now() } as never;
        expect(exportReport(r, null, { openWindow: () => w, timers, publisherUrl: "x" })).toBe(true);
        expect(w.document.close).toHaveBeenCalled();
        vi.advanceTimersByTime(499);
        expect(w.print).not.toHaveBeenCalled();
        vi.advanceTimersByTime(1);
        expect(w.print).toHaveBeenCalled();
        expect(exportReport(r, null, { openWindow: () => null, timers, publisherUrl: "x" })).toBe(false);
        vi.useRealTimers();
    });
});

describe("small texts", () => {
    it.each([
        ["", "..."],
        ["corv_1234", "corv_1234..."],
        ["corv_0f8fad5b-d9cb-469f-a165-70867728950e", "corv_0f8fad5b-d9cb-4..."],
    ])("token %j", (token, shown) => expect(tokenPreview(token)).toBe(shown));

    it("clock in two-digit hours and minutes", () => {
        expect(clockText(new Date(2026, 0, 1, 9, 5))).toBe("09:05");
        expect(clockText(new Date(2026, 0, 1, 23, 59))).toBe("23:59");
    });
});
