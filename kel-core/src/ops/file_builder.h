// A new file built in memory: the rebuild of a squeeze.
//
// The file's hash table and all its bin blocks stay in memory while records
// are added; the records themselves are written out as they come, one after
// another, in large sequential writes. Entries go where the store would put
// them (format/entry_plan.h), so the finished file holds, word for word,
// what storing the same records one by one gives (store times aside).
//
// Only for a file nobody else uses until it is finished: nothing is made
// reachable in a crash-safe order, and the file is whole only after
// finish() succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "format/bin_chain.h"
#include "format/header.h"
#include "format/record_image.h"
#include "kel/result.h"
#include "ops/native_file.h"

namespace kel {

class FileBuilder {
 public:
  // Starts from `file`, a file create_file has just made: reads its hash
  // table and its bin block. Fails on a read error, or when the file's
  // layout is not that of a new file.
  static Result<std::unique_ptr<FileBuilder>> start(NativeFile& file);

  // Adds the record `image` under `pathname` (already validated), stored
  // now. Fails as store_record would for this record (check_area_sizes,
  // "Pathname too long for bin (...)"), writing nothing for it, or with the
  // error of a write of earlier records.
  Status add(std::string_view pathname, const RecordImage& image);

  // Writes what is still in memory (the last records, the bin blocks, the
  // hash table, the header) and forces the file to the device. The first
  // failing call ends it.
  Status finish();

  // Writes what is in memory, as finish() does, without forcing it to the
  // device: after a record that could not be carried, the file then holds
  // every record added before it. Does nothing once a write has failed (a
  // failed call is not made again).
  Status write_out();

  FileBuilder(const FileBuilder&) = delete;
  FileBuilder& operator=(const FileBuilder&) = delete;

 private:
  struct Block {
    int64_t address = 0;
    Words words;
  };

  explicit FileBuilder(NativeFile& file) : file_(file), cur_(file.header) {}
  int64_t* bin(int64_t address);
  Status flush();
  // Remembers a failed write.
  Status noted(Status status);

  NativeFile& file_;
  FileHeader cur_;
  Words table_;
  std::vector<std::unique_ptr<Block>> blocks_;
  BinImage index_;
  int64_t unwritten_from_ = 0;
  // Record words not yet written; they belong at byte `stream_at_`.
  std::vector<unsigned char> stream_;
  int64_t stream_at_ = 0;
  bool ends_with_record_ = false;
  bool write_failed_ = false;
};

}  // namespace kel
