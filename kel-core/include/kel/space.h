// How much of a file its live records use, and how much is dead: the words
// of records no live pathname reaches any more (deleted ones, earlier
// versions of a pathname stored again) and any bytes past the end of the
// data. Dead space is what a squeeze gives back.
#pragma once

#include <cstdint>

namespace kel {

struct SpaceUse {
  uint64_t file_bytes = 0;  // the file's length
  // The header, hash table, bin blocks, the records that entries of status
  // 1 (record) or 2 (alias) lead to, and the end marker.
  uint64_t live_bytes = 0;
  uint64_t dead_bytes = 0;  // file_bytes - live_bytes (0 when live_bytes is larger)
  uint64_t live_records = 0;  // distinct records the live entries lead to
};

}  // namespace kel
