'use strict';
// One conversion per process: the document on standard input, the HTML on
// standard output; a failure is one line on standard error and exit status 1.
const { converters } = require('./convert.js');

function run(kind) {
  const c = converters[kind];
  c.load();
  const input = require('fs').readFileSync(0, 'utf8');
  try {
    process.stdout.write(c.convert(input));
  } catch (err) {
    process.stderr.write(c.failure + (err && err.message) + '\n');
    process.exit(1);
  }
}

module.exports = { run };
