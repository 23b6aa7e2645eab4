// Compares the core's Unicode functions with ICU: every code point's full
// upper-case mapping and White_Space property, then random byte strings
// (valid, ill-formed and white-space heavy) through decoding, upper-casing
// and trimming. Prints "mismatches: N" and exits 1 when N > 0.
// Built and run by tests/test_unicode_tables.py.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/unicode.h"

namespace {

// Reference decoder: U8_NEXT_OR_FFFD yields U+FFFD for each ill-formed sequence, so c is always a
// valid code point and its UTF-8 form of up to four bytes fits buf.
std::string icu_lossy(std::string_view bytes) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string icu_upper(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t u16_len = 0;
  // Preflight: a call without a destination only measures the UTF-16 length and leaves an overflow
  // error, hence err is reset; the 0xFFFD substitute lets ill-formed bytes convert instead of
  // failing.
  u_strFromUTF8WithSub(nullptr, 0, &u16_len, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr,
                       &err);
  err = U_ZERO_ERROR;
  // One extra unit leaves room for the terminating NUL.
  std::vector<UChar> src(static_cast<size_t>(u16_len) + 1);
  u_strFromUTF8WithSub(src.data(), u16_len + 1, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &err);
  // Full upper-casing can lengthen text, such as one unit for sharp s becoming two for "SS", so
  // the buffer allows three units per source unit plus four; the empty locale picks root rules
  // with no language-specific mappings.
  std::vector<UChar> upper(static_cast<size_t>(u16_len) * 3 + 4);
  err = U_ZERO_ERROR;
  int32_t up_len = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), src.data(), u16_len, "", &err);
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  // Same measure-then-convert pattern for the UTF-8 output.
  u_strToUTF8(nullptr, 0, &out_len, upper.data(), up_len, &err);
  std::string out(static_cast<size_t>(out_len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, upper.data(), up_len, &err);
  return out;
}

bool icu_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Strips leading, then trailing, white space; ill-formed bytes decode to U+FFFD, which is not
// white space, so they stop the trim, and an all-space string comes out empty.
std::string_view icu_trim(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t begin = 0;
  const int32_t length = static_cast<int32_t>(utf8.size());
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, next, length, c);
    if (!icu_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Steps prev back one code point, never below begin.
    U8_PREV_OR_FFFD(s, begin, prev, c);
    if (!icu_space(c)) break;
    end = prev;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

// Called only with scalar values, as the caller skips surrogates.
std::string utf8_of(UChar32 c) {
  uint8_t buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

long mismatches = 0;
// Every mismatch is counted, but only the first 20 are printed as hex bytes.
void report(const char* what, const std::string& input) {
  if (++mismatches > 20) return;
  std::printf("%s differs for", what);
  for (unsigned char b : input) std::printf(" %02X", b);
  std::printf("\n");
}

}  // namespace

int main() {
  // Code points the tables' Unicode version assigns; a newer ICU may know more.
  UVersionInfo table_version{};
  // Parses the tables' version into ICU's four-byte form so it can be compared with u_charAge.
  u_versionFromString(table_version, std::string(kel::unicode_version()).c_str());
  UVersionInfo icu_unicode{};
  u_getUnicodeVersion(icu_unicode);
  char icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu_unicode, icu_text);
  std::printf("tables: Unicode %s; ICU %s: Unicode %s\n", std::string(kel::unicode_version()).c_str(),
              U_ICU_VERSION, icu_text);
  long compared = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form and are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    UVersionInfo age;
    u_charAge(c, age);
    // The four version bytes compare in order, so a code point of age 15.1 against tables at 15.0
    // is skipped; unassigned code points report age 0 and are still compared.
    if (std::memcmp(age, table_version, sizeof age) > 0) continue;
    ++compared;
    const std::string s = utf8_of(c);
    if (kel::to_upper_full(s) != icu_upper(s)) report("upper case", s);
    if (kel::is_white_space(static_cast<char32_t>(c)) != icu_space(c)) report("White_Space", s);
  }
  std::printf("code points compared: %ld\n", compared);

  // Random strings from pieces that exercise every decoding branch.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", "\t", "\x85", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x8A", "\xE3\x80\x80",
      "\xC3\x9F", "\xEF\xAC\x80", "\xCE\x90", "\xF0\x9F\x98\x80", "\xF0\x90\x90\xA8", "\xED\xA0\x80",
      "\xED\x9F\xBF", "\xE0\x80", "\xE0\xA0", "\xF0\x80\x80", "\xF4\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      "\xC0\xAF", "\xC1", "\xF5", "\xFF", "\x80", "\xBF", "\xE2\x80", "\xF0\x9F\x98", "\xC2", "\0"};
  // A fixed seed makes every run test the same strings, so a mismatch repeats.
  std::mt19937_64 rng(20261214);
  long strings = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    // Each string has 0 to 7 parts, about a quarter of them single random bytes.
    const size_t n = rng() % 8;
    for (size_t k = 0; k < n; ++k) {
      if (rng() % 4 == 0) {
        s.push_back(static_cast<char>(rng() & 0xFF));
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    ++strings;
    if (kel::utf8_lossy(s) != icu_lossy(s)) report("decoding", s);
    if (kel::to_upper_full(s) != icu_upper(s)) report("upper case of bytes", s);
    // Trimming is checked both on ICU-decoded text and on the raw bytes.
    const std::string valid = icu_lossy(s);
    if (kel::trim_white_space(valid) != icu_trim(valid)) report("trimming", valid);
    if (kel::trim_white_space(s) != icu_trim(s)) report("trimming bytes", s);
  }
  std::printf("random strings compared: %ld\nmismatches: %ld\n", strings, mismatches);
  // The exit status fails the calling test whenever any mismatch was counted.
  return mismatches == 0 ? 0 : 1;
}
