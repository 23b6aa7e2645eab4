// Invariant: the user's path always names a complete file. The rebuilt file
// reaches the device (fsync) before the rename makes it visible, and the
// directory entry after it, so a power loss leaves either the old file or
// the whole new one under the path, never a file that lost its data. Only
// the real file is replaced (never a symbolic link on the way to it), and
// only a file with a single name, so no other name of it is left behind.
#include "ops/squeeze.h"

#include <string>
#include <utility>
#include <vector>

#include "format/bin_batch.h"
#include "format/words.h"
#include "ops/copy.h"
#include "os/os_file.h"

namespace kel {

namespace {

// Memory for the rebuilt file's write cache.
constexpr size_t kRebuildCacheBytes = size_t{64} << 20;
// Memory for the pages of the old file kept while it is read: the records
// are visited in catalog order, which jumps about the file.
constexpr size_t kSourceCacheBytes = size_t{128} << 20;

// The old file's read cache, on for the rebuild only. The caller's write
// lock keeps every other writer away meanwhile, and the rebuild writes
// nothing to the old file.
class SourceCache {
 public:
  explicit SourceCache(OsFile& os) : os_(os) { os_.enable_read_cache(kSourceCacheBytes); }
  ~SourceCache() { os_.disable_read_cache(); }
  SourceCache(const SourceCache&) = delete;
  SourceCache& operator=(const SourceCache&) = delete;

 private:
  OsFile& os_;
};

// Builds PATH.tmp from the live entries of `file` (the catalog). The
// entries are looked up together, from the bin blocks and hash table the
// walk kept; a lookup that fails ends the rebuild at that entry, as looking
// it up on its own would.
// Nothing else uses PATH.tmp until the rename, so its writes are cached and
// reach it in large writes; sync() writes out the rest and forces it all to
// the device.
Status build_rebuilt_file(NativeFile& file, const LiveEntries& live, const std::string& tmp_path) {
  const SourceCache cached(file.os);
  const InfoAddresses found = find_live_addresses(file.os, file.header, live);

  KEL_ASSIGN(NativeFile rebuilt, create_file(tmp_path));
  KEL_TRY(rebuilt.os.enable_write_cache(kRebuildCacheBytes));
  for (size_t i = 0; i < live.names.size(); ++i) {
    if (auto error = found.errors.find(i); error != found.errors.end()) return error->second;
    KEL_TRY(carry_record(file, live.names[i], found.address[i], rebuilt));
  }
  return rebuilt.os.sync();
}

// The path of the file the handle has open, with its links resolved; fails
// when the file has other names too, or when the path names another file.
Result<std::string> real_path_of(NativeFile& file) {
  KEL_ASSIGN(FileStat st, file.os.stat());
  if (st.links > 1) {
    return CoreError::invalid_input("Cannot squeeze " + file.path + ": the file has " + std::to_string(st.links) +
                                    " hard links, and the other names would keep the old file");
  }
  KEL_ASSIGN(std::string real, resolve_path(file.path));
  KEL_ASSIGN(FileId named, file_id_of_path(real));
  if (!(named == st.id)) {
    return CoreError::invalid_input("Cannot squeeze " + file.path + ": the path no longer names the open file");
  }
  return real;
}

}  // namespace

Status squeeze(NativeFile& file) {
  KEL_ASSIGN(LiveEntries live, read_live_entries(file.os, file.header));
  if (live.names.empty()) return ok_status();
  KEL_ASSIGN(const std::string real, real_path_of(file));

  const std::string tmp_path = real + ".tmp";
  const std::string null_path = real + ".null";
  KEL_TRY(build_rebuilt_file(file, live, tmp_path));

  // The handle holds the placeholder while the old file is replaced. The
  // old file stays open until the rename is done: its lock, which the
  // caller took, keeps every other writer away from it until then. It is
  // marked (its identifier cleared) before the rename, so that a writer
  // that gets its lock afterwards finds the mark in the header it reads and
  // reopens the path; a file that cannot be marked is not replaced.
  KEL_ASSIGN(OsFile placeholder, OsFile::create_truncate(null_path));
  KEL_ASSIGN(const int64_t identifier, read_word(file.os, hw::kIdentifier));
  if (Status marked = mark_replaced(file.os); !marked.ok()) {
    // The failed write may have reached the file after all: the identifier
    // is written back (should that fail too, writers refuse the file as
    // damaged, and the error below says why).
    (void)write_word(file.os, hw::kIdentifier, identifier);
    placeholder.close();
    (void)remove_path(null_path);
    return marked;
  }
  OsFile old = std::exchange(file.os, std::move(placeholder));

  if (Status renamed = rename_path(tmp_path, real); !renamed.ok()) {
    // The old file keeps its name: it takes its identifier back. If that
    // fails, reopening it below fails ("Not a valid KEL7 file") and the
    // handle is left closed rather than on a file writers would refuse.
    (void)write_word(old, hw::kIdentifier, identifier);
    old.close();
    (void)remove_path(null_path);
    auto reopened = open_file(file.path);
    if (reopened.ok()) {
      file = std::move(reopened).value();
    } else {
      file.os = OsFile();
    }
    return renamed;
  }
  // From here the rebuilt file is the file: the handle goes on with it
  // whatever fails, and a failure is reported afterwards.
  old.close();
  Status after = sync_parent_directory(real);
  (void)remove_path(null_path);  // only an empty placeholder stays behind

  auto reopened = open_file(file.path);
  if (!reopened.ok()) {
    file.os = OsFile();
    return std::move(reopened).error();
  }
  file = std::move(reopened).value();
  return after;
}

}  // namespace kel
