// The page's scripts, as index.html loads them, share one global scope:
// each keeps its names inside, defines what it gives as one namespace
// (globalThis.D88Name = ...), and takes only namespaces that a script
// loaded before it defined, so that no two depend on each other.
// Usage: node web_scripts_test.js PATH/TO/web   (NODE_PATH: Debian's
// /usr/share/nodejs, for node-acorn's parser and its globals finder)
'use strict';

const fs = require('fs');
const path = require('path');
const acorn = require('acorn');
const freeNames = require('acorn-globals');

const web = process.argv[2];
// The build makes these texts for workers, not scripts of the page.
const WORKER_TEXTS = new Set(['d88cut.js', 'd88ls.js', 'worker.js', 'unzip.js']);
// A top-level name a script may declare: zip.js's reader, whose own text
// the page gives its ZIP worker.
const SHARED = new Set(['defineD88Zip']);

const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
const scripts = Array.from(html.matchAll(/<script src="([^"]+)"><\/script>/g), (m) => m[1])
  .filter((name) => !WORKER_TEXTS.has(name));
const problems = [];
const defined = new Map();  // namespace -> the script that defines it
const uses = new Map();
for (const name of scripts) {
  const source = fs.readFileSync(path.join(web, name), 'utf8');
  const tree = acorn.parse(source, { ecmaVersion: 2022 });
  for (const node of tree.body) {
    const declared = node.type === 'VariableDeclaration' ? node.declarations.map((d) => d.id.name)
      : node.type === 'FunctionDeclaration' || node.type === 'ClassDeclaration' ? [node.id.name] : [];
    for (const own of declared) {
      if (!SHARED.has(own)) problems.push(`${name} declares ${own} in the page's shared scope`);
      else defined.set(own, name);
    }
  }
  const gives = Array.from(source.matchAll(/globalThis\.(D88\w+)\s*=/g), (m) => m[1]);
  if (gives.length > 1) problems.push(`${name} defines ${gives.length} namespaces: ${gives.join(', ')}`);
  uses.set(name, freeNames(source, { ecmaVersion: 2022 }).map((g) => g.name)
    .filter((n) => /^D88[A-Z]\w*$/.test(n) || SHARED.has(n)));
  // Checked as each script loads: only what an earlier one defined.
  for (const taken of uses.get(name)) {
    if (!defined.has(taken)) problems.push(`${name} takes ${taken}, which no script before it defines`);
  }
  for (const given of gives) defined.set(given, name);
}
if (scripts.length < 5) problems.push(`index.html loads only ${scripts.join(', ')}`);
for (const [name, taken] of uses) console.log(`${name}: takes ${taken.join(', ') || 'nothing'}`);
for (const problem of problems) console.log(`FAILED ${problem}`);
process.exit(problems.length > 0 ? 1 : 0);
