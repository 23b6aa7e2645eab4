// Text records (record type 300): one UTF-8 string under a pathname.
//
// Layout after the RecordInfo: an internal header of 6 int32 units (3 words;
// unit 0 is the text's byte length N as an unsigned 32-bit value, the rest
// 0), then the text bytes packed eight to a word (values1, ceil(N / 4)
// units), then the end marker. number_values and logical_number_values are N.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "format/record.h"
#include "native_file.h"
#include "result.h"

namespace kel {

// Stores `text` under `pathname` (validated first; nothing is written for
// an invalid one). The text may be empty and of any length.
Status write_text(NativeFile& file, std::string_view pathname, std::string_view text);

// The text of the record the pathname leads to, whatever its type: the
// values1 area decoded as UTF-8 (U+FFFD for invalid sequences) with every
// trailing U+0000 removed. nullopt when the pathname is not found.
Result<std::optional<std::string>> read_text(NativeFile& file, std::string_view pathname);

// read_text of the record whose info block the caller has already read
// (`pathname` is the name it was found under).
Result<std::optional<std::string>> decode_text(NativeFile& file, const RecordInfo& info, std::string_view pathname);

}  // namespace kel
