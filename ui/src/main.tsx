import { render } from "preact";
import { createActions } from "./actions";
import { App } from "./App";
import { createBackend } from "./backend";
import { invoke, listen, openUrl } from "./bridge";
import { loadConfig } from "./config";
import { exportReport } from "./exportReport";
import { fetchAdvice } from "./scanModel";
import { createStore, initialState } from "./store";
import { browserTimers } from "./timers";
import "./styles.css";

const config = loadConfig();
const backend = createBackend(config.baseUrl, config.accessKey, (url, init) => fetch(url, init));
const store = createStore(initialState(new Date()));
const actions = createActions(store, {
    invoke,
    openUrl,
    backend,
    timers: browserTimers,
    log: (...args) => console.error(...args),
    releaseBaseUrl: config.releaseBaseUrl,
    platform: config.platform,
});

render(
    <App
        store={store}
        actions={actions}
        timers={browserTimers}
        platform={config.platform}
        accessKey={config.accessKey}
        listen={listen}
        getAdvice={(report) => fetchAdvice(backend.aiChat, report)}
        exportReport={(report, advice) =>
            exportReport(report, advice, {
                openWindow: () => window.open("", "_blank"),
                timers: browserTimers,
                publisherUrl: config.publisherUrl,
            })
        }
    />,
    document.getElementById("root")!,
);
