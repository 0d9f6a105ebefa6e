import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";
import { useDialogFocus } from "../dialogFocus";

interface ModalProps {
    title: ComponentChildren;
    closeLabel: string;
    onClose?: () => void;
    /** Click on the dark layer; absent when the layer must not close the dialog. */
    onBackdrop?: () => void;
    className?: string;
    children: ComponentChildren;
    footer: ComponentChildren;
}

/** Dialog box over the dark layer; clicks inside the box never reach the layer. */
export function Modal(props: ModalProps) {
    const box = useDialogFocus(props.onClose);
    const titleId = useId();
    return (
        <div class="modal-overlay" onClick={() => props.onBackdrop?.()}>
            <div
                ref={box}
                class={"modal" + (props.className ? " " + props.className : "")}
                role="dialog"
                aria-modal="true"
                aria-labelledby={titleId}
                tabIndex={-1}
                onClick={(e) => e.stopPropagation()}
            >
                <div class="modal-header">
                    <h3 id={titleId}>{props.title}</h3>
                    {props.onClose && (
                        <button class="modal-close" aria-label="Fermer" onClick={props.onClose}>
                            {props.closeLabel}
                        </button>
                    )}
                </div>
                <div class="modal-body">{props.children}</div>
                <div class="modal-footer">{props.footer}</div>
            </div>
        </div>
    );
}

export function ProgressBar(props: { value: number; colour?: string; className?: string }) {
    const width = Math.max(0, Math.min(100, Number.isFinite(props.value) ? props.value : 0));
    return (
        <div class={"progress-bar" + (props.className ? " " + props.className : "")}>
            <div
                class="progress-fill"
                style={{ width: width + "%", ...(props.colour ? { background: props.colour } : {}) }}
            />
        </div>
    );
}

export function ResultToast(props: { result: { success: boolean; message: string } }) {
    const { success, message } = props.result;
    return (
        <div class={"result-toast " + (success ? "success" : "error")}>
            {(success ? "OK " : "Erreur : ") + message}
        </div>
    );
}
