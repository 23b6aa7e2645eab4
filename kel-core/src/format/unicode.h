// Unicode services: UTF-8 decoding with U+FFFD replacement, the full
// default upper-case mapping and the White_Space property, from tables
// generated out of one version of the Unicode Character Database.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// Decodes bytes as UTF-8, replacing every maximal invalid subsequence with
// U+FFFD; returns valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

// Full default (locale-independent) upper-case mapping of valid UTF-8, with
// one-to-many mappings (ß -> SS).
std::string to_upper_full(std::string_view utf8);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space characters from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view utf8);

// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

// A text as the file stores it (pathnames, text areas): decoded as UTF-8
// with U+FFFD for invalid sequences, every trailing U+0000 removed.
std::string decode_stored_text(std::string_view bytes);

// Removes every trailing U+0000.
std::string_view trim_trailing_nuls(std::string_view text);

// The version of the Unicode Character Database the tables come from.
std::string_view unicode_version();

}  // namespace kel
