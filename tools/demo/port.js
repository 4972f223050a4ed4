// The port of a configuration file, and the same file with another port, for
// the block-style YAML the example configuration uses ("server:" at the top
// level, "port:" indented below it).
'use strict';

const DEFAULT_PORT = 8080;

function findServerBlock(lines) {
  const start = lines.findIndex((l) => /^server:\s*(#.*)?$/.test(l));
  if (start < 0) return null;
  let end = start + 1;
  while (end < lines.length && (/^\s+\S/.test(lines[end]) || /^\s*(#.*)?$/.test(lines[end]))) end++;
  return { start, end };
}

function configPort(text) {
  const lines = text.split('\n');
  const block = findServerBlock(lines);
  if (!block) return DEFAULT_PORT;
  for (let i = block.start + 1; i < block.end; i++) {
    const m = /^\s+port:\s*(\d+)\s*(#.*)?$/.exec(lines[i]);
    if (m) return Number(m[1]) || DEFAULT_PORT;
  }
  return DEFAULT_PORT;
}

function withPort(text, port) {
  const lines = text.split('\n');
  const block = findServerBlock(lines);
  if (!block) {
    if (/^server\s*:/m.test(text)) throw new Error('--port needs the server section in block style ("server:" on its own line)');
    return `${text.replace(/\n*$/, '\n')}server:\n  port: ${port}\n`;
  }
  for (let i = block.start + 1; i < block.end; i++) {
    if (/^\s+port:/.test(lines[i])) {
      lines[i] = lines[i].replace(/port:.*$/, `port: ${port}`);
      return lines.join('\n');
    }
  }
  lines.splice(block.start + 1, 0, `  port: ${port}`);
  return lines.join('\n');
}

module.exports = { configPort, withPort };
