import { UI_VERSION } from "../config";
import { healthLook } from "../health";
import type { HealthScore, PageKey } from "../types";

export const navItems: { key: PageKey; icon: string; label: string }[] = [
    { key: "dashboard", icon: "📊", label: "Tableau de bord" },
    { key: "tools", icon: "🧰", label: "Boîte à Outils" },
    { key: "scan", icon: "🔍", label: "Rapport Sécurité" },
    { key: "chat", icon: "💬", label: "Assistant IA" },
    { key: "settings", icon: "⚙️", label: "Paramètres" },
];

interface SidebarProps {
    currentPage: PageKey;
    health: HealthScore | null;
    onNavigate(key: PageKey): void;
}

export function Sidebar({ currentPage, health, onNavigate }: SidebarProps) {
    const look = healthLook(health);
    return (
        <aside class="sidebar">
            <div class="sidebar-header">
                <div class="logo" aria-hidden="true">
                    C
                </div>
                <span class="logo-text">Tessaly</span>
            </div>
            <nav class="sidebar-nav" aria-label="Navigation principale">
                {navItems.map((item) => (
                    <button
                        key={item.key}
                        class={"nav-btn" + (item.key === currentPage ? " active" : "")}
                        data-page={item.key}
                        aria-current={item.key === currentPage ? "page" : undefined}
                        onClick={() => onNavigate(item.key)}
                    >
                        <span class="nav-icon" aria-hidden="true">
                            {item.icon}
                        </span>
                        <span class="nav-label">{item.label}</span>
                    </button>
                ))}
            </nav>
            <div class="sidebar-footer">
                <div class="status-line" role="status" style={{ color: look.colour }}>
                    {"● " + look.word}
                </div>
                <div class="version">{"v" + UI_VERSION}</div>
            </div>
        </aside>
    );
}

export function LoadingScreen() {
    return (
        <div class="app loading" role="status">
            <div class="spinner" aria-hidden="true" />
            <p>Chargement...</p>
        </div>
    );
}
