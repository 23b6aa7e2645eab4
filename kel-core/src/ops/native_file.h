// NativeFile: the state behind a kel::File. It owns the OS file, remembers
// the path it was opened with (the squeeze derives its side files from it)
// and holds the in-memory copy of the header, which is the authority for
// every operation: operations read header values from here and change them
// only through commit_header, so the copy never runs ahead of the file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "format/chain_cache.h"
#include "format/header.h"
#include "format/path_index.h"
#include "kel/result.h"
#include "os/os_file.h"

namespace kel {

struct RunImage;
struct SeriesRunBuffers;

struct NativeFile {
  FileHeader header;
  std::string path;
  OsFile os;
  // The hash table and bins as this handle's last run of stores left them
  // (ops/store.h); null when there is none.
  std::shared_ptr<RunImage> run_image;
  // Images of slot chains for readers' lookups (ops/lookups.h); dropped
  // whenever the handle writes or its file is replaced.
  ChainCache chains;
  // The index of every entry by pathname hash (format/path_index.h), for a
  // file of long chains; null until lookups or stores have walked enough
  // chains to pay for it (ops/lookups.h says when it is built and
  // trusted). Dropped when the file is reopened.
  std::unique_ptr<PathIndex> index;
  // Chains walked without the index since it was last built (or the
  // handle opened): what decides when building it pays.
  uint64_t walks_without_index = 0;
  // Scratch space that a reading call may borrow for reads serving several
  // records at once (a handle keeps at most 1 MiB of it); it means nothing
  // between calls and is kept only so that the next call neither allocates
  // nor clears it.
  Words scratch;
  // The buffers write_ts_multi refills call after call (ops/series_blocks.h):
  // null until the first call; they mean nothing between calls.
  std::shared_ptr<SeriesRunBuffers> series_buffers;

  // The last header this handle wrote itself: what follows it in the file
  // (the word at end of data, the bins ahead) is as this handle's own store
  // left it, so a writer that finds it unchanged under the lock need not
  // read those words again (lock_for_write). Cleared when the file is
  // reopened.
  std::optional<FileHeader> own_header;

  // Writes `next` as the 100 header words at word 0 and, once that write
  // succeeded, takes it as the in-memory header.
  Status commit_header(const FileHeader& next) {
    KEL_TRY(write_header(os, next));
    header = next;
    own_header = next;
    return ok_status();
  }
};

// Sharing a file between handles. Every operation that writes holds the
// file's exclusive lock (OsFile::lock_exclusive) for its whole duration,
// taken through lock_for_write; readers take no lock. Under the lock, and
// before a reader trusts a miss, the handle catches up with what other
// handles did (catch_up): a file replaced under its path by a squeeze is
// reopened, and a header that differs from the copy in memory is taken, so
// that a new record lands after every other handle's records and a reader
// sees the bins they added.

// Brings the handle up to date: reopens the path when the open file has
// been replaced (unlinked), then reads the 100 header words and takes them
// when they differ. True when anything changed. A failure leaves the handle
// as it was.
Result<bool> catch_up(NativeFile& file);

// The lock of one writing operation; released when it goes out of scope.
class WriteLock {
 public:
  explicit WriteLock(NativeFile* file) : file_(file) {}
  WriteLock(WriteLock&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  WriteLock& operator=(WriteLock&&) = delete;
  ~WriteLock() {
    if (file_ != nullptr && file_->os.is_open()) file_->os.unlock();
  }

 private:
  NativeFile* file_;
};

// Takes the exclusive lock on the file at the handle's path (reopening it
// first when a squeeze replaced it), catches up under the lock and judges
// the header it took (format/header_rules.h), unless it is the one this
// handle wrote last: a damaged header fails with "KEL header damaged: ..."
// before the caller writes anything. A file that is no longer the one at
// its path (removed, or another file moved there by anything but a
// squeeze) fails with "KEL file P was removed or renamed since it was
// opened; ..." or "KEL file P was replaced by another file since it was
// opened; ...", and one cut short under its own header with "KEL file P
// is shorter than its header says: ...", all before anything is written.
// Costs a lock, one header read, one stat of the path and an unlock per
// operation, and two small reads after another handle wrote.
Result<WriteLock> lock_for_write(NativeFile& file);

// For a header that keeps the layout rules (format/header_rules.h), the
// places the next store writes to, as the file holds them; each fails
// with "KEL header damaged: ..." (or a read error), and each costs one
// small read in the usual case. check_end_of_data: end_of_data does not
// point back into stored data. check_free_space: that, and the bins still
// to be taken end at the last bin block's link word.
Status check_end_of_data(NativeFile& file, uint64_t file_bytes);
Status check_free_space(NativeFile& file, uint64_t file_bytes);

// Marks a file that a squeeze has just replaced under its path, while the
// squeeze still holds its lock: its identifier word is cleared, which every
// other handle's next lock_for_write (and a reader's next header read)
// sees in the header it reads anyway, and takes for leave to follow the
// path to the rebuilt file. The mark is written only once the old file has
// lost its name, so the file at the path is whole at every instant.
Status mark_replaced(OsFile& old);

// Opens an existing KEL file. Fails with the system's error for a missing
// file, "File too small for KEL7 header (...)" or "Not a valid KEL7 file: "
// and the path.
Result<NativeFile> open_file(const std::string& path);
// Opens the KEL file that `source` holds, read-only; `name` (its URL) stands
// for the path in messages.
Result<NativeFile> open_source(std::shared_ptr<RangeSource> source, const std::string& name,
                               const SourceOptions& options);

// Creates (or truncates and rebuilds) a new empty KEL file: 126192 bytes,
// header, zero areas, empty hash table, first bin block, end marker.
Result<NativeFile> create_file(const std::string& path);

// Layout of a new file.
namespace layout {
constexpr int64_t kMaxHash = 8192;
constexpr int64_t kHashTableAddress = 178;
constexpr int64_t kBinsPerBlock = 32;
constexpr int64_t kBinSize = 200;
constexpr int64_t kFirstBinAddress = 9372;
constexpr int64_t kEndOfData = 15773;
}  // namespace layout

}  // namespace kel
