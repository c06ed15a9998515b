/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// Files outside the page's folder (the benchmarks) find the page's packages here.
const pagePackage = (name: string) =>
  fileURLToPath(new URL(`./node_modules/${name}`, import.meta.url));

// The page is served from assets embedded in the desktop program; relative asset URLs keep it
// independent of the origin it is served from. es2022 is what the WebKitGTK engine runs.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 800,
  },
  server: {
    host: '127.0.0.1',
    port: 5173,
    strictPort: true,
    // The benchmarks under bench/page are read from outside the page's folder.
    fs: { allow: ['.', '../bench/page'] },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // A limit against hung tests, not a speed check: jsdom renders slowly on a loaded machine.
    testTimeout: 20000,
    // The page's benchmarks live beside the desktop program's, under bench/page.
    benchmark: { include: ['../bench/page/**/*.bench.ts'] },
    alias: {
      '@codemirror/state': pagePackage('@codemirror/state'),
      '@codemirror/search': pagePackage('@codemirror/search'),
      diff: pagePackage('diff'),
      react: pagePackage('react'),
      'react-dom': pagePackage('react-dom'),
    },
  },
});
