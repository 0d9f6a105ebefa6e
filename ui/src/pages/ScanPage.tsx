import { useState } from "preact/hooks";
import { ProgressBar } from "../components/Modal";
import {
    badgeTextColour,
    detailRows,
    reportColour,
    ringDash,
    scanSteps,
    sectionIcon,
    sectionsOf,
    severityLook,
    summaryBadges,
    valueText,
} from "../scanModel";
import type { ScanReport, ScanSection } from "../types";

interface ScanProps {
    scanRunning: boolean;
    scanStep: number;
    scanProgress: number;
    scanReport: ScanReport | null;
    scanError: string | null;
    onRunScan(): void;
    onShowUrgency(): void;
    getAdvice(report: ScanReport): Promise<string>;
    onExport(report: ScanReport, advice: string | null): void;
}

export function ScanPage(props: ScanProps) {
    const [aiRecommendations, setAi] = useState<string | null>(null);
    const [aiLoading, setAiLoading] = useState(false);
    const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
    const { scanRunning, scanReport, scanError } = props;

    const toggleSection = (i: number) =>
        setExpanded((prev) => {
            const next = new Set(prev);
            if (next.has(i)) next.delete(i);
            else next.add(i);
            return next;
        });

    const getRecommendations = async () => {
        if (!scanReport) return;
        setAiLoading(true);
        setAi(null);
        try {
            setAi(await props.getAdvice(scanReport));
        } finally {
            setAiLoading(false);
        }
    };

    return (
        <div class="page scan-page">
            <div class="page-header scan-header">
                <div>
                    <h1>Rapport de Securite</h1>
                    <p class="subtitle">Analyse approfondie de votre systeme</p>
                </div>
                {scanReport && !scanRunning && (
                    <button
                        class="btn-export"
                        onClick={() => props.onExport(scanReport, aiRecommendations)}
                    >
                        Exporter PDF
                    </button>
                )}
            </div>

            {scanRunning ? (
                <ScanLoader step={props.scanStep} progress={props.scanProgress} />
            ) : scanError !== null ? (
                <div class="scan-error">
                    <div class="scan-error-sign" aria-hidden="true">
                        !
                    </div>
                    <h2>Erreur lors du scan</h2>
                    <div class="scan-error-text">{scanError}</div>
                    <button class="scan-start-btn" onClick={props.onRunScan}>
                        Reessayer
                    </button>
                </div>
            ) : scanReport ? (
                <div class="scan-report">
                    <ScoreCard report={scanReport} onRunScan={props.onRunScan} />
                    <div class="ai-recommendations-card">
                        <div class="ai-header">
                            <span class="ai-tile">AI</span>
                            <h3>Recommandations Intelligentes</h3>
                        </div>
                        {aiLoading ? (
                            <div class="ai-loading">
                                <span class="small-spinner" aria-hidden="true" />
                                <span>Analyse en cours...</span>
                            </div>
                        ) : aiRecommendations ? (
                            <div class="ai-content">
                                <p class="ai-text">{aiRecommendations}</p>
                                <button class="ai-refresh" onClick={getRecommendations}>
                                    Nouvelle analyse
                                </button>
                            </div>
                        ) : (
                            <div class="ai-content">
                                <p>
                                    Notre IA peut analyser votre rapport et vous donner des
                                    conseils personnalises.
                                </p>
                                <button class="ai-btn" onClick={getRecommendations}>
                                    Obtenir des recommandations
                                </button>
                            </div>
                        )}
                    </div>
                    {scanReport.status === "critical" && (
                        <div class="escalation-card">
                            <div class="escalation-sign" aria-hidden="true">
                                !
                            </div>
                            <div class="escalation-text">
                                <h3>Intervention recommandee</h3>
                                <p>
                                    Votre PC presente des problemes necessitant l'attention d'un
                                    expert. Nos techniciens Corvane peuvent vous aider.
                                </p>
                            </div>
                            <button class="escalation-btn" onClick={props.onShowUrgency}>
                                Demander une intervention
                            </button>
                        </div>
                    )}
                    <div class="scan-sections">
                        {sectionsOf(scanReport).map((s, i) => (
                            <SectionCard
                                key={i}
                                section={s}
                                expanded={expanded.has(i)}
                                onToggle={() => toggleSection(i)}
                            />
                        ))}
                    </div>
                </div>
            ) : (
                <div class="scan-empty">
                    <ShieldIcon />
                    <h2>Analysez la sante de votre PC</h2>
                    <p>
                        Notre scan intelligent examine 10 points critiques de securite et vous
                        fournit un rapport detaille avec des recommandations personnalisees.
                    </p>
                    <div class="scan-chips">
                        {["Journaux systeme", "Protection antivirus", "Ports reseau", "Mises a jour"].map(
                            (c) => (
                                <span class="scan-chip" key={c}>
                                    {c}
                                </span>
                            ),
                        )}
                    </div>
                    <button class="scan-start-btn large" onClick={props.onRunScan}>
                        Lancer l'analyse complete
                    </button>
                </div>
            )}
        </div>
    );
}

