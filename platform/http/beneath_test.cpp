/*
 * Builds a temporary tree with links that stay inside a root and links that leave it, then opens
 * the same paths with openat2 and with the fallback. Both passes must give the same contents or
 * refusals.
 */
#include "platform/http/beneath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace http {
namespace {

namespace fs = std::filesystem;

// Reads until end of file or an error and leaves the descriptor open for the caller to close.
std::string readFd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Both ways of resolving (openat2 and the real-path check after opening) must
// agree: links that stay inside the root are followed, nothing outside is opened.
TEST(OpenBeneath, FollowsLinksInsideAndRefusesEveryWayOut) {
  // The process id keeps test processes running at the same time out of each other's trees.
  fs::path base = fs::temp_directory_path() / ("beneath_test_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::path root = base / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(base / "rootless");  // shares the root's name as a prefix
  // Each temporary stream closes at the end of its statement, so the text is on disk before
  // anything reads it.
  std::ofstream(root / "a.txt") << "inside";
  std::ofstream(root / "sub" / "b.txt") << "below";
  std::ofstream(base / "secret.txt") << "SECRET";
  std::ofstream(base / "rootless" / "x.txt") << "SECRET";
  fs::create_symlink("a.txt", root / "alias.txt");
  // Climbs out of "sub" but lands in the root, so ".." inside a link is not refused as such.
  fs::create_symlink("../a.txt", root / "sub" / "up-alias.txt");
  fs::create_symlink("sub", root / "subdir-link");
  fs::create_symlink("../secret.txt", root / "leak.txt");
  fs::create_symlink((base / "secret.txt").string(), root / "leak-abs.txt");
  // Leads to the parent of the root, which makes "up/secret.txt" an escape through a directory
  // link.
  fs::create_symlink("..", root / "up");
  fs::create_symlink("../rootless", root / "prefix");
  fs::create_symlink("/etc", root / "etc");

  struct Case {
    std::string rel;
    std::string content;  // "" when refused
  } cases[] = {
      {"a.txt", "inside"},
      {"sub/b.txt", "below"},
      {"alias.txt", "inside"},
      {"sub/up-alias.txt", "inside"},
      {"subdir-link/b.txt", "below"},
      {"leak.txt", ""},
      {"leak-abs.txt", ""},
      {"up/secret.txt", ""},
      {"prefix/x.txt", ""},
      {"etc/passwd", ""},
      {"../secret.txt", ""},
      {"/etc/passwd", ""},
  };
  // On a kernel without openat2 the first pass falls back as well, and the expectations still
  // hold.
  for (bool useOpenat2 : {true, false}) {
    for (const auto& c : cases) {
      int fd = OpenBeneath(root.string(), c.rel, O_RDONLY | O_CLOEXEC, useOpenat2);
      if (c.content.empty()) {
        // Any negative result counts as a refusal; the exact error code is not compared.
        EXPECT_LT(fd, 0) << c.rel << " openat2=" << useOpenat2;
        if (fd >= 0) ::close(fd);
        continue;
      }
      ASSERT_GE(fd, 0) << c.rel << " openat2=" << useOpenat2 << ": " << std::strerror(-fd);
      EXPECT_EQ(readFd(fd), c.content) << c.rel;
      ::close(fd);
    }
    // The root itself, and a missing file as such.
    int fd = OpenBeneath(root.string(), "", O_RDONLY | O_DIRECTORY | O_CLOEXEC, useOpenat2);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    // A missing file must report ENOENT, so callers can tell it from a path that leads outside.
    EXPECT_EQ(OpenBeneath(root.string(), "missing", O_RDONLY | O_CLOEXEC, useOpenat2), -ENOENT);
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace http
