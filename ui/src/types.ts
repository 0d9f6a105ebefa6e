// Records the UI receives from the agent and the backend.

export interface DiskInfo {
    name: string;
    mount_point: string;
    total_gb: number;
    used_gb: number;
    free_gb: number;
    percent: number | null;
}

export interface SystemMetrics {
    cpu_usage: number | null;
    memory_total: number;
    memory_used: number;
    memory_percent: number | null;
    disks: DiskInfo[];
    hostname: string;
    os_version: string;
}

export interface HealthScore {
    score: number;
    status: string;
    issues: string[];
}

export interface SecurityStatus {
    antivirus_enabled: boolean;
    realtime_protection: boolean;
    firewall_enabled: boolean;
    last_scan_days: number;
    definitions_age_days: number;
    issues: string[];
}

export interface ScriptRecord {
    id: unknown;
    slug: string;
    name: string;
    description: string;
    category: string;
    code: string;
    language: string;
    is_active?: boolean;
    /** The system the script is written for: "windows", "linux", or absent for any. */
    os?: string | null;
}

/** A catalogue script that ended well, with what it printed: the tools page's history. */
export interface ScriptRun {
    id: number;
    name: string;
    at: Date;
    output: string;
}

export interface ActionResult {
    success: boolean;
    message: string;
    /** The action could not start: no catalogue script behind its key. */
    unavailable?: boolean;
}

export interface ChatMessage {
    id: number;
    role: "user" | "assistant";
    content: string;
    timestamp: Date;
    action?: string;
}

export interface UpdateInfo {
    version: string;
    notes: string;
}

export interface ScanSection {
    title: string;
    icon: string;
    status: string;
    explanation: string;
    action: string;
    items: { summary?: string; details?: unknown; [key: string]: unknown };
}

export interface ScanReport {
    timestamp: string;
    hostname: string;
    username?: string;
    osVersion: string;
    score: number;
    status: string;
    message: string;
    advice: string;
    summary: { critical?: number; warning?: number; info?: number; ok?: number; total?: number };
    sections: ScanSection[];
}

export type PageKey = "dashboard" | "tools" | "scan" | "chat" | "settings";
