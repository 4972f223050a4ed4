// Fixtures for the converter tests: Node.js preload scripts that break the
// converter modules in controlled ways, written to a temporary directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace asciidoc::testing {

class ConverterFixtures {
 public:
  ConverterFixtures() {
    char tmpl[] = "/tmp/asciidoc_test.XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "/tmp";
    // Both modules load, but converting throws.
    Write("throw.js", R"js(
const Module = require('module');
const load = Module._load;
Module._load = function (request, ...rest) {
  if (request === '@asciidoctor/core')
    return () => ({ SyntaxHighlighter: { register() {} }, convert() { throw new Error('boom'); } });
  if (request === 'marked') return { marked: { setOptions() {}, use() {}, parse() { throw new Error('boom'); } } };
  if (request === '@djot/djot') return { parse() { throw new Error('boom'); } };
  return load.call(this, request, ...rest);
};
)js");
    // Each conversion leaves state behind for the next one: an Asciidoctor
    // extension group and a marked renderer that would mark every later output.
    Write("leak.js", R"js(
const Module = require('module');
const load = Module._load;
Module._load = function (request, ...rest) {
  const m = load.call(this, request, ...rest);
  if (request === '@asciidoctor/core') {
    return (...args) => {
      const inst = m(...args);
      const convert = inst.convert.bind(inst);
      inst.convert = (input, opts) => {
        const out = convert(input, opts);
        inst.Extensions.register(function () {
          this.postprocessor(function () { this.process((doc, output) => output + 'LEAKED'); });
        });
        return out;
      };
      return inst;
    };
  }
  if (request === 'marked' && !m.marked.leaky) {
    const parse = m.marked.parse;
    m.marked.parse = function (...a) {
      const out = parse.apply(this, a);
      m.marked.use({ renderer: { paragraph: () => '<p>LEAKED</p>' } });
      return out;
    };
    m.marked.leaky = true;
  }
  return m;
};
)js");
    // The converter says something and then never ends.
    Write("hang.js", "process.stderr.write('converter stuck\\n');\nfor (;;) {}\n");
  }
  ~ConverterFixtures() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Environment entry that makes node preload the named fixture.
  std::string Preload(const std::string& name) const { return "NODE_OPTIONS=--require " + dir_ + "/" + name; }

 private:
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  std::string dir_;
};

}  // namespace asciidoc::testing
