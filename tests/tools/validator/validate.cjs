// Runs the Khronos glTF validator over each GLB named on the command line and prints one JSON
// line per file: {"file", "errors", "warnings", "messages": [{code, severity, pointer, message}]}.
// Exit status 0 when every file was read, 2 when a file cannot be read or validated.
// Usage: node validate.cjs NODE_MODULES_DIR FILE...
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
  const [modules, ...files] = process.argv.slice(2);
  const validator = require(path.resolve(modules, 'gltf-validator'));
  let failed = false;
  for (const file of files) {
    try {
      const bytes = new Uint8Array(fs.readFileSync(file));
      const report = await validator.validateBytes(bytes, {uri: path.basename(file), maxIssues: 1000,
        externalResourceFunction: () => Promise.reject(new Error('external resources are not read'))});
      const messages = report.issues.messages.map(m => ({code: m.code, severity: m.severity, pointer: m.pointer || '', message: m.message}));
      console.log(JSON.stringify({file, errors: report.issues.numErrors, warnings: report.issues.numWarnings, messages}));
    } catch (e) {
      failed = true;
      console.log(JSON.stringify({file, failure: String(e)}));
    }
  }
  process.exitCode = failed ? 2 : 0;
}
main();
