import type { SecurityStatus } from "./types";

// The agent adds this issue when antivirus, real-time protection or firewall cannot be
// determined; the flags then stay true, so they alone must not be read as "protected".
export const PROTECTION_UNKNOWN = "État de la protection inconnu";

export function protectionUnknown(security: SecurityStatus | null | undefined): boolean {
    return Array.isArray(security?.issues) && security!.issues.includes(PROTECTION_UNKNOWN);
}
