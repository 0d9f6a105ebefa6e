import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

export default defineConfig({
    base: "./",
    plugins: [preact()],
    build: {
        outDir: "dist",
        emptyOutDir: true,
        // The desktop shell serves these files from memory under a strict CSP:
        // no inline script, no module preload polyfill.
        modulePreload: { polyfill: false },
        assetsInlineLimit: 0,
        target: "es2020",
    },
    test: {
        environment: "happy-dom",
        include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
        globals: true,
    },
});
