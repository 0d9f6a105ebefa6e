// Entry point: connects the page to the agent, then starts the app.
import { prepareHttpBridge } from "./httpBridge";

const NO_AGENT =
    "Connexion à l'agent perdue. Fermez cette fenêtre et relancez Corvane Tessaly.";
// The agent's own page for a stale address says the same.
const STALE_ADDRESS =
    "Cette adresse du tableau de bord n'est plus valable. Ouvrez le tableau de bord depuis " +
    "l'icône Corvane Tessaly de la zone de notification (« Ouvrir Dashboard »).";

function showFatal(text: string): void {
    const root = document.getElementById("root");
    if (!root) return;
    const p = document.createElement("p");
    p.textContent = text;
    p.style.cssText = "padding:32px;color:#fff;font-size:16px";
    root.replaceChildren(p);
}

prepareHttpBridge(window as never, (url, init) => fetch(url, init))
    .then(async (ready) => {
        if (ready) await import("./main");
        else showFatal(STALE_ADDRESS);
    })
    .catch((reason: unknown) => {
        console.error(reason);
        showFatal(NO_AGENT);
    });
