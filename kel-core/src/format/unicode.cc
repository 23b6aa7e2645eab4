// The Unicode work pathnames and stored texts need, from tables generated
// out of the Unicode Character Database (unicode_tables.inc, made by
// tools/gen_unicode_tables.py): UTF-8 decoding, the full default upper-case
// mapping and White_Space. ASCII takes fast paths, since pathnames are
// nearly always ASCII.
//
// Invariants: decoding follows the Unicode standard's well-formed byte
// sequences and replaces each maximal subpart of an ill-formed sequence with
// one U+FFFD, so every function here returns valid UTF-8 and agrees with
// ICU's U8_NEXT_OR_FFFD (tests/test_unicode_tables.py checks every code
// point and random bytes against ICU).
#include "format/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kel {
namespace {

struct UpperPair {
  char32_t code;
  char32_t upper;
};
struct SpecialUpper {
  char32_t code;
  uint8_t length;
  char32_t upper[3];
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "format/unicode_tables.inc"

constexpr char32_t kReplacement = 0xFFFD;

// The byte range a second byte may take after lead byte `lead` (the first
// trail byte is the one the lead restricts; the others are 80..BF).
bool second_byte_ok(uint8_t lead, uint8_t b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

// Decodes the code point at s[i], advancing i past it or past the maximal
// subpart of an ill-formed sequence (then the result is U+FFFD).
char32_t next_code_point(const uint8_t* s, size_t& i, size_t length) {
  const uint8_t lead = s[i++];
  if (lead < 0x80) return lead;
  size_t trail;
  char32_t c;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    c = lead & 0x07;
  } else {
    return kReplacement;  // a trail byte, C0, C1 or F5..FF
  }
  for (size_t k = 0; k < trail; ++k) {
    if (i >= length) return kReplacement;
    const uint8_t b = s[i];
    const bool ok = k == 0 ? second_byte_ok(lead, b) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return kReplacement;  // b starts the next sequence
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string decode_stored_text(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  text.resize(trim_trailing_nuls(text).size());
  return text;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const uint8_t* s = bytes_of(bytes);
  size_t i = 0;
  while (i < bytes.size()) append_utf8(out, next_code_point(s, i, bytes.size()));
  return out;
}

std::string to_upper_full(std::string_view utf8) {
  std::string out;
  if (is_ascii(utf8)) {
    out.assign(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  out.reserve(utf8.size() + 8);
  const uint8_t* s = bytes_of(utf8);
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t c = next_code_point(s, i, utf8.size());
    const auto* special = std::lower_bound(std::begin(kSpecialUpper), std::end(kSpecialUpper), c,
                                           [](const SpecialUpper& e, char32_t v) { return e.code < v; });
    if (special != std::end(kSpecialUpper) && special->code == c) {
      for (uint8_t k = 0; k < special->length; ++k) append_utf8(out, special->upper[k]);
      continue;
    }
    const auto* simple = std::lower_bound(std::begin(kSimpleUpper), std::end(kSimpleUpper), c,
                                          [](const UpperPair& e, char32_t v) { return e.code < v; });
    append_utf8(out, simple != std::end(kSimpleUpper) && simple->code == c ? simple->upper : c);
  }
  return out;
}

bool is_white_space(char32_t c) {
  for (const CodeRange& r : kWhiteSpace) {
    if (c < r.first) return false;  // sorted
    if (c <= r.last) return true;
  }
  return false;
}

std::string_view trim_white_space(std::string_view utf8) {
  const uint8_t* s = bytes_of(utf8);
  const size_t length = utf8.size();
  size_t begin = 0;
  while (begin < length) {
    size_t next = begin;
    if (!is_white_space(next_code_point(s, next, length))) break;
    begin = next;
  }
  size_t end = length;
  while (end > begin) {
    // The last code point starts at most three bytes back, at a byte that is
    // not a trail byte, and decodes to exactly `end`; anything else is
    // ill-formed, which is not White_Space.
    size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && (s[lead] & 0xC0) == 0x80) --lead;
    size_t next = lead;
    const char32_t c = next_code_point(s, next, end);
    if (next != end || !is_white_space(c)) break;
    end = lead;
  }
  return utf8.substr(begin, end - begin);
}

std::string_view trim_trailing_nuls(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  return text.substr(0, end);
}

std::string_view unicode_version() { return KEL_UNICODE_VERSION; }

}  // namespace kel
