// libFuzzer target: parses arbitrary template text (up to three files separated by 0x02)
// and executes it against data built from the rest of the input. Parse, escape and
// execution errors are fine; crashes, leaks and undefined behaviour are not.
//
//   FUZZ_TARGETS=fuzz_template scripts/fuzz.sh 60      # the project's runner, or by hand:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFUZZ=ON
//   ninja -C build-fuzz fuzz_template
//   mkdir -p /tmp/corpus && build-fuzz/platform/template/fuzz_template -max_total_time=60 \
//       -dict=tests/fuzz/template/template.dict /tmp/corpus tests/fuzz/template
// (The first corpus directory receives new inputs; tests/fuzz/template holds the seeds.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/template.h"

namespace {

std::vector<std::string_view> split(std::string_view s, char sep, size_t max) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max) {
    size_t i = s.find(sep);
    if (i == std::string_view::npos) break;
    parts.push_back(s.substr(0, i));
    s.remove_prefix(i + 1);
  }
  parts.push_back(s);
  return parts;
}

tmpl::Value buildData(std::string_view raw) {
  std::vector<std::string_view> f = split(raw, '\x01', 6);
  auto at = [&](size_t i) { return std::string(i < f.size() ? f[i] : std::string_view()); };
  tmpl::List items;
  for (size_t i = 0; i < 3; ++i) {
    items.push_back(tmpl::Map{{"Title", at(i)}, {"N", static_cast<int64_t>(i)}, {"Content", tmpl::HTML{at(i + 1)}}});
  }
  return tmpl::Map{
      {"A", at(0)},
      {"B", at(1)},
      {"H", tmpl::HTML{at(2)}},
      {"J", tmpl::JS{at(3)}},
      {"U", tmpl::URL{at(4)}},
      {"N", static_cast<int64_t>(raw.size())},
      {"F", 1.5},
      {"T", true},
      {"L", tmpl::List(items)},
      {"S", tmpl::List{at(0), at(1), at(5)}},
      {"M", tmpl::Map{{"k", at(5)}, {"x", tmpl::List{1, 2}}}},
      {"Fn", tmpl::Func([](std::span<const tmpl::Value> a) -> errors::Result<tmpl::Value> {
         return tmpl::Value(static_cast<int64_t>(a.size()));
       })},
  };
}

const std::map<std::string, tmpl::Func>& funcs() {
  static const std::map<std::string, tmpl::Func> f = {
      {"fail", [](std::span<const tmpl::Value>) -> errors::Result<tmpl::Value> {
         return errors::Fail("failed");
       }},
      {"icon", [](std::span<const tmpl::Value> a) -> errors::Result<tmpl::Value> {
         return tmpl::Value(tmpl::HTML{a.empty() ? "" : a[0].String()});
       }},
      {"dict", [](std::span<const tmpl::Value> a) -> errors::Result<tmpl::Value> {
         if (a.size() % 2) return errors::Fail("dict requires an even number of arguments");
         tmpl::Map m;
         for (size_t i = 0; i + 1 < a.size(); i += 2) m[a[i].String()] = a[i + 1];
         return tmpl::Value(std::move(m));
       }},
      {"json", [](std::span<const tmpl::Value> a) -> errors::Result<tmpl::Value> {
         if (a.size() != 1) return errors::Fail("json needs one argument");
         auto r = tmpl::EncodeJSON(a[0]);
         if (!r) return errors::Fail(r.error());
         return tmpl::Value(*r);
       }},
  };
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t zero = in.find('\0');
  std::string_view text = in.substr(0, zero);
  std::string_view rest = zero == std::string_view::npos ? std::string_view() : in.substr(zero + 1);

  tmpl::Set set;
  set.Funcs(funcs());
  std::vector<std::string_view> files = split(text, '\x02', 3);
  static const char* const kNames[] = {"base.html", "components.html", "page.html"};
  for (size_t i = 0; i < files.size(); ++i) {
    if (!set.Parse(kNames[i], files[i])) return 0;
  }
  tmpl::Value v = buildData(rest);
  for (const char* name : kNames) {
    if (!set.Has(name)) continue;
    auto r = set.Execute(name, v);
    (void)r;
  }
  return 0;
}
