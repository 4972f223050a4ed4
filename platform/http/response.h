// The response a handler builds: status, header fields and a body made of
// memory pieces and file segments. The server writes it once the handler returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/header.h"

namespace http {

// An open file descriptor, closed when the last reference goes.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct BodyPiece {
  std::string owned;                   // bytes owned by the piece, or
  std::shared_ptr<const void> keep;    // an owner keeping `view` alive
  std::string_view view;               // bytes not owned (see keep)
  std::shared_ptr<const OpenFile> file;  // or a segment of a file
  int64_t offset = 0;
  int64_t length = 0;

  bool isFile() const { return file != nullptr; }
  std::string_view bytes() const { return keep ? view : std::string_view(owned); }
  int64_t size() const { return file ? length : static_cast<int64_t>(bytes().size()); }
};

class ResponseWriter {
 public:
  Header& header() { return header_; }
  const Header& header() const { return header_; }

  // Sets the status; only the first call counts. Write implies 200.
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  void Write(std::string&& bytes);
  void Write(const char* bytes) { Write(std::string_view(bytes)); }
  // Appends bytes owned by `owner` without copying them.
  void WriteShared(std::shared_ptr<const void> owner, std::string_view bytes);
  // Appends `length` bytes of `file` from `offset`.
  void WriteFile(std::shared_ptr<const OpenFile> file, int64_t offset, int64_t length);

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteHeader() const { return status_ != 0; }
  int64_t bodySize() const;
  const std::vector<BodyPiece>& pieces() const { return pieces_; }
  // The whole body as text (file segments are read). For tests and small bodies.
  std::string BodyString() const;

 private:
  Header header_;
  int status_ = 0;
  std::vector<BodyPiece> pieces_;
};

// The standard reason phrase of a status ("Not Found"), or "" when unknown.
std::string_view StatusText(int status);

// Plain-text error reply (Go's http.Error): Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", no Content-Length, body msg + "\n".
void Error(ResponseWriter& w, std::string_view msg, int status);

struct Request;
// Go's http.Redirect: Location (made absolute from a relative url, cleaned),
// an HTML body for GET (and HEAD, whose body the server drops).
void Redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);
// Sets Location to newPath (relative, the query kept) with status 301.
void LocalRedirect(ResponseWriter& w, const Request& r, std::string_view newPath);

}  // namespace http
