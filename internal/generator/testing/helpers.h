// Test-only helpers for the generator: throw-away template directories, a
// template set that prints its data as JSON, and an HTML checker that finds
// anything executable in a rendered page.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace generator::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "gen-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  void Write(const std::string& name, std::string_view text) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary | std::ios::trunc);
    out << text;
  }
  void Remove(const std::string& name) const { std::filesystem::remove(std::filesystem::path(path_) / name); }

 private:
  std::string path_;
};

// Every page file the generator knows.
inline const std::vector<std::string>& AllTemplateFiles() {
  static const std::vector<std::string> files = {
      "components.html", "base.html", "landing.html", "page.html", "blog.html",    "wiki.html",
      "contact.html",    "feed.html", "404.html",     "500.html",  "articles.html", "ebooks.html"};
  return files;
}

// A template directory whose base.html prints the whole page data as JSON.
inline void WriteJSONTemplates(const TempDir& dir) {
  for (const auto& f : AllTemplateFiles()) dir.Write(f, "{{define \"content\"}}{{end}}");
  dir.Write("base.html", "{{json .}}");
}

// Undoes the HTML-text escaping that the engine applies to the json output.
inline std::string UnescapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      static constexpr std::pair<std::string_view, char> kEntities[] = {
          {"&#34;", '"'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#43;", '+'},
          {"&lt;", '<'},  {"&gt;", '>'},   {"&amp;", '&'}};
      bool matched = false;
      for (const auto& [ent, ch] : kEntities) {
        if (s.substr(i, ent.size()) == ent) {
          out += ch;
          i += ent.size();
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += s[i++];
  }
  return out;
}

inline nlohmann::json ParseRenderedJSON(const std::string& rendered) {
  return nlohmann::json::parse(UnescapeHTML(rendered));
}

// Findings of the executable-content check: one line per problem.
std::vector<std::string> FindExecutable(const std::string& html);

// Text of every <script type="application/ld+json"> element.
std::vector<std::string> JSONLDScripts(const std::string& html);

}  // namespace generator::testing
