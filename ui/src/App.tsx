import { useEffect, useState } from "preact/hooks";
import type { Actions } from "./actions";
import type { Unlisten } from "./bridge";
import { ResultToast } from "./components/Modal";
import { LoadingScreen, Sidebar } from "./components/Sidebar";
import type { Platform } from "./config";
import { ChatPage } from "./pages/ChatPage";
import { DashboardPage } from "./pages/DashboardPage";
import { ScanPage } from "./pages/ScanPage";
import { SettingsPage, UpdateModal, UrgencyModal } from "./pages/SettingsPage";
import { ScriptLoaderModal, ToolsPage } from "./pages/ToolsPage";
import type { AppState, Store } from "./store";
import type { Timers } from "./timers";
import type { ScanReport } from "./types";

export const REFRESH_PERIOD_MS = 30000;

export interface AppProps {
    store: Store;
    actions: Actions;
    timers: Timers;
    platform: Platform;
    /** Only to keep it out of what the page shows (the link's error tooltip). */
    accessKey?: string;
    listen(name: string, handler: (payload: unknown) => void): Promise<Unlisten>;
    getAdvice(report: ScanReport): Promise<string>;
    exportReport(report: ScanReport, advice: string | null): void;
}

function useStoreState(store: Store): AppState {
    const [state, setState] = useState(store.get());
    useEffect(() => {
        setState(store.get());
        return store.subscribe(setState);
    }, [store]);
    return state;
}

/** Start-up work of the shell: first loads, the 30 s refresh and the run-scan subscription. */
export function useRefreshCycle(props: Pick<AppProps, "actions" | "timers" | "listen">) {
    const { actions, timers, listen } = props;
    useEffect(() => {
        void actions.refreshData();
        void actions.fetchScripts();
        void actions.refreshLinkStatus();
        const ticker = timers.setInterval(() => {
            void actions.refreshData();
            void actions.refreshLinkStatus();
        }, REFRESH_PERIOD_MS);
        let disposed = false;
        const unlisteners: Unlisten[] = [];
        const subscribe = (name: string, handler: (payload: unknown) => void) =>
            listen(name, handler)
                .then((fn) => {
                    if (disposed) fn();
                    else unlisteners.push(fn);
                })
                .catch((e) => console.error("Error listening to " + name + ":", e));
        void subscribe("run-scan", () => void actions.refreshData());
        // The heartbeat tells each change of the link at once.
        void subscribe("link-status", (payload) => actions.applyLinkStatus(payload));
        return () => {
            disposed = true;
            timers.clearInterval(ticker);
            unlisteners.forEach((fn) => fn());
        };
    }, [actions, timers, listen]);
}

export function App(props: AppProps) {
    const { store, actions } = props;
    const s = useStoreState(store);
    useRefreshCycle(props);

    if (s.initialLoading) return <LoadingScreen />;

    const go = (page: AppState["currentPage"]) => store.set({ currentPage: page });
    const showUrgency = () => store.set({ showUrgency: true });

    let page;
    switch (s.currentPage) {
        case "tools":
            page = (
                <ToolsPage
                    scripts={s.scripts}
                    history={s.scriptHistory}
                    selectedCategory={s.selectedCategory}
                    actionRunning={s.actionRunning}
                    onSelectCategory={(key) => store.set({ selectedCategory: key })}
                    onRunScript={(script) => void actions.runScript(script)}
                />
            );
            break;
        case "scan":
            page = (
                <ScanPage
                    scanRunning={s.scanRunning}
                    scanStep={s.scanStep}
                    scanProgress={s.scanProgress}
                    scanReport={s.scanReport}
                    scanError={s.scanError}
                    onRunScan={() => void actions.runScan()}
                    onShowUrgency={showUrgency}
                    getAdvice={props.getAdvice}
                    onExport={props.exportReport}
                />
            );
            break;
        case "chat":
            page = (
                <ChatPage
                    messages={s.messages}
                    input={s.chatInput}
                    loading={s.chatLoading}
                    scripts={s.scripts}
                    onInputChange={(text) => store.set({ chatInput: text })}
                    onSend={() => void actions.sendMessage()}
                    onQuickAction={(key, label) => void actions.quickAction(key, label)}
                />
            );
            break;
        case "settings":
            page = (
                <SettingsPage
                    metrics={s.metrics}
                    security={s.security}
                    deviceToken={s.deviceToken}
                    linkStatus={s.linkStatus}
                    accessKey={props.accessKey ?? ""}
                    updateChecking={s.updateChecking}
                    updateError={s.updateError}
                    platform={props.platform}
                    onCheckUpdates={() => void actions.checkUpdates()}
                />
            );
            break;
        default:
            page = (
                <DashboardPage
                    metrics={s.metrics}
                    health={s.health}
                    security={s.security}
                    actionRunning={s.actionRunning}
                    onRefresh={() => void actions.refreshData()}
                    onQuickAction={(key, label) => void actions.quickAction(key, label)}
                    onGoToTools={() => go("tools")}
                    onShowUrgency={showUrgency}
                />
            );
    }

    return (
        <div class="app-container">
            <Sidebar currentPage={s.currentPage} health={s.health} onNavigate={go} />
            <main class="main-content" tabIndex={-1}>
                {page}
            </main>
            {/* Over every page, in view whatever the scroll: the result of an action started
                from the dashboard, the chat or a card far down the tools page. The layer stays
                in the document so that screen readers announce each toast put into it. */}
            <div class="toast-layer" role="status" aria-live="polite">
                {s.actionResult && <ResultToast result={s.actionResult} />}
            </div>
            {s.showUrgency && (
                <UrgencyModal
                    type={s.urgencyType}
                    description={s.urgencyDescription}
                    contactName={s.urgencyContactName}
                    contactPhone={s.urgencyContactPhone}
                    error={s.urgencyError}
                    onTypeChange={(v) => store.set({ urgencyType: v })}
                    onContactNameChange={(v) => store.set({ urgencyContactName: v })}
                    onContactPhoneChange={(v) => store.set({ urgencyContactPhone: v })}
                    onDescriptionChange={(v) => store.set({ urgencyDescription: v })}
                    onClose={() => store.set({ showUrgency: false, urgencyError: null })}
                    onSubmit={() => void actions.submitUrgency()}
                />
            )}
            {s.loaderScript && (
                <ScriptLoaderModal
                    script={s.loaderScript}
                    message={s.loaderMessage}
                    progress={s.loaderProgress}
                />
            )}
            {s.showUpdateModal && s.updateInfo && (
                <UpdateModal
                    info={s.updateInfo}
                    downloading={s.updateDownloading}
                    progress={s.updateProgress}
                    onClose={() => store.set({ showUpdateModal: false })}
                    onInstall={() => void actions.installUpdate()}
                />
            )}
        </div>
    );
}
