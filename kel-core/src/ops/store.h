// Storing records: the path every writer stores through. A writer
// validates its pathname, then its own inputs (its encoder), and hands the
// RecordImage here; one record or a run of them (the blocks of a long
// series) is planned in memory and written in few writes.
//
// Contract: the file ends up word for word as if each record had been
// stored by store_image (ops/record_store.h), one after another, in the
// given order (all with the same store time), and each record becomes
// reachable only after the header claims it, exactly as in a single store. What changes is the
// number of writes: one gather write for all records and new bin blocks,
// the header once, then the entries and the links in few large writes.
//
// Failures keep the meaning of one store after another: a record that
// cannot be stored (its area sizes, a damaged header or chain) is
// reported after every record before it has been stored. A failing device
// (a system call that fails, a write that writes nothing) ends the call
// with its error at once, wherever it happens; nothing is tried again. A
// write that fails before the header is written leaves the file, and the
// handle's header, as they were: only free space beyond the end of data
// was written (and, when a bin block was to be added, the used-up block's
// link word, which nothing follows until the header claims the block).
// A failure after the header write leaves the records of the batch
// claimed but perhaps unreachable, as a single store stopped there does.
// A record the batch cannot represent (see store.cc) is stored on
// its own by store_image, and the run goes on after it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/bin_chain.h"
#include "format/entry_plan.h"
#include "format/hash.h"
#include "format/header.h"
#include "format/record_image.h"
#include "kel/result.h"
#include "ops/native_file.h"
#include "ops/record_store.h"

namespace kel {

struct PendingRecord {
  std::string pathname;  // already validated
  RecordImage image;
};

// The hash table and the bins a run of stores planned into, as it left them
// on disk, kept by the handle for its next run (NativeFile::run_image). It
// is used only while the handle's header, read under the write lock, still
// equals `tag`: no other writer has changed the file since (every writer
// that adds or changes an entry writes a different header). The one change
// it cannot see, an undelete through another handle, rewrites a status
// word only; runs never write a status word of an entry they did not plan,
// so such a change is never undone.
struct RunBin {
  Words words;           // the whole bin; its last word as planned
  int64_t last_on_disk;  // the last word as the file holds it
};

struct RunImage {
  FileHeader tag;
  Words table;                 // the hash table; only words marked known hold the file's value
  std::vector<uint8_t> known;
  std::unordered_map<int64_t, RunBin> bins;
  BinImage index;  // the bins above by address, for plan_entry
  size_t words = 0;
};

// Buffers that a writer storing run after run (write_ts_multi) lends to
// store_records, so that planning and writing a run allocate nothing per
// record once they have grown to size. Their contents mean nothing
// between calls.
struct StoreScratch {
  struct Item {  // a planned record (index into places) or a new bin block
    bool block = false;
    size_t index = 0;
  };
  struct EntrySpan {  // words [from, to) of the old-area bin at `bin`
    int64_t bin = 0;
    int64_t from = 0;
    int64_t to = 0;
  };
  std::vector<RecordPlace> places;  // the first `planned` of a run are in use
  EntryPlan plan;
  std::vector<const RecordImage*> images;
  std::vector<Item> items;
  std::vector<int64_t> dirty_slots;   // slot indexes, in planning order
  std::vector<EntrySpan> entry_words;  // in planning order
  std::vector<int64_t> fresh;          // old-area bins taken fresh
  std::vector<std::pair<int64_t, int64_t>> old_links;  // last words of old-area bins, in planning order
  std::vector<int64_t> dirty_bins;
  std::vector<WritePart> parts;
  Words run;
};

// Stores `records` in order under the write lock the caller holds.
Status store_records(NativeFile& file, std::span<const PendingRecord> records);
// The same with the caller's buffers.
Status store_records(NativeFile& file, std::span<const PendingRecord> records, StoreScratch& scratch);

// Stores one record (pathname already validated) the same way: with the
// handle's RunImage it reads neither its slot nor its bins, and it leaves
// the image for the next store.
Status store_record(NativeFile& file, std::string_view pathname, const RecordImage& image);

// The whole writer: validate_pathname, then `encode()` (a
// Result<RecordImage>), then store_record.
template <typename Encode>
Status write_record(NativeFile& file, std::string_view pathname, Encode&& encode) {
  KEL_TRY(validate_pathname(pathname));
  KEL_ASSIGN(RecordImage image, encode());
  return store_record(file, pathname, image);
}

}  // namespace kel
