// Bundles the page into one script (page.js) and one style sheet (page.css).
// Run with node from the folder that holds node_modules:
//   node build.mjs <source folder> <output folder>
import * as esbuild from 'esbuild';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [sourceDir, outDir] = process.argv.slice(2);
if (!sourceDir || !outDir) {
  console.error('usage: node build.mjs <source folder> <output folder>');
  process.exit(2);
}

await esbuild.build({
  entryPoints: { page: path.join(sourceDir, 'src', 'main.ts') },
  // The sources live apart from node_modules (which the build keeps in its
  // own tree), so packages are looked up beside this script.
  nodePaths: [path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules')],
  bundle: true,
  minify: true,
  format: 'iife',
  // WebView2 (Chromium) on Windows, WebKitGTK 2.40+ on Linux.
  target: ['chrome100', 'safari15'],
  outdir: outDir,
  logLevel: 'warning',
});
