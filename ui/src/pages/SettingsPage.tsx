import { useId } from "preact/hooks";
import { Modal, ProgressBar } from "../components/Modal";
import { osLabel, type Platform, UI_VERSION } from "../config";
import { LINK_CONNECTING, linkPill, type LinkStatus } from "../linkStatus";
import { protectionUnknown } from "../security";
import type { SecurityStatus, SystemMetrics, UpdateInfo } from "../types";

export const problemTypes = [
    { value: "crash", text: "Mon PC a plante" },
    { value: "virus", text: "Suspicion de virus" },
    { value: "network", text: "Plus d'internet" },
    { value: "slow", text: "PC tres lent" },
    { value: "printer", text: "Probleme imprimante" },
    { value: "other", text: "Autre" },
];

/** First 20 characters of the token followed by "...". */
export function tokenPreview(token: string): string {
    return token.slice(0, 20) + "...";
}

interface SettingsProps {
    metrics: SystemMetrics | null;
    security: SecurityStatus | null;
    deviceToken: string;
    /** Before the first heartbeat's outcome is known: « Connexion… ». */
    linkStatus?: LinkStatus;
    accessKey?: string;
    updateChecking: boolean;
    updateError: string | null;
    platform: Platform;
    onCheckUpdates(): void;
}

// A flag left true because nothing could be read is not an "OK".
function tileLook(on: boolean | undefined, unknown: boolean): [string, string] {
    if (on !== true) return ["alert", "X"];
    return unknown ? ["unknown", "?"] : ["ok", "OK"];
}

export function SettingsPage(props: SettingsProps) {
    const tiles: [string, boolean | undefined][] = [
        ["Antivirus", props.security?.antivirus_enabled],
        ["Protection temps reel", props.security?.realtime_protection],
        ["Pare-feu", props.security?.firewall_enabled],
    ];
    const unknown = protectionUnknown(props.security);
    return (
        <div class="page settings-page">
            <h1 class="settings-title">Parametres</h1>
            <div class="settings-groups">
                <div class="setting-group">
                    <h3>Securite</h3>
                    <div class="security-grid">
                        {tiles.map(([label, on]) => (
                            <div class={"security-tile " + tileLook(on, unknown)[0]} key={label}>
                                <span class="tile-mark">{tileLook(on, unknown)[1]}</span>
                                <span class="tile-label">{label}</span>
                            </div>
                        ))}
                    </div>
                </div>
                <div class="setting-group">
                    <h3>Appareil</h3>
                    <SettingItem label="Nom" value={props.metrics?.hostname ?? ""} />
                    <SettingItem
                        label="Systeme"
                        value={osLabel(props.platform, props.metrics?.os_version ?? "")}
                    />
                </div>
                <div class="setting-group">
                    <h3>Connexion</h3>
                    <LinkStatusRow status={props.linkStatus ?? LINK_CONNECTING} accessKey={props.accessKey ?? ""} />
                    <SettingItem label="Identifiant" value={tokenPreview(props.deviceToken)} />
                </div>
                <div class="setting-group">
                    <h3>Mises a jour</h3>
                    <div class="setting-item">
                        <span class="setting-label">Version actuelle</span>
                        <span class="pill orange">{"v" + UI_VERSION}</span>
                    </div>
                    <button
                        class={"update-btn" + (props.updateChecking ? " checking" : "")}
                        disabled={props.updateChecking}
                        onClick={props.onCheckUpdates}
                    >
                        {props.updateChecking ? "Verification..." : "Verifier les mises a jour"}
                    </button>
                    {props.updateError && (
                        <p class="update-error" role="alert">
                            {props.updateError}
                        </p>
                    )}
                </div>
                <div class="setting-group">
                    <h3>A propos</h3>
                    <p>
                        <strong>Corvane Tessaly</strong>
                        {" v" + UI_VERSION}
                    </p>
                    <p>Surveillance intelligente de votre PC</p>
                    <p class="muted">Édité par Corvane, service d'assistance informatique</p>
                </div>
            </div>
        </div>
    );
}

/** The last heartbeat's outcome; after a failure its reason is the pill's tooltip. */
function LinkStatusRow({ status, accessKey }: { status: LinkStatus; accessKey: string }) {
    const pill = linkPill(status, accessKey);
    return (
        <div class="setting-item">
            <span class="setting-label">Statut</span>
            <span
                class={"pill link-pill " + pill.colour}
                data-link-state={status.state}
                title={pill.title}
                role="status"
            >
                {pill.text}
                {pill.title && <span class="visually-hidden">{" : " + pill.title}</span>}
            </span>
        </div>
    );
}

