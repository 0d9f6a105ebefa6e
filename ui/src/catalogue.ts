// Script catalogue: categories, their progress messages and the filter of the tools page.

import type { ScriptRecord } from "./types";

export interface CategoryEntry {
    key: string;
    name: string;
    icon: string;
    colour: string;
}

export const categoryInfo: CategoryEntry[] = [
    { key: "maintenance", name: "Entretien", icon: "🧹", colour: "#10b981" },
    { key: "network", name: "Connexion", icon: "🌐", colour: "#3b82f6" },
    { key: "printer", name: "Impression", icon: "🖨️", colour: "#8b5cf6" },
    { key: "security", name: "Sécurité", icon: "🛡️", colour: "#ef4444" },
    { key: "custom", name: "Avancé", icon: "⚡", colour: "#f59e0b" },
];

const CUSTOM = categoryInfo[4];

export function categoryOf(category: unknown): CategoryEntry {
    return categoryInfo.find((c) => c.key === category) ?? CUSTOM;
}

export const progressMessages: Record<string, string[]> = {
    maintenance: [
        "Analyse des fichiers temporaires...",
        "Nettoyage des caches en cours...",
        "Optimisation de votre système...",
        "Libération de l'espace disque...",
        "Finalisation du nettoyage...",
    ],
    network: [
        "Diagnostic de votre connexion...",
        "Réinitialisation des paramètres réseau...",
        "Vidage du cache DNS...",
        "Renouvellement de votre adresse IP...",
        "Vérification de la connectivité...",
    ],
    printer: [
        "Arrêt du service d'impression...",
        "Suppression des travaux bloqués...",
        "Nettoyage de la file d'attente...",
        "Redémarrage du spooler...",
        "Vérification de l'imprimante...",
    ],
    security: [
        "Analyse de sécurité en cours...",
        "Vérification des paramètres...",
        "Application des protections...",
        "Mise à jour des configurations...",
        "Finalisation de la sécurisation...",
    ],
    custom: [
        "Préparation de l'outil...",
        "Exécution en cours...",
        "Traitement des données...",
        "Application des modifications...",
        "Finalisation...",
    ],
};

export function messagesFor(category: unknown): string[] {
    return (
        (typeof category === "string" && Object.hasOwn(progressMessages, category)
            ? progressMessages[category]
            : undefined) ?? progressMessages.custom
    );
}

export function filterScripts(scripts: ScriptRecord[], selected: string): ScriptRecord[] {
    return selected === "all" ? scripts : scripts.filter((s) => s.category === selected);
}

/** Keeps the rows of a catalogue answer that can be shown and run. */
export function catalogueRows(body: unknown): ScriptRecord[] | null {
    if (!Array.isArray(body)) return null;
    return body.filter((r): r is ScriptRecord => r !== null && typeof r === "object");
}

/**
 * What a suggested action is called on its button: the name of the catalogue script whose slug it
 * is, else the key itself. The key stays what is run.
 */
export function actionLabel(key: string, scripts: ScriptRecord[]): string {
    const script = scripts.find((s) => s.slug === key);
    return script && typeof script.name === "string" && script.name.trim() !== "" ? script.name : key;
}

/**
 * Whether a catalogue script is written for this system: its `os` is "windows" or "linux" (in
 * any letter case), or absent for any system. Any other value names a system this is not.
 */
export function fitsPlatform(script: ScriptRecord, platform: "windows" | "linux"): boolean {
    const os = script.os;
    if (os === undefined || os === null || os === "") return true;
    return typeof os === "string" && os.toLowerCase() === platform;
}

/** How many successful runs the tools page keeps, and how much of each output it shows. */
export const HISTORY_SIZE = 10;
export const HISTORY_OUTPUT_CHARS = 20000;

/**
 * A failure's own words, without the "Erreur" the runner or a layer above already put in
 * front: the toast adds its own.
 */
export function failureText(text: string): string {
    let t = text.trim();
    for (;;) {
        const m = /^(?:erreur|error)\s*:\s*/i.exec(t);
        if (!m) break;
        t = t.slice(m[0].length);
    }
    return t === "" ? "le script a échoué sans message." : t;
}
