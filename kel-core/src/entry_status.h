// Delete, undelete and alias removal: they change the status word of one
// bin entry and nothing else of the record. The entry is found as a lookup
// finds it (hash, then text after full upper-casing), never by hash alone.
#pragma once

#include <string_view>

#include "native_file.h"
#include "result.h"

namespace kel {

// Marks the entry a lookup of the pathname finds deleted (11) and counts it
// in header word 10; "Record not found" when there is none.
Status delete_record(NativeFile& file, std::string_view pathname);

// Marks the first deleted entry (11) of the pathname live again (1).
// "Bin not found" / "Deleted record not found". The header is unchanged.
Status undelete_record(NativeFile& file, std::string_view pathname);

// Marks the first alias entry (2) of the pathname removed (13) and
// counts it in header word 11. "Alias not found" / "Alias not found in bin".
Status alias_remove(NativeFile& file, std::string_view alias_pathname);

}  // namespace kel
