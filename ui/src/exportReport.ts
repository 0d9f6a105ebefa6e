// The printable security report: a standalone light HTML document where every text is escaped.

import type { ScanReport } from "./types";
import { sectionIcon, sectionsOf, severityLook } from "./scanModel";
import type { Timers } from "./timers";

export function escapeHtml(value: unknown): string {
    const text = value === null || value === undefined ? "" : String(value);
    return text
        .replace(/&/g, "&amp;")
        .replace(/</g, "&lt;")
        .replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;")
        .replace(/'/g, "&#39;");
}

function exportStatusColour(status: unknown): string {
    if (status === "critical") return "#ef4444";
    if (status === "warning") return "#ffc107";
    return "#00c853";
}

const KNOWN_STATUSES = ["ok", "warning", "critical", "info"];

function statusClass(status: unknown): string {
    return KNOWN_STATUSES.includes(status as string) ? "s-" + String(status) : "s-other";
}

/** French numeric date, day/month/year. */
export function frenchDate(d: Date): string {
    const p = (n: number) => String(n).padStart(2, "0");
    return `${p(d.getDate())}/${p(d.getMonth() + 1)}/${d.getFullYear()}`;
}

function count(n: unknown): number {
    return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

export function buildExportHtml(
    report: ScanReport,
    advice: string | null,
    today: Date,
    publisherUrl: string,
): string {
    const e = escapeHtml;
    const colour = exportStatusColour(report.status);
    const summary = report.summary ?? {};
    const sections = sectionsOf(report)
        .map((s) => {
            const look = severityLook(s.status);
            const action =
                typeof s.action === "string" && s.action !== ""
                    ? `<p class="action">Recommandation: ${e(s.action)}</p>`
                    : "";
            return `<div class="section ${statusClass(s.status)}">
<div class="section-head"><span class="icon">${e(sectionIcon(s.icon))}</span><h3>${e(s.title)}</h3><span class="badge">${e(look.word)}</span></div>
<p class="summary">${e(s.items?.summary ?? "")}</p>
<div class="explanation">${e(s.explanation)}</div>
${action}</div>`;
        })
        .join("\n");
    const aiBlock = advice
        ? `<div class="ai"><h2>Recommandations de l'Assistant IA</h2><p>${e(advice)}</p></div>`
        : "";
    return `<!DOCTYPE html>
<html lang="fr" translate="no"><head><meta charset="UTF-8"><meta name="google" content="notranslate"><title>Rapport de Securite - ${e(report.hostname)}</title>
<style>
*{margin:0;padding:0;box-sizing:border-box}
body{background:#fff;color:#1a1a1a;padding:40px;font-family:"Segoe UI",Arial,sans-serif}
.header{text-align:center;border-bottom:3px solid #ff6b00;padding-bottom:20px;margin-bottom:30px}
.brand{font-size:28px;font-weight:bold;color:#ff6b00}
.header h1{font-size:24px;margin:8px 0}
.meta{font-size:14px;color:#666}
.score-panel{display:flex;gap:30px;align-items:center;padding:30px;margin-bottom:30px;border-radius:16px;border:2px solid ${colour};background:linear-gradient(135deg,#f8f9fa,#e9ecef)}
.circle{width:120px;height:120px;border-radius:50%;border:8px solid ${colour};display:flex;flex-direction:column;align-items:center;justify-content:center;flex-shrink:0}
.circle .value{font-size:42px;font-weight:bold;color:${colour}}
.score-panel h2{font-size:20px;margin-bottom:8px}
.advice{font-style:italic;color:#555;margin:8px 0}
.badges{display:flex;gap:8px;flex-wrap:wrap}
.badges span{padding:4px 12px;border-radius:12px;font-size:13px;font-weight:600}
.b-critical{color:#dc2626;background:#fef2f2}.b-warning{color:#d97706;background:#fef3c7}.b-ok{color:#16a34a;background:#dcfce7}
.ai{border:2px solid #ff6b00;border-radius:12px;padding:20px;margin-bottom:30px}
.ai h2{font-size:18px;color:#ff6b00;margin-bottom:10px}
.section{border:1px solid #e5e7eb;border-left:4px solid #ddd;border-radius:12px;padding:16px;margin-bottom:16px;page-break-inside:avoid;break-inside:avoid}
.s-ok{border-left-color:#00c853}.s-warning{border-left-color:#ffc107}.s-critical{border-left-color:#ef4444}.s-info{border-left-color:#3b82f6}
.s-ok .badge{color:#16a34a;background:#dcfce7}.s-warning .badge{color:#d97706;background:#fef3c7}
.s-critical .badge{color:#dc2626;background:#fef2f2}.s-info .badge{color:#2563eb;background:#dbeafe}
.section-head{display:flex;align-items:center;gap:12px;margin-bottom:8px}
.section-head h3{flex:1;font-size:16px}
.icon{width:36px;height:36px;border-radius:50%;background:#e5e7eb;display:flex;align-items:center;justify-content:center;font-weight:bold}
.badge{padding:3px 10px;border-radius:10px;font-size:11px;font-weight:700;text-transform:uppercase}
.summary{color:#444;font-size:14px;margin-bottom:8px}
.explanation{background:#fff;border:1px solid #eee;border-radius:8px;padding:10px;font-size:13px}
.action{color:#ff6b00;font-size:13px;margin-top:8px}
.footer{margin-top:40px;padding-top:20px;border-top:1px solid #ccc;text-align:center;font-size:12px;color:#666}
</style></head><body>
<div class="header"><div class="brand">CORVANE TESSALY</div><h1>Rapport de Securite Informatique</h1>
<p class="meta">${e(report.hostname)} | ${e(report.osVersion)} | ${e(report.timestamp)}</p></div>
<div class="score-panel"><div class="circle"><span class="value">${e(report.score)}</span><span>/100</span></div>
<div><h2>Score de Securite Global</h2><p>${e(report.message)}</p><p class="advice">${e(report.advice)}</p>
<div class="badges"><span class="b-critical">${e(count(summary.critical))} critique(s)</span><span class="b-warning">${e(count(summary.warning))} attention(s)</span><span class="b-ok">${e(count(summary.ok))} OK</span></div></div></div>
${aiBlock}
${sections}
<div class="footer"><p>Rapport genere par Corvane Tessaly | ${frenchDate(today)} | ${e(publisherUrl)}</p>
<p>Ce rapport est une analyse automatisee. Pour une expertise approfondie, contactez nos techniciens.</p></div>
</body></html>`;
}

export interface PrintWindow {
    document: { write(html: string): void; close(): void };
    print(): void;
}

/** Opens a new window with the report and, 500 ms later, its print dialog. */
export function exportReport(
    report: ScanReport | null,
    advice: string | null,
    deps: { openWindow: () => PrintWindow | null; timers: Timers; publisherUrl: string },
): boolean {
    if (!report) return false;
    const html = buildExportHtml(report, advice, new Date(deps.timers.now()), deps.publisherUrl);
    const w = deps.openWindow();
    if (!w) return false;
    w.document.write(html);
    w.document.close();
    deps.timers.setTimeout(() => w.print(), 500);
    return true;
}
