// Bin entry operations: delete, undelete and aliases. They change a bin
// entry's status word or add an entry that shares another entry's record;
// the record's words never change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kel/records.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

// Marks the entry a lookup finds (status 11) and counts it. "Record not
// found" when there is none.
Status delete_record(NativeFile& file, std::string_view pathname);
// Marks the first deleted entry of the pathname as a record again. "Bin not
// found" when its slot holds a value below 1, "Deleted record not found"
// when no entry qualifies; a slot or link naming no bin otherwise fails as
// a lookup does.
Status undelete_record(NativeFile& file, std::string_view pathname);
// Undeletes every record of the series `series_pathname` names: each
// deleted entry whose parts A, B, C, E and F equal the series' (full
// upper-case forms; any D part) and whose pathname no live entry holds, one
// entry per pathname, chosen as undelete_record chooses it. Returns the
// pathnames brought back, in bin-walk order (none when nothing qualifies).
// "Not a series pathname" when `series_pathname` has not six parts.
Result<std::vector<std::string>> undelete_series(NativeFile& file, std::string_view series_pathname);
// An entry of status 2 for `alias_pathname` naming the primary's record,
// placed and committed like a record's entry. "Primary record not found".
Status alias_add(NativeFile& file, std::string_view primary_pathname, std::string_view alias_pathname);
// Marks the first alias entry of the pathname as removed (status 13) and
// counts it. "Alias not found" when its slot holds a value below 1, "Alias
// not found in bin" when no entry qualifies; damage fails as for undelete.
Status alias_remove(NativeFile& file, std::string_view alias_pathname);
// Every entry of status 2, in bin-walk order.
Result<AliasList> alias_list(NativeFile& file);

}  // namespace kel
