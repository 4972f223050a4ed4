/*
 * Maps a file extension to a content type through a fixed table, and guesses a type from leading
 * bytes through an ordered list of signatures. DetectContentType cuts the input, finds the first
 * non-blank byte, and asks matches about the rows of signatures in turn; the first row that fits
 * gives the answer. Row order therefore decides between rows that could both fit, and the text row
 * has to stay last because it accepts whatever holds no binary control bytes. Both tables are
 * function-local statics, built once and then only read.
 */
#include "platform/http/sniff.h"

#include <cstdint>
#include <map>

namespace http {

std::string TypeByExtension(std::string_view ext) {
  // Keys are lower case and include the dot, and the lookup adds neither: ".CSS" is lowered and
  // found, while "css" finds nothing.
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      // common types of the system's mime.types
      {".txt", "text/plain; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/x-wav"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".epub", "application/epub+zip"},
      {".md", "text/markdown; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
  };
  std::string lower(ext);
  // Shifts ASCII capitals only, whatever the locale: 'C' is 67, and 67 + 32 is 99, 'c'.
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c += 32;
  auto it = types.find(lower);
  return it == types.end() ? std::string() : it->second;
}

namespace {
using u8 = unsigned char;

// The vertical tab, 0x0B, is not a blank here; the Text case of matches rejects it as binary.
bool isWS(u8 b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// A tag name has to end in one of these. Without the check "<A" would also claim text such as
// "<apple".
bool isTT(u8 b) { return b == ' ' || b == '>'; }

// One row of the signature list. The kind selects the test in matches and so which fields count;
// Mp4 and Text rows use neither pattern nor mask.
struct Sig {
  enum Kind { Html, Masked, Exact, Mp4, Text } kind;
  std::string_view pat;
  // Must be as long as pat, or the row never matches. 0xFF compares a byte whole and 0x00 ignores
  // it; pat needs 0x00 wherever the mask has it, since only the input is masked.
  std::string_view mask;
  // Lets a Masked row start at the first non-blank byte. Html rows do so without it, and Exact
  // rows start at byte 0.
  bool skipWS;
  const char* ct;
};

std::string_view sv(const char* s, size_t n) { return std::string_view(s, n); }
// Takes the length from the array size less the closing NUL, so patterns keep their embedded
// zeros. It works on literals only; for a pointer, sizeof would give the size of the pointer.
#define SV(lit) sv(lit, sizeof(lit) - 1)

// Stores the row count in count. The views point at string literals, so the table stays valid for
// the whole run. New rows go before the Text row.
const Sig* signatures(size_t& count) {
  static const Sig sigs[] = {
      {Sig::Html, SV("<!DOCTYPE HTML"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<HTML"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<HEAD"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<SCRIPT"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<IFRAME"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<H1"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<DIV"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<FONT"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<TABLE"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<A"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<STYLE"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<TITLE"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<B"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<BODY"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<BR"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<P"), {}, false, "text/html; charset=utf-8"},
      {Sig::Html, SV("<!--"), {}, false, "text/html; charset=utf-8"},
      {Sig::Masked, SV("<?xml"), SV("\xFF\xFF\xFF\xFF\xFF"), true, "text/xml; charset=utf-8"},
      {Sig::Exact, SV("%PDF-"), {}, false, "application/pdf"},
      {Sig::Exact, SV("%!PS-Adobe-"), {}, false, "application/postscript"},
      {Sig::Masked, SV("\xFE\xFF\x00\x00"), SV("\xFF\xFF\x00\x00"), false, "text/plain; charset=utf-16be"},
      {Sig::Masked, SV("\xFF\xFE\x00\x00"), SV("\xFF\xFF\x00\x00"), false, "text/plain; charset=utf-16le"},
      {Sig::Masked, SV("\xEF\xBB\xBF\x00"), SV("\xFF\xFF\xFF\x00"), false, "text/plain; charset=utf-8"},
      {Sig::Exact, SV("\x00\x00\x01\x00"), {}, false, "image/x-icon"},
      {Sig::Exact, SV("\x00\x00\x02\x00"), {}, false, "image/x-icon"},
      {Sig::Exact, SV("BM"), {}, false, "image/bmp"},
      {Sig::Exact, SV("GIF87a"), {}, false, "image/gif"},
      {Sig::Exact, SV("GIF89a"), {}, false, "image/gif"},
      {Sig::Masked, SV("RIFF\x00\x00\x00\x00WEBPVP"),
       SV("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"), false, "image/webp"},
      {Sig::Exact, SV("\x89PNG\x0D\x0A\x1A\x0A"), {}, false, "image/png"},
      {Sig::Exact, SV("\xFF\xD8\xFF"), {}, false, "image/jpeg"},
      {Sig::Masked, SV(".snd"), SV("\xFF\xFF\xFF\xFF"), false, "audio/basic"},
      {Sig::Masked, SV("FORM\x00\x00\x00\x00" "AIFF"), SV("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"),
       false, "audio/aiff"},
      {Sig::Masked, SV("ID3"), SV("\xFF\xFF\xFF"), false, "audio/mpeg"},
      {Sig::Masked, SV("OggS\x00"), SV("\xFF\xFF\xFF\xFF\xFF"), false, "application/ogg"},
      {Sig::Masked, SV("MThd\x00\x00\x00\x06"), SV("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), false, "audio/midi"},
      {Sig::Masked, SV("RIFF\x00\x00\x00\x00" "AVI "), SV("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"),
       false, "video/avi"},
      {Sig::Masked, SV("RIFF\x00\x00\x00\x00WAVE"), SV("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"),
       false, "audio/wave"},
      {Sig::Mp4, {}, {}, false, "video/mp4"},
      {Sig::Exact, SV("\x1A\x45\xDF\xA3"), {}, false, "video/webm"},
      {Sig::Masked,
       SV("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"),
       SV("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
          "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"),
       false, "application/vnd.ms-fontobject"},
      {Sig::Exact, SV("\x00\x01\x00\x00"), {}, false, "font/ttf"},
      {Sig::Exact, SV("OTTO"), {}, false, "font/otf"},
      {Sig::Exact, SV("ttcf"), {}, false, "font/collection"},
      {Sig::Exact, SV("wOFF"), {}, false, "font/woff"},
      {Sig::Exact, SV("wOF2"), {}, false, "font/woff2"},
      {Sig::Exact, SV("\x1F\x8B\x08"), {}, false, "application/x-gzip"},
      {Sig::Exact, SV("PK\x03\x04"), {}, false, "application/zip"},
      {Sig::Exact, SV("Rar!\x1A\x07\x00"), {}, false, "application/x-rar-compressed"},
      {Sig::Exact, SV("Rar!\x1A\x07\x01\x00"), {}, false, "application/x-rar-compressed"},
      {Sig::Exact, SV("\x00\x61\x73\x6D"), {}, false, "application/wasm"},
      {Sig::Text, {}, {}, false, "text/plain; charset=utf-8"},
  };
  count = sizeof(sigs) / sizeof(sigs[0]);
  return sigs;
}

// Tests one row. firstNonWS must not exceed data.size(), or substr throws; for blank or empty
// input it equals the size, which leaves an empty view.
bool matches(const Sig& s, std::string_view data, size_t firstNonWS) {
  switch (s.kind) {
    case Sig::Html: {
      auto d = data.substr(firstNonWS);
      // Needs one byte beyond the pattern, because the byte that ends the tag name is read below.
      // "<html" alone has 5 bytes where 6 are needed, and fails.
      if (d.size() < s.pat.size() + 1) return false;
      for (size_t i = 0; i < s.pat.size(); ++i) {
        u8 b = s.pat[i], db = d[i];
        // Clears bit 0x20 to fold the input to upper case, but only where the pattern has a
        // letter: 'h' 0x68 becomes 'H' 0x48. Folding everywhere would turn the blank in "<!DOCTYPE
        // HTML" into 0x00.
        if (b >= 'A' && b <= 'Z') db &= 0xDF;
        if (b != db) return false;
      }
      return isTT(d[s.pat.size()]);
    }
    case Sig::Masked: {
      auto d = s.skipWS ? data.substr(firstNonWS) : data;
      if (s.pat.size() != s.mask.size() || d.size() < s.pat.size()) return false;
      // In the "RIFF" rows the mask zeroes bytes 4 to 7, so whatever the input holds there equals
      // the zeros in the pattern.
      for (size_t i = 0; i < s.pat.size(); ++i)
        if ((static_cast<u8>(d[i]) & static_cast<u8>(s.mask[i])) != static_cast<u8>(s.pat[i])) return false;
      return true;
    }
    case Sig::Exact:
      // substr shortens to what is there, so input shorter than the pattern compares unequal.
      return data.substr(0, s.pat.size()) == s.pat;
    case Sig::Mp4: {
      // Twelve bytes cover the box size (0-3), "ftyp" (4-7) and the first brand (8-11).
      if (data.size() < 12) return false;
      uint32_t boxSize = (static_cast<uint32_t>(static_cast<u8>(data[0])) << 24) |
                         (static_cast<uint32_t>(static_cast<u8>(data[1])) << 16) |
                         (static_cast<uint32_t>(static_cast<u8>(data[2])) << 8) | static_cast<u8>(data[3]);
      // The whole box has to lie within the sample, which keeps the brand reads below in range. A
      // size of 0 gets past this line but leaves the loop nothing to look at.
      if (data.size() < boxSize || boxSize % 4 != 0) return false;
      if (data.substr(4, 4) != "ftyp") return false;
      // Brands are four bytes each and only the first three are compared. A box of 24 bytes has
      // them at 8, 16 and 20; offset 12 holds the minor version and is skipped.
      for (size_t st = 8; st < boxSize; st += 4) {
        if (st == 12) continue;
        if (data.substr(st, 3) == "mp4") return true;
      }
      return false;
    }
    case Sig::Text: {
      // Tab, LF, FF, CR and ESC (0x1B) pass, and so does each byte from 0x20 up, so UTF-8 is
      // accepted without being validated. An empty or blank sample has nothing to reject and
      // counts as text.
      for (u8 b : data.substr(firstNonWS)) {
        if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return false;
      }
      return true;
    }
  }
  return false;
}
}  // namespace

std::string DetectContentType(std::string_view data) {
  // Cut first, so that the blank skip and every signature see the same sample: a NUL at offset 600
  // changes nothing.
  if (data.size() > 512) data = data.substr(0, 512);
  size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWS(data[firstNonWS])) ++firstNonWS;
  size_t n;
  const Sig* sigs = signatures(n);
  for (size_t i = 0; i < n; ++i)
    if (matches(sigs[i], data, firstNonWS)) return sigs[i].ct;
  return "application/octet-stream";
}

}  // namespace http
