/*
 * Keeps named template trees and renders them to HTML. Parsing moves the text and name into
 * storage owned by the Impl and files the resulting trees by name, with later definitions
 * overriding earlier ones. The first execution of a name escapes it under the exclusive lock and
 * records the outcome; rendering then runs under a shared lock, so threads can render together. A
 * call to Execute closes the set to further parsing.
 */
#include "platform/template/template.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "platform/template/escape.h"
#include "platform/template/exec.h"
#include "platform/template/parse.h"

namespace tmpl {

// esc holds the addresses of trees and arena, so an Impl must stay where it was built. Set owns it
// through a unique_ptr, which lets a Set be moved without disturbing those addresses.
struct Set::Impl {
  std::pmr::monotonic_buffer_resource arena{64 * 1024};
  // The source must outlive the trees, and a deque keeps existing elements in place when it grows
  // at the end. A vector would move short strings, whose characters sit inside the string object.
  std::deque<std::string> sources;
  std::deque<std::string> names;
  std::deque<Value> consts;
  std::map<std::string, Func, std::less<>> funcs;
  std::map<std::string, internal::Tree*, std::less<>> trees;
  internal::EscapeState esc{&trees, {}, &arena};
  // Entry templates already escaped: empty optional for success, else the error.
  std::map<std::string, std::optional<errors::Error>, std::less<>> escaped;
  mutable std::shared_mutex mu;
  bool executed = false;
  // Written while only the shared lock is held, hence atomic. It is just a size hint, so relaxed
  // order is enough.
  std::atomic<size_t> lastSize{0};

  errors::Status parse(std::string name, std::string text) {
    std::unique_lock lock(mu);
    if (executed) return errors::Fail("template: " + name + ": cannot Parse after Execute");
    sources.push_back(std::move(text));
    names.push_back(std::move(name));
    internal::ParseEnv env{&arena, [this](Value v) -> const Value* {
                             consts.push_back(std::move(v));
                             return &consts.back();
                           },
                           &funcs};
    auto r = internal::ParseTemplate(env, names.back(), sources.back());
    if (!r) return errors::Fail(r.error());
    for (internal::Tree* t : *r) {
      auto it = trees.find(t->name);
      if (it != trees.end()) {
        // An empty definition does not replace a template that has content.
        if (t->emptyBody && !it->second->emptyBody) continue;
        it->second = t;
      } else {
        trees.emplace(std::string(t->name), t);
      }
    }
    return errors::Ok();
  }
};

Set::Set() : impl_(std::make_unique<Impl>()) {}
Set::~Set() = default;
Set::Set(Set&&) noexcept = default;
Set& Set::operator=(Set&&) noexcept = default;

Set& Set::Funcs(const std::map<std::string, Func>& funcs) {
  std::unique_lock lock(impl_->mu);
  for (const auto& [k, f] : funcs) impl_->funcs[k] = f;
  return *this;
}

namespace {

std::string errnoText(int e) {
  std::string why = std::strerror(e);
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
  return why;
}

// The whole file, or "open <path>: ..." / "read <path>: ..." with the system's reason. A
// directory opens but cannot be read ("read <path>: is a directory").
errors::Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::Fail(errors::Sprintf("open %s: %s", path, errnoText(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::string text;
  char buf[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt read before it delivers data; that calls for a retry, not an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail(errors::Sprintf("read %s: %s", path, errnoText(errno)));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

errors::Status Set::ParseFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return errors::Fail("template: no files named in call to ParseFiles");
  // The first failure ends the loop, while templates from the paths before it stay in the set.
  for (const std::string& path : paths) {
    auto text = readWholeFile(path);
    if (!text) return errors::Fail(text.error());
    std::string name = path;
    // Only the last path component counts, so a/page.html and b/page.html define the same name.
    if (size_t slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    if (auto st = impl_->parse(std::move(name), std::move(*text)); !st) return st;
  }
  return errors::Ok();
}

errors::Status Set::Parse(const std::string& name, std::string_view text) {
  return impl_->parse(name, std::string(text));
}

bool Set::Has(std::string_view name) const {
  std::shared_lock lock(impl_->mu);
  return impl_->trees.contains(name);
}

errors::Result<std::string> Set::Execute(std::string_view name, const Value& data) const {
  Impl& im = *impl_;
  {
    std::unique_lock lock(im.mu);
    im.executed = true;
    auto it = im.escaped.find(name);
    if (it == im.escaped.end()) {
      // A failure is cached like a success: later calls for the name return the same error without
      // escaping it again.
      std::optional<errors::Error> failure;
      if (!im.trees.contains(name)) {
        failure = errors::New(errors::Sprintf("template: no template \"%s\" associated with the set",
                                              std::string(name)));
      } else if (auto st = internal::EscapeTemplate(im.esc, name); !st) {
        failure = st.error();
      }
      it = im.escaped.emplace(std::string(name), failure).first;
    }
    if (it->second) return errors::Fail(*it->second);
  }
  std::shared_lock lock(im.mu);
  // The name must be present, since an absent one has returned its error above. Setting executed
  // keeps parse from swapping the tree between the two locks.
  const internal::Tree* t = im.trees.find(name)->second;
  std::string out;
  // Starts from the previous output's size to spare regrowth: after 40000 bytes it reserves 41024,
  // and 16384 when nothing has been rendered yet.
  out.reserve(std::max<size_t>(16 * 1024, im.lastSize.load(std::memory_order_relaxed) + 1024));
  if (auto st = internal::ExecuteTree(t, data, out); !st) return errors::Fail(st.error());
  im.lastSize.store(out.size(), std::memory_order_relaxed);
  return out;
}

}  // namespace tmpl
