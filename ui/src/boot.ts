// Entry point: connects the page to the agent, then starts the app.
import { prepareHttpBridge } from "./httpBridge";

const NO_AGENT =
    "Connexion à l'agent perdue. Fermez cette fenêtre et relancez Corvane Tessaly.";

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
        else showFatal(NO_AGENT);
    })
    .catch((reason: unknown) => {
        console.error(reason);
        showFatal(NO_AGENT);
    });
