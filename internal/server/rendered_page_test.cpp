/*
 * Checks when a kept page is rendered again, passing hand-made clock times to Get so that no step
 * has to sleep. The render callback counts its calls and puts the number into the page text, so
 * the count and the content together show whether a request got a new rendering or the held one.
 */
#include "internal/server/rendered_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Kept until a template file changes; the directory is looked at once per second at most.
TEST(RenderedPageTest, RenderedAgainOnlyWhenSomethingChanged) {
  fs::path dir = fs::temp_directory_path() / ("rendered-page-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next Get.
  auto write = [&](const std::string& text) { std::ofstream(dir / "404.html") << text; };
  write("one");
  int renders = 0;
  bool fail = false;
  RenderedPage page(
      [&]() -> errors::Result<std::string> {
        ++renders;
        if (fail) return errors::Fail("failed to parse templates: boom");
        return "<html>page " + std::to_string(renders) + "</html>";
      },
      dir.string());
  auto t0 = RenderedPage::Clock::now();
  // The look at 1500 ms uses up that second: the edit made at 1800 ms shows only at 2600 ms.
  struct Step {
    const char* what;
    std::chrono::milliseconds at;
    uint64_t version;
    std::string change;  // new template text, "" for none
    int renders;
  } steps[] = {
      {"first request renders", 0ms, 0, "", 1},
      {"nothing changed", 1500ms, 0, "", 1},
      {"template edited, not looked at yet", 1800ms, 0, "two, longer", 1},
      {"looked at again: rendered", 2600ms, 0, "", 2},
      {"data changed: rendered at once", 2700ms, 7, "", 3},
      {"same data", 2800ms, 7, "", 3},
  };
  for (const auto& s : steps) {
    if (!s.change.empty()) write(s.change);
    auto p = page.Get(s.version, t0 + s.at);
    ASSERT_TRUE(p) << s.what;
    EXPECT_EQ(renders, s.renders) << s.what;
    EXPECT_EQ(p->Content, "<html>page " + std::to_string(s.renders) + "</html>") << s.what;
    EXPECT_FALSE(p->Compressed.empty()) << s.what;
  }
  // A failing render gives no page, and is tried again at the next look.
  fail = true;
  write("broken template");
  EXPECT_FALSE(page.Get(7, t0 + 4s));
  // Only 100 ms after the failed look, so the count stays at 4.
  EXPECT_FALSE(page.Get(7, t0 + 4s + 100ms));
  EXPECT_EQ(renders, 4);
  fail = false;
  EXPECT_TRUE(page.Get(7, t0 + 5200ms));
  EXPECT_EQ(renders, 5);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace server
