// Text records (type 300): the text's bytes in values1, its length in
// internal header unit 0.
#pragma once

#include <string>
#include <string_view>

#include "format/record_image.h"
#include "format/record_info.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// The text is viewed, not copied: it must outlive the image.
Result<RecordImage> encode_text(std::string_view text);

// The text of any record: the values1 area as a stored text (UTF-8 with
// U+FFFD for invalid sequences, trailing U+0000 removed); empty when the
// record has no values1 area.
Result<std::string> decode_text(OsFile& os, const RecordInfo& info);

}  // namespace kel
