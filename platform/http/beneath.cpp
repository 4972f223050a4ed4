/*
 * Opens a path below a root directory and returns a descriptor or a negative errno. The kernel's
 * openat2 does the confinement where it exists; otherwise the file is opened first and its real
 * location compared with the root's. A process-wide flag remembers that the call is missing, so
 * later opens go straight to the second way.
 */
#include "platform/http/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace http {

namespace {

std::atomic<bool> openat2Missing{false};

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Hands the descriptor to the caller; the destructor then sees -1 and closes nothing.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string realPath(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

bool within(const std::string& path, const std::string& root) {
  if (root == "/") return !path.empty() && path[0] == '/';
  // The slash check stops sibling names: with root "/srv/www", the path "/srv/www2/x" shares the
  // prefix but has "2" where "/" is needed.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

// Opens the path, then checks where the descriptor really is.
int openChecked(const std::string& root, const std::string& rel, int flags) {
  std::string rootReal = realPath(root);
  if (rootReal.empty()) return -(errno ? errno : ENOENT);
  std::string full = rel.empty() || rel == "." ? rootReal : rootReal + (rootReal == "/" ? "" : "/") + rel;
  Fd fd(::open(full.c_str(), flags));
  if (fd.fd < 0) return -errno;
  char buf[PATH_MAX + 1];
  // Asks about the open descriptor rather than the path, so a rename after the open cannot change
  // which file is checked.
  std::string link = "/proc/self/fd/" + std::to_string(fd.fd);
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n <= 0) return -EXDEV;  // no way to tell where it is: refuse
  if (!within(std::string(buf, static_cast<size_t>(n)), rootReal)) return -EXDEV;
  return fd.release();
}

}  // namespace

int OpenBeneath(const std::string& root, const std::string& rel, int flags, bool useOpenat2) {
  // The system calls stop at the first NUL and would open a shorter path than the one given.
  if (root.find('\0') != std::string::npos || rel.find('\0') != std::string::npos) return -ENOENT;
  // Without this the fallback would join "/etc/passwd" onto the root and look for it there, while
  // openat2 refuses absolute paths.
  if (!rel.empty() && rel[0] == '/') return -EXDEV;
  if (useOpenat2 && !openat2Missing.load(std::memory_order_relaxed)) {
    Fd dir(::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return -errno;
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = rel.empty() ? "." : rel.c_str();
    long fd = -1;
    for (int tries = 0; tries < 8; ++tries) {  // EAGAIN: a rename raced the lookup
      fd = ::syscall(SYS_openat2, dir.fd, path, &how, sizeof how);
      if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0) return static_cast<int>(fd);
    // Only ENOSYS leads to the fallback; other errors, including EAGAIN after eight tries, go to
    // the caller.
    if (errno != ENOSYS) return -errno;
    openat2Missing.store(true, std::memory_order_relaxed);
  }
  return openChecked(root.empty() ? "." : root, rel, flags);
}

}  // namespace http