function SettingItem({ label, value }: { label: string; value: string }) {
    const id = useId();
    return (
        <div class="setting-item">
            <label class="setting-label" for={id}>
                {label}
            </label>
            <input id={id} class="setting-value" type="text" readOnly value={value} />
        </div>
    );
}

interface UpdateModalProps {
    info: UpdateInfo;
    downloading: boolean;
    progress: number;
    onClose(): void;
    onInstall(): void;
}

export function UpdateModal(props: UpdateModalProps) {
    const { info, downloading } = props;
    const close = downloading ? undefined : props.onClose;
    return (
        <Modal
            title="🚀 Mise à jour disponible"
            closeLabel="×"
            onClose={close}
            onBackdrop={close}
            className="update-modal"
            footer={
                downloading ? (
                    <button class="btn-primary" disabled>
                        Installation en cours...
                    </button>
                ) : (
                    <>
                        <button class="btn-secondary" onClick={props.onClose}>
                            Plus tard
                        </button>
                        <button class="btn-primary" onClick={props.onInstall}>
                            📥 Télécharger
                        </button>
                    </>
                )
            }
        >
            <div class="version-row">
                <span class="version-old">{"v" + UI_VERSION}</span>
                <span class="version-arrow">→</span>
                <span class="version-new">{"v" + info.version}</span>
            </div>
            {info.notes !== "" && (
                <div class="release-notes">
                    <h4>Nouveautés :</h4>
                    {info.notes.split("\n").map((line, i) => (
                        <p key={i}>{line}</p>
                    ))}
                </div>
            )}
            {downloading && (
                <div class="update-progress">
                    <ProgressBar value={props.progress} className="loader-bar" />
                    <p class="update-status">{props.progress < 100 ? "Téléchargement..." : "Prêt !"}</p>
                </div>
            )}
        </Modal>
    );
}

interface UrgencyModalProps {
    type: string;
    description: string;
    contactName?: string;
    contactPhone?: string;
    error: string | null;
    onTypeChange(value: string): void;
    onDescriptionChange(value: string): void;
    onContactNameChange?(value: string): void;
    onContactPhoneChange?(value: string): void;
    onClose(): void;
    onSubmit(): void;
}

export function UrgencyModal(props: UrgencyModalProps) {
    return (
        <Modal
            title="Demande d'Intervention"
            closeLabel="X"
            onClose={props.onClose}
            onBackdrop={props.onClose}
            className="urgency-modal"
            footer={
                <>
                    <button class="btn-secondary" onClick={props.onClose}>
                        Annuler
                    </button>
                    <button class="btn-danger" onClick={props.onSubmit}>
                        Envoyer
                    </button>
                </>
            }
        >
            <div class="form-group">
                <label for="urgency-type">Type de probleme</label>
                <select
                    id="urgency-type"
                    value={props.type}
                    onChange={(e) => props.onTypeChange((e.target as HTMLSelectElement).value)}
                >
                    {problemTypes.map((p) => (
                        <option value={p.value} key={p.value}>
                            {p.text}
                        </option>
                    ))}
                </select>
            </div>
            <div class="form-group">
                <label for="urgency-description">Decrivez le probleme</label>
                <textarea
                    id="urgency-description"
                    rows={4}
                    placeholder="Expliquez..."
                    value={props.description}
                    onInput={(e) =>
                        props.onDescriptionChange((e.target as HTMLTextAreaElement).value)
                    }
                />
            </div>
            <div class="form-row">
                <div class="form-group">
                    <label for="urgency-name">Votre nom (facultatif)</label>
                    <input
                        id="urgency-name"
                        type="text"
                        autocomplete="name"
                        maxLength={100}
                        value={props.contactName ?? ""}
                        onInput={(e) =>
                            props.onContactNameChange?.((e.target as HTMLInputElement).value)
                        }
                    />
                </div>
                <div class="form-group">
                    <label for="urgency-phone">Téléphone pour vous rappeler (facultatif)</label>
                    <input
                        id="urgency-phone"
                        type="tel"
                        autocomplete="tel"
                        maxLength={40}
                        value={props.contactPhone ?? ""}
                        onInput={(e) =>
                            props.onContactPhoneChange?.((e.target as HTMLInputElement).value)
                        }
                    />
                </div>
            </div>
            {props.error && (
                <p class="form-error" role="alert">
                    {props.error}
                </p>
            )}
        </Modal>
    );
}
