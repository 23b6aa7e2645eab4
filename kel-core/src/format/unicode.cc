// ICU does the Unicode work; this file only adapts it to UTF-8 strings and
// adds ASCII fast paths, since pathnames are nearly always ASCII.
#include "format/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace kel {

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
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);  // advances past a maximal subpart
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string to_upper_full(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string out(utf8);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t u16_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &u16_len, utf8.data(), static_cast<int32_t>(utf8.size()), 0xFFFD,
                       nullptr, &err);
  err = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<size_t>(u16_len) + 1);
  u_strFromUTF8WithSub(src.data(), u16_len + 1, nullptr, utf8.data(), static_cast<int32_t>(utf8.size()),
                       0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(utf8);
  // Upper-casing can grow a string up to three times.
  std::vector<UChar> upper(static_cast<size_t>(u16_len) * 3 + 1);
  err = U_ZERO_ERROR;
  int32_t up_len = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), src.data(), u16_len, "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    upper.resize(static_cast<size_t>(up_len) + 1);
    err = U_ZERO_ERROR;
    up_len = u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), src.data(), u16_len, "", &err);
  }
  if (U_FAILURE(err)) return std::string(utf8);
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_len, upper.data(), up_len, &err);
  std::string out(static_cast<size_t>(out_len), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, upper.data(), up_len, &err);
  return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t begin = 0;
  const int32_t length = static_cast<int32_t>(utf8.size());
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, next, length, c);
    if (!is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV_OR_FFFD(s, begin, prev, c);
    if (!is_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::string_view trim_trailing_nuls(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\0') --end;
  return text.substr(0, end);
}

}  // namespace kel
