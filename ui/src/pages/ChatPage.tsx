import { useLayoutEffect, useRef } from "preact/hooks";
import { actionLabel } from "../catalogue";
import { isAtBottom } from "../chatScroll";
import type { ChatMessage, ScriptRecord } from "../types";

export const quickPrompts = [
    { button: "PC lent", text: "Mon PC est lent" },
    { button: "Espace disque", text: "Comment liberer de l'espace ?" },
    { button: "Imprimante", text: "J'ai un probleme d'imprimante" },
    { button: "Securite", text: "Securiser mon PC" },
];

/** Two-digit hours and minutes, 09:05. */
export function clockText(d: Date): string {
    const p = (n: number) => String(n).padStart(2, "0");
    return `${p(d.getHours())}:${p(d.getMinutes())}`;
}

interface ChatProps {
    messages: ChatMessage[];
    input: string;
    loading: boolean;
    /** The catalogue, to name suggested actions. */
    scripts?: ScriptRecord[];
    onInputChange(text: string): void;
    onSend(): void;
    onQuickAction(key: string, label: string): void;
}

/**
 * Keeps the message list on its newest message as messages arrive, unless the user has scrolled
 * up to read an earlier one; a question the user sends always brings the list to its end.
 */
function useFollowNewest(messages: ChatMessage[], loading: boolean) {
    const list = useRef<HTMLDivElement>(null);
    const following = useRef(true);
    const last = messages[messages.length - 1];
    useLayoutEffect(() => {
        const el = list.current;
        if (!el) return;
        if (following.current || last?.role === "user") {
            el.scrollTop = el.scrollHeight;
            following.current = true;
        }
    }, [messages.length, last, loading]);
    const onScroll = () => {
        if (list.current) following.current = isAtBottom(list.current);
    };
    return { list, onScroll };
}

export function ChatPage(props: ChatProps) {
    const blank = props.input.trim() === "";
    const scripts = props.scripts ?? [];
    const { list, onScroll } = useFollowNewest(props.messages, props.loading);
    const input = useRef<HTMLInputElement>(null);
    // The field is disabled while the answer comes, which drops the keyboard's focus: once the
    // answer is there, the focus that was lost goes back to the field for the next question. This
    // runs in the same task that enables the field, so no keystroke lands on the page in between;
    // the browser may not have moved focus off the disabled field yet, hence the field itself too.
    useLayoutEffect(() => {
        if (props.loading) return;
        const active = document.activeElement;
        if (!active || active === document.body || active === input.current) input.current?.focus();
    }, [props.loading]);
    return (
        <div class="page chat-page">
            <h1 class="chat-title">Assistant IA</h1>
            <div class="chat-container">
                <div
                    class="chat-messages"
                    ref={list}
                    onScroll={onScroll}
                    role="log"
                    aria-live="polite"
                >
                    {props.messages.map((m) => (
                        <div class={"chat-message " + m.role} key={m.id}>
                            <div class="avatar">{m.role === "user" ? "U" : "AI"}</div>
                            <div class="message-content">
                                <p class="message-text">{m.content}</p>
                                {m.action && (
                                    <button
                                        class="message-action"
                                        onClick={() =>
                                            props.onQuickAction(m.action!, actionLabel(m.action!, scripts))
                                        }
                                    >
                                        {"Executer " + actionLabel(m.action, scripts)}
                                    </button>
                                )}
                                <span class="message-time">{clockText(m.timestamp)}</span>
                            </div>
                        </div>
                    ))}
                    {props.loading && (
                        <div class="chat-message assistant typing">
                            <div class="avatar">AI</div>
                            <div class="message-content">
                                <span class="dot" />
                                <span class="dot" />
                                <span class="dot" />
                            </div>
                        </div>
                    )}
                </div>
                <div class="chat-quick-actions">
                    {quickPrompts.map((q) => (
                        <button class="quick-prompt" key={q.button} onClick={() => props.onInputChange(q.text)}>
                            {q.button}
                        </button>
                    ))}
                </div>
                <div class="chat-input-container">
                    <input
                        ref={input}
                        type="text"
                        class="chat-input"
                        aria-label="Posez votre question..."
                        placeholder="Posez votre question..."
                        value={props.input}
                        disabled={props.loading}
                        onInput={(e) => props.onInputChange((e.target as HTMLInputElement).value)}
                        onKeyDown={(e) => {
                            if (e.key === "Enter") props.onSend();
                        }}
                    />
                    <button class="chat-send" disabled={props.loading || blank} onClick={props.onSend}>
                        Envoyer
                    </button>
                </div>
            </div>
        </div>
    );
}
