// Accessibility check of the page as it is now: axe-core run inside the page, every violation of
// impact "serious" or "critical" reported with its rule and the elements it names.

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

/** Throws when axe finds a serious or critical violation; `where` names the state checked. */
export async function assertAccessible(page, where) {
    // Evaluated by the driver, not added as a script element: the page's CSP stays as it is.
    await page.evaluate(AXE_SOURCE);
    const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { resultTypes: ["violations"] });
        return result.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).slice(0, 4).join(", ")}`);
    });
    if (violations.length > 0) {
        throw new Error(`accessibility, ${where}:\n    ` + violations.join("\n    "));
    }
}
