import { ProgressBar } from "../components/Modal";
import { categoryInfo, categoryOf, filterScripts, HISTORY_OUTPUT_CHARS } from "../catalogue";
import { useDialogFocus } from "../dialogFocus";
import type { ScriptRecord, ScriptRun } from "../types";

interface ToolsProps {
    scripts: ScriptRecord[];
    /** Successful catalogue runs of this session, newest first. */
    history?: ScriptRun[];
    selectedCategory: string;
    actionRunning: string | null;
    onSelectCategory(key: string): void;
    onRunScript(script: ScriptRecord): void;
}

export function ToolsPage(props: ToolsProps) {
    const shown = filterScripts(props.scripts, props.selectedCategory);
    const filters = [
        { key: "all", text: "Tous", colour: "#ff6b00" },
        ...categoryInfo.map((c) => ({ key: c.key, text: c.icon + " " + c.name, colour: c.colour })),
    ];
    return (
        <div class="page tools-page">
            <div class="page-header stacked">
                <h1>Boite a Outils</h1>
                <p class="subtitle">Des solutions simples pour garder votre PC en forme</p>
            </div>

            <div class="category-filters">
                {filters.map((f) => (
                    <button
                        key={f.key}
                        class={"category-btn" + (f.key === props.selectedCategory ? " active" : "")}
                        style={{ "--cat-colour": f.colour }}
                        aria-pressed={f.key === props.selectedCategory}
                        onClick={() => props.onSelectCategory(f.key)}
                    >
                        {f.text}
                    </button>
                ))}
            </div>

            <div class="tools-grid">
                {shown.length === 0 ? (
                    <div class="tools-empty">
                        <p>Aucun outil disponible dans cette categorie.</p>
                        <p class="muted">Votre technicien peut ajouter des outils personnalises.</p>
                    </div>
                ) : (
                    shown.map((s, i) => {
                        const cat = categoryOf(s.category);
                        const running = props.actionRunning === s.slug;
                        return (
                            <div
                                key={String(s.id ?? i)}
                                class={"tool-card" + (running ? " running" : "")}
                                style={{ "--cat-colour": cat.colour }}
                            >
                                <div class="tool-header">
                                    <span class="tool-icon" aria-hidden="true">
                                        {cat.icon}
                                    </span>
                                    <span class="tool-category">{cat.name}</span>
                                </div>
                                <h3 class="tool-name" title={s.name}>
                                    {s.name}
                                </h3>
                                <p class="tool-description">{s.description}</p>
                                <button
                                    class="tool-run-btn"
                                    disabled={!!props.actionRunning}
                                    onClick={() => props.onRunScript(s)}
                                >
                                    {running ? "En cours..." : "Lancer"}
                                </button>
                            </div>
                        );
                    })
                )}
            </div>

            {props.history && props.history.length > 0 && <RunHistory runs={props.history} />}

            <div class="info-box">
                <span class="info-word">Info</span>
                <div>
                    <h4>Besoin d'un outil specifique ?</h4>
                    <p>
                        Demandez a votre technicien d'ajouter de nouveaux outils via le cockpit
                        admin.
                    </p>
                </div>
            </div>
        </div>
    );
}

function timeOf(at: Date): string {
    const two = (n: number) => String(n).padStart(2, "0");
    return two(at.getHours()) + ":" + two(at.getMinutes()) + ":" + two(at.getSeconds());
}

/** What each script printed, to show a technician; the newest run is open. */
function RunHistory({ runs }: { runs: ScriptRun[] }) {
    return (
        <section class="run-history" aria-labelledby="run-history-title">
            <h2 id="run-history-title">Historique des outils</h2>
            {runs.map((run, i) => {
                const cut = run.output.length > HISTORY_OUTPUT_CHARS;
                const shown = cut ? run.output.slice(0, HISTORY_OUTPUT_CHARS) : run.output;
                return (
                    <details class="run-entry" key={run.id} open={i === 0}>
                        <summary>
                            {run.name}
                            <time dateTime={run.at.toISOString()}>{timeOf(run.at)}</time>
                        </summary>
                        <pre class="run-output" tabIndex={0}>
                            {shown === "" ? "(aucune sortie)" : shown}
                            {cut ? "\n[… sortie tronquée à l'affichage]" : ""}
                        </pre>
                    </details>
                );
            })}
        </section>
    );
}

interface LoaderProps {
    script: ScriptRecord;
    message: string;
    progress: number;
}

export function ScriptLoaderModal({ script, message, progress }: LoaderProps) {
    const entry = categoryInfo.find((c) => c.key === script.category);
    // Nothing to press while the script runs: focus rests on the dialog and comes back after.
    const box = useDialogFocus();
    return (
        <div class="modal-overlay script-loader-overlay">
            <div
                ref={box}
                class="script-loader-modal"
                role="dialog"
                aria-modal="true"
                aria-labelledby="loader-title"
                tabIndex={-1}
            >
                <div class="loader-icon-area" aria-hidden="true">
                    <div class="loader-pulse" />
                    <span class="loader-icon">{entry ? entry.icon : "⚡"}</span>
                </div>
                <h2 class="loader-title" id="loader-title" title={script.name}>
                    {script.name}
                </h2>
                <div class="loader-message-area" role="status">
                    <p class="loader-message" key={message}>
                        {message}
                    </p>
                </div>
                <div class="loader-progress">
                    <ProgressBar value={progress} className="loader-bar" />
                    <span class="loader-percent">{progress + "%"}</span>
                </div>
                <div class="loader-note">
                    {progress < 100
                        ? "Veuillez patienter, votre PC reste utilisable pendant l'opération."
                        : "Opération terminée !"}
                </div>
            </div>
        </div>
    );
}