/** A shield with a check mark, drawn in the accent colour. */
function ShieldIcon() {
    return (
        <svg class="scan-empty-icon" viewBox="0 0 24 24" role="img" aria-label="Bouclier de protection">
            <path
                d="M12 2 4 5v6c0 5.2 3.4 9.9 8 11 4.6-1.1 8-5.8 8-11V5l-8-3z"
                fill="currentColor"
                fill-opacity="0.15"
                stroke="currentColor"
                stroke-width="1.5"
                stroke-linejoin="round"
            />
            <path
                d="m8.5 12 2.5 2.5 4.5-5"
                fill="none"
                stroke="currentColor"
                stroke-width="1.8"
                stroke-linecap="round"
                stroke-linejoin="round"
            />
        </svg>
    );
}

function ScanLoader({ step, progress }: { step: number; progress: number }) {
    const current = scanSteps[step];
    return (
        <div class="scan-loader">
            <div class="radar" aria-hidden="true">
                <div class="radar-sweep" />
                <div class="radar-center">{current ? current.icon : "?"}</div>
            </div>
            <h2>Analyse en cours...</h2>
            <p class="scan-step-label" role="status">
                {current ? current.label : "Finalisation..."}
            </p>
            <div class="scan-progress">
                <ProgressBar value={progress} className="scan-bar" />
                <span class="scan-percent">{progress + "%"}</span>
            </div>
            <div class="scan-steps">
                {scanSteps.map((s, i) => {
                    const state = i < step ? "done" : i === step ? "current" : "pending";
                    return (
                        <div class={"scan-step " + state} key={i}>
                            <span class="step-icon" aria-hidden={state !== "done"}>
                                {state === "done" ? "OK" : s.icon}
                            </span>
                            <span class="step-label">{s.label}</span>
                        </div>
                    );
                })}
            </div>
        </div>
    );
}

function ScoreCard({ report, onRunScan }: { report: ScanReport; onRunScan(): void }) {
    const colour = reportColour(report.status);
    const score = typeof report.score === "number" ? report.score : 0;
    const statusClass = typeof report.status === "string" ? " " + report.status : "";
    return (
        <div class={"scan-score-card" + statusClass}>
            <div class="score-ring">
                <svg viewBox="0 0 100 100" width="120" height="120">
                    <circle class="ring-bg" cx="50" cy="50" r="45" />
                    <circle
                        class="ring-progress"
                        cx="50"
                        cy="50"
                        r="45"
                        stroke={colour}
                        stroke-dasharray={ringDash(score)}
                        stroke-linecap="round"
                    />
                </svg>
                <span class="ring-value">{valueText(report.score)}</span>
            </div>
            <div class="scan-score-info">
                <h2>{valueText(report.message)}</h2>
                <p class="scan-advice">{valueText(report.advice)}</p>
                <div class="scan-badges">
                    {summaryBadges(report.summary).map((b) => (
                        <span class={"scan-badge " + b.kind} key={b.kind}>
                            {b.text}
                        </span>
                    ))}
                </div>
                <p class="scan-meta">{valueText(report.hostname) + " | " + valueText(report.timestamp)}</p>
            </div>
            <button class="scan-refresh-btn" onClick={onRunScan}>
                Relancer
            </button>
        </div>
    );
}

function SectionCard(props: { section: ScanSection; expanded: boolean; onToggle(): void }) {
    const s = props.section;
    const look = severityLook(s.status);
    const rows = detailRows(s.items?.details);
    const statusClass = typeof s.status === "string" ? " " + s.status : "";
    return (
        <div
            class={"scan-section" + statusClass + (props.expanded ? " expanded" : "")}
            style={look.pageStripe ? { borderLeftColor: look.pageStripe } : undefined}
            role="button"
            tabIndex={0}
            aria-expanded={props.expanded}
            onClick={props.onToggle}
            onKeyDown={(e) => {
                if (e.target !== e.currentTarget) return;
                if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    props.onToggle();
                }
            }}
        >
            <div class="section-header">
                <span class="section-icon" aria-hidden="true">
                    {sectionIcon(s.icon)}
                </span>
                <h3 class="section-title">{valueText(s.title)}</h3>
                <span
                    class="section-badge"
                    style={
                        look.pageStripe
                            ? {
                                  color: badgeTextColour(look.pageStripe),
                                  background: look.pageStripe + "26",
                              }
                            : undefined
                    }
                >
                    {look.word}
                </span>
                <span class="section-toggle" aria-hidden="true">
                    {props.expanded ? "-" : "+"}
                </span>
            </div>
            <p class="section-summary">{valueText(s.items?.summary)}</p>
            {props.expanded && (
                <div class="section-body">
                    <p class="section-explanation">
                        <strong>Explication:</strong> {valueText(s.explanation)}
                    </p>
                    {typeof s.action === "string" && s.action !== "" && (
                        <p class="section-action">
                            <strong>Recommandation:</strong> {valueText(s.action)}
                        </p>
                    )}
                    {rows.length > 0 && (
                        <div class="section-details">
                            <strong>Details:</strong>
                            {rows.map((row, r) => (
                                <div class="detail-row" key={r}>
                                    {row.map((cell, c) => (
                                        <span class="detail-cell" title={cell.field} key={c}>
                                            {cell.text}
                                        </span>
                                    ))}
                                </div>
                            ))}
                        </div>
                    )}
                </div>
            )}
        </div>
    );
}
