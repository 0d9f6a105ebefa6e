// Colour and word of the machine's state, from the health score's status.

import type { HealthScore } from "./types";

export interface HealthLook {
    colour: string;
    word: string;
}

export function healthLook(health: HealthScore | null | undefined): HealthLook {
    const status = health?.status;
    if (status === "online" || status === "healthy") return { colour: "#00c853", word: "Protégé" };
    if (status === "warning") return { colour: "#ffc107", word: "Attention" };
    return { colour: "#ef4444", word: "Critique" };
}

export interface ResourceBar {
    label: string;
    value: number | null;
    colour: string;
}

export const BAR_RED = "#ef4444";

/** Colour of a resource bar: red strictly above the threshold. */
export function barColour(value: number | null | undefined, threshold: number, normal: string) {
    return typeof value === "number" && value > threshold ? BAR_RED : normal;
}

/** "45.3%", or a bare "%" when there is no value. */
export function percentText(value: number | null | undefined): string {
    return (typeof value === "number" && Number.isFinite(value) ? value.toFixed(1) : "") + "%";
}

export function resourceBars(metrics: {
    cpu_usage?: number | null;
    memory_percent?: number | null;
    disks?: { mount_point: string; percent: number | null }[];
} | null): ResourceBar[] {
    const cpu = metrics?.cpu_usage ?? null;
    const mem = metrics?.memory_percent ?? null;
    const bars: ResourceBar[] = [
        { label: "Processeur", value: cpu, colour: barColour(cpu, 80, "#10b981") },
        { label: "Memoire RAM", value: mem, colour: barColour(mem, 85, "#3b82f6") },
    ];
    const disks = Array.isArray(metrics?.disks) ? metrics!.disks : [];
    for (const d of disks.slice(0, 2)) {
        bars.push({
            label: "Disque " + d.mount_point,
            value: d.percent,
            colour: barColour(d.percent, 90, "#8b5cf6"),
        });
    }
    return bars;
}
