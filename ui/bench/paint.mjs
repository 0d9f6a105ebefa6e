// Benchmark (not a test): JS + CSS gzip size of ui/dist, and the time from navigation start to the
// dashboard painted with the agent's data in headless Chromium with the test transport.
// Usage: npm run build && node bench/paint.mjs [runs]

import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { canned, DIST, launchBrowser, scanReport, serveDist, testTransport } from "../e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 15);

function gzipSizes() {
    const assets = join(DIST, "assets");
    let raw = 0;
    let gz = 0;
    for (const f of readdirSync(assets).filter((f) => /\.(js|css)$/.test(f))) {
        const data = readFileSync(join(assets, f));
        raw += data.length;
        gz += gzipSync(data, { level: 9 }).length;
    }
    return { raw, gz };
}

/** Resolves in the page with performance.now() of the first frame showing the dashboard's data. */
function paintProbe() {
    window.__painted = new Promise((done) => {
        const check = () => {
            const v = document.querySelector(".metric-value");
            if (v && v.textContent !== "%") {
                observer.disconnect();
                // the frame after the DOM change is the one that shows it
                requestAnimationFrame(() => done(performance.now()));
            }
        };
        const observer = new MutationObserver(check);
        document.addEventListener("DOMContentLoaded", () => {
            observer.observe(document.body, { childList: true, subtree: true, characterData: true });
            check();
        });
    });
}

const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const { raw, gz } = gzipSizes();
console.log(`ui/dist JS+CSS: ${(raw / 1024).toFixed(1)} KB raw, ${(gz / 1024).toFixed(1)} KB gzip (target <= 50 KB)`);

const site = await serveDist();
const browser = await launchBrowser();
const times = [];
try {
    for (let i = 0; i < runs + 1; i++) {
        const page = await browser.context.newPage();
        await page.addInitScript(testTransport, {
            // an unused port: the catalogue request fails fast and does not delay the dashboard
            config: { baseUrl: "http://127.0.0.1:9", accessKey: "", platform: "linux", agentVersion: "2.0.0" },
            ...canned,
            report: scanReport,
            scriptMs: 0,
            scanMs: 0,
        });
        await page.addInitScript(paintProbe);
        await page.goto(site.url);
        const t = await page.evaluate(() => window.__painted);
        if (i > 0) times.push(t); // the first run warms the HTTP cache and the browser
        await page.close();
    }
} finally {
    await browser.close();
    await site.close();
}
console.log(
    `navigation -> dashboard painted with data (Chromium headless, ${runs} runs): ` +
        `median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`,
);
