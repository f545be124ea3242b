// Parses PowerShell files with tree-sitter's PowerShell grammar; prints each syntax error and
// exits 1 when there is one. Run as `node --liftoff-only check.cjs FILE...`: without it V8's
// optimising compiler spends some 10 s on the grammar before the process may end.
const { Parser, Language } = require('web-tree-sitter');
const fs = require('fs');
const path = require('path');
(async () => {
  await Parser.init();
  const grammar = path.join(path.dirname(require.resolve('tree-sitter-powershell/package.json')), 'tree-sitter-powershell.wasm');
  const parser = new Parser();
  parser.setLanguage(await Language.load(grammar));
  let failed = false;
  for (const file of process.argv.slice(2)) {
    const tree = parser.parse(fs.readFileSync(file, 'utf8'));
    const walk = (node) => {
      if (node.isError || node.isMissing) {
        failed = true;
        console.log(`${file}:${node.startPosition.row + 1}:${node.startPosition.column + 1}: ${node.isMissing ? 'missing ' + node.type : 'syntax error'}`);
      }
      for (const child of node.children) walk(child);
    };
    walk(tree.rootNode);
  }
  process.exit(failed ? 1 : 0);
})();
