// Reading many records of a file at once, in address order through large
// windows, instead of a few reads per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "format/record_info.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

// The records that a set of windows holds.
class RecordWindows {
 public:
  // The words of the record at `address`, from its info block on, as far
  // as its allocated length, its bound and its window reach (at least its
  // whole info block); empty when no window holds its info block whole or
  // the block has no info flag.
  std::span<const int64_t> record(int64_t address) const;

  // The info block of the record at `address` (see record()), with the
  // record's words as its window, reusing `info`'s memory; false when no
  // window holds it.
  bool info(int64_t address, RecordInfo& info) const;

 private:
  friend Result<RecordWindows> read_record_windows(OsFile&, std::span<const int64_t>, std::span<const int64_t>,
                                                   size_t);
  std::vector<std::unique_ptr<int64_t[]>> buffers_;
  // By address, ascending (the addresses come sorted).
  std::vector<std::pair<int64_t, std::span<const int64_t>>> records_;
};

// Reads the records whose info blocks lie at `addresses` (sorted, unique)
// through windows of up to `window_bytes` that cover runs of them. `ends`
// gives for each address a word that the record does not pass (the next
// record's address, or end of data): windows read no further for it. An
// address the result does not hold (a window that ends inside its info
// block, an address outside [100, end), no info flag ...) is for the caller
// to read with read_record_info, which gives the same answer or error as
// for a single record. A failed read is returned.
Result<RecordWindows> read_record_windows(OsFile& os, std::span<const int64_t> addresses,
                                          std::span<const int64_t> ends, size_t window_bytes);

}  // namespace kel
