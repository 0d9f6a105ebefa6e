import { ProgressBar } from "../components/Modal";
import { healthLook, percentText, resourceBars } from "../health";
import { PROTECTION_UNKNOWN, protectionUnknown } from "../security";
import type { HealthScore, SecurityStatus, SystemMetrics } from "../types";

export const quickActions = [
    { key: "cleanup", label: "Nettoyage", text: "Nettoyage" },
    { key: "fix_network", label: "Reseau", text: "Reparer Reseau" },
    { key: "fix_printer", label: "Imprimante", text: "Reparer Imprimante" },
];

interface DashboardProps {
    metrics: SystemMetrics | null;
    health: HealthScore | null;
    security?: SecurityStatus | null;
    actionRunning: string | null;
    onRefresh(): void;
    onQuickAction(key: string, label: string): void;
    onGoToTools(): void;
    onShowUrgency(): void;
}

export function DashboardPage(props: DashboardProps) {
    const { metrics, health, actionRunning } = props;
    const colour = healthLook(health).colour;
    const issues = Array.isArray(health?.issues) ? health!.issues : [];
    return (
        <div class="page dashboard-page">
            <div class="page-header">
                <h1>Tableau de bord</h1>
                <button class="refresh-btn" onClick={props.onRefresh}>
                    Actualiser
                </button>
            </div>

            <div class="score-card" style={{ borderColor: colour }}>
                <div class="score" style={{ borderColor: colour }}>
                    <span class="score-value" style={{ color: colour }}>
                        {health?.score ?? 0}
                    </span>
                    <span class="score-label">/ 100</span>
                </div>
                <div class="score-info">
                    <h2>Sante Systeme</h2>
                    {issues.length > 0 ? (
                        <ul class="issues">
                            {issues.map((issue, i) => (
                                <li key={i}>{issue}</li>
                            ))}
                        </ul>
                    ) : (
                        <p class="ok">Tout fonctionne correctement</p>
                    )}
                </div>
            </div>

            {protectionUnknown(props.security) && (
                <div class="security-card unknown" role="status">
                    <h3>Protection</h3>
                    <p>{PROTECTION_UNKNOWN}</p>
                </div>
            )}

            <section class="metrics-section">
                <h3>Ressources Systeme</h3>
                <div class="metrics-grid">
                    {resourceBars(metrics).map((bar, i) => (
                        <div class="metric-card" key={i}>
                            <div class="metric-header">
                                <span class="metric-label">{bar.label}</span>
                                <span class="metric-value">{percentText(bar.value)}</span>
                            </div>
                            <ProgressBar value={bar.value ?? 0} colour={bar.colour} />
                        </div>
                    ))}
                </div>
            </section>

            <section class="actions-section">
                <h3>Actions Rapides</h3>
                <div class="action-grid">
                    {quickActions.map((a) => (
                        <button
                            key={a.key}
                            class={"action-btn" + (actionRunning === a.key ? " running" : "")}
                            disabled={!!actionRunning}
                            onClick={() => props.onQuickAction(a.key, a.label)}
                        >
                            {actionRunning === a.key ? "En cours..." : a.text}
                        </button>
                    ))}
                    <button class="action-btn tools-btn" onClick={props.onGoToTools}>
                        Boite a Outils
                    </button>
                </div>
            </section>

            <section class="emergency-section">
                <div class="emergency-card">
                    <span class="emergency-icon">SOS</span>
                    <div class="emergency-text">
                        <h3>Besoin d'aide urgente ?</h3>
                        <p>Un technicien vous rappelle dans les 5 minutes</p>
                    </div>
                    <button class="emergency-btn" onClick={props.onShowUrgency}>
                        J'appelle un expert
                    </button>
                </div>
            </section>
        </div>
    );
}
