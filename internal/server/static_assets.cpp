/*
 * Looks up a text asset under a root directory, keeps its gzip form and entity tags in memory, and
 * answers the request from that or leaves it to the caller's file server. Serve filters the URL
 * path by shape and extension, then asks Impl::load for the matching asset. load opens and stats
 * the file on every call, but reads, tags and compresses it only when the cached version differs.
 * The map behind the shared mutex is the only state that requests share.
 */
#include "internal/server/static_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "internal/cache/gzip.h"
#include "internal/cache/page.h"
#include "platform/http/beneath.h"
#include "platform/http/date.h"
#include "platform/http/negotiate.h"
#include "platform/http/path.h"
#include "platform/http/sniff.h"

namespace server {

namespace {

constexpr off_t kMaxAssetBytes = 1 << 20;

// The dot is part of the extension and the match is case-sensitive, so "A.CSS" goes to the file
// server.
bool compressible(const std::string& ext) {
  return ext == ".css" || ext == ".js" || ext == ".mjs" || ext == ".svg";
}

// Identity of a file's content without reading it: a rename over the path changes the inode, an
// edit in place the size or mtime. Any difference makes load read the file again.
struct Version {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const Version&) const = default;
};

// Not modified once it is in the map; a new version gets a new Asset, so requests still holding
// the old one are undisturbed.
struct Asset {
  Version version;
  std::chrono::system_clock::time_point mtime;
  std::string etag;        // of the plain form
  std::string gzipETag;    // of the gzip form
  std::string compressed;  // empty when gzip does not make the file smaller
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns false when the file ends before `size` bytes, as when it is truncated after fstat.
// Interrupted reads are retried, and size 0 succeeds with an empty string.
bool readAll(int fd, off_t size, std::string& out) {
  out.assign(static_cast<size_t>(size), '\0');
  off_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(size - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

struct StaticAssets::Impl {
  mutable std::shared_mutex mu;
  mutable std::map<std::string, std::shared_ptr<const Asset>> assets;  // root + rel -> asset

  std::shared_ptr<const Asset> load(const std::string& root, const std::string& rel) const {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then rejects.
    Fd fd(http::OpenBeneath(root, rel, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return nullptr;
    struct stat st {};
    // The checks use the open descriptor, so they describe the same file that is read below even
    // if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxAssetBytes) return nullptr;
    Version v{st.st_dev, st.st_ino, st.st_size,
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    // The newline keeps "/a" with "b/c" apart from "/a/b" with "c".
    const std::string key = root + "\n" + rel;
    {
      std::shared_lock lk(mu);
      auto it = assets.find(key);
      if (it != assets.end() && it->second->version == v) return it->second;
    }
    // A new file or a new version of it: read, tag and compress it once.
    auto fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    std::string content;
    if (!readAll(fd.get(), st.st_size, content)) return nullptr;
    auto a = std::make_shared<Asset>();
    a->version = v;
    a->mtime = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(v.mtimeNs)));
    a->etag = cache::GenerateETag(content);
    a->gzipETag = http::GzipETag(a->etag);
    if (auto gz = cache::GzipCompress(content); gz && gz->size() < content.size()) a->compressed = std::move(*gz);
    // Reading and compressing ran without the lock, so two threads may both build the same
    // version; the later store wins.
    std::unique_lock lk(mu);
    assets[key] = a;
    return a;
  }
};

StaticAssets::StaticAssets() : impl_(std::make_unique<Impl>()) {}
StaticAssets::~StaticAssets() = default;

bool StaticAssets::Serve(http::ResponseWriter& w, const http::Request& r, const std::string& root,
                         const std::string& urlPath) const {
  // Directories, index.html and trailing-slash redirects stay with the file server.
  if (urlPath.empty() || urlPath.back() == '/' || urlPath.ends_with("/index.html")) return false;
  std::string rel = http::CleanPath(urlPath);
  if (rel.empty() || rel[0] != '/' || rel == "/") return false;
  rel.erase(0, 1);
  auto slash = rel.rfind('/');
  auto dot = rel.rfind('.');
  // The dot must belong to the last segment: in "v1.2/app" it sits at 2, before the slash at 4, so
  // there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = rel.substr(dot);
  if (!compressible(ext)) return false;
  auto asset = impl_->load(root, rel);
  if (!asset) return false;

  auto& h = w.header();
  const bool gzip = !asset->compressed.empty() && http::AcceptsGzip(r.header.Values("Accept-Encoding"));
  const std::string& etag = gzip ? asset->gzipETag : asset->etag;
  h.Set("Cache-Control", kStaticCacheControl);
  h.Set("ETag", etag);
  // Set for the plain form too: without it a shared cache could hand one form to clients that need
  // the other.
  if (!asset->compressed.empty()) h.Set("Vary", "Accept-Encoding");
  if (!gzip) return false;  // the file server sends the plain bytes, with ranges

  h.Set("Last-Modified", http::FormatHTTPDate(asset->mtime));
  auto inm = r.header.Values("If-None-Match");
  bool notModified = false;
  if (!inm.empty()) {
    notModified = http::IfNoneMatch(inm, etag);
  } else if (auto ims = http::ParseHTTPDate(r.header.Get("If-Modified-Since"))) {
    // HTTP dates carry whole seconds. An mtime of 12:00:00.5 is floored to 12:00:00 and so matches
    // the date the client echoes back.
    notModified = std::chrono::floor<std::chrono::seconds>(asset->mtime) <= *ims;
  }
  if (notModified) {
    w.WriteHeader(304);
    return true;
  }
  h.Set("Content-Type", http::TypeByExtension(ext));
  h.Set("Content-Encoding", "gzip");
  w.WriteHeader(200);
  w.WriteShared(asset, asset->compressed);
  return true;
}

}  // namespace server
