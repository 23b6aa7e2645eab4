// Invariant: the user's path always names a complete file. The rebuilt file
// reaches the device (fsync) before the rename makes it visible, and the
// directory entry after it, so a power loss leaves either the old file or
// the whole new one under the path, never a file that lost its data. Only
// the real file is replaced (never a symbolic link on the way to it), and
// only a file with a single name, so no other name of it is left behind.
#include "ops/squeeze.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/bin_batch.h"
#include "format/hash.h"
#include "format/record_info.h"
#include "format/words.h"
#include "ops/copy.h"
#include "ops/file_builder.h"
#include "ops/record_windows.h"
#include "os/os_file.h"

namespace kel {

namespace {

// Bytes of the old file's records read for one stretch of the catalog: the
// records of a stretch are read in address order, in windows of up to
// kWindowBytes, then carried in catalog order.
constexpr int64_t kStretchBytes = int64_t{64} << 20;
constexpr size_t kWindowBytes = size_t{16} << 20;

// Carries records into the file being built.
class BuilderSink : public RecordSink {
 public:
  explicit BuilderSink(FileBuilder& builder) : builder_(builder) {}
  Status put(std::string_view pathname, const std::function<Result<RecordImage>()>& encode) override {
    KEL_TRY(validate_pathname(pathname));
    KEL_ASSIGN(RecordImage image, encode());
    return builder_.add(pathname, image);
  }

 private:
  FileBuilder& builder_;
};

// Carries every live entry into `builder`, in catalog order (see
// build_rebuilt_file); `sorted` holds the records' addresses in order.
Status carry_all(NativeFile& file, const LiveEntries& live, const InfoAddresses& found,
                 const std::vector<int64_t>& sorted, FileBuilder& builder) {
  const int64_t end_of_data = file.header[hw::kEndOfData];
  auto bound_of = [&](int64_t a) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), a);
    return it == sorted.end() ? end_of_data : *it;
  };
  BuilderSink sink(builder);
  std::vector<int64_t> stretch, ends;
  RecordInfo held;  // the record being carried; its memory is reused
  for (size_t i = 0; i < live.names.size();) {
    // The stretch [i, j) of the catalog.
    stretch.clear();
    int64_t bytes = 0;
    size_t j = i;
    for (; j < live.names.size() && (j == i || bytes < kStretchBytes); ++j) {
      const int64_t a = found.address[j];
      if (a < 1 || a >= end_of_data) continue;
      stretch.push_back(a);
      bytes += (bound_of(a) - a) * 8;
    }
    std::sort(stretch.begin(), stretch.end());
    stretch.erase(std::unique(stretch.begin(), stretch.end()), stretch.end());
    ends.clear();
    for (int64_t a : stretch) ends.push_back(bound_of(a));
    KEL_ASSIGN(const RecordWindows windows, read_record_windows(file.os, stretch, ends, kWindowBytes));

    for (size_t k = i; k < j; ++k) {
      if (auto error = found.errors.find(k); error != found.errors.end()) return error->second;
      // An entry that leads to no record (an info address below 1, or no
      // info block there) has nothing to carry; the integrity check
      // reports it as damage.
      const int64_t a = found.address[k];
      if (a < 1) continue;
      if (windows.info(a, held)) {
        KEL_TRY(carry_record_info(file, live.names[k], held, a, sink));
        continue;
      }
      KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, a));
      if (info) KEL_TRY(carry_record_info(file, live.names[k], *info, a, sink));
    }
    i = j;
  }
  return ok_status();
}

// Builds PATH.tmp from the live entries of `file` (the catalog), in catalog
// order. The entries are looked up together, from the bin blocks and hash
// table the walk kept; a lookup that fails ends the rebuild at that entry,
// as looking it up on its own would. The catalog is taken in stretches:
// the records of a stretch are read in address order through large
// windows, then carried one by one. Nothing else uses PATH.tmp until the
// rename; the builder keeps its bins in memory and writes records in large
// writes, and finish() forces it all to the device.
Status build_rebuilt_file(NativeFile& file, const LiveEntries& live, const std::string& tmp_path) {
  const InfoAddresses found = find_live_addresses(file.os, file.header, live);
  const int64_t end_of_data = file.header[hw::kEndOfData];

  // Every record's bound: the next record's address, or end of data.
  std::vector<int64_t> sorted;
  sorted.reserve(found.address.size());
  for (int64_t a : found.address) {
    if (a >= 1 && a < end_of_data) sorted.push_back(a);
  }
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

  KEL_ASSIGN(NativeFile rebuilt, create_file(tmp_path));
  KEL_ASSIGN(std::unique_ptr<FileBuilder> builder, FileBuilder::start(rebuilt));
  Status carried = carry_all(file, live, found, sorted, *builder);
  if (!carried.ok()) {
    // PATH.tmp keeps every record carried before the failure, for recovery.
    (void)builder->write_out();
    return carried;
  }
  return builder->finish();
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
  if (live.names.empty()) {
    // Nothing to rebuild; only what a killed squeeze left beside the file
    // goes (the lock keeps every other squeeze of it away).
    if (Result<std::string> real = resolve_path(file.path); real.ok()) {
      (void)remove_path(*real + ".tmp");
      (void)remove_path(*real + ".null");
    }
    return ok_status();
  }
  KEL_ASSIGN(const std::string real, real_path_of(file));

  const std::string tmp_path = real + ".tmp";
  const std::string null_path = real + ".null";
  KEL_TRY(build_rebuilt_file(file, live, tmp_path));

  // The handle holds the placeholder while the old file is replaced. The
  // old file stays open, and locked, until the rename is done and it is
  // marked (mark_replaced): a writer through another handle that gets its
  // lock afterwards finds the mark and follows the path. Nothing is
  // written to the old file while it has the path, so a process killed at
  // any point leaves a whole file there, old or rebuilt.
  KEL_ASSIGN(OsFile placeholder, OsFile::create_truncate(null_path));
  OsFile old = std::exchange(file.os, std::move(placeholder));

  if (Status renamed = rename_path(tmp_path, real); !renamed.ok()) {
    // The old file keeps its name and the handle goes on with it.
    file.os = std::move(old);
    (void)remove_path(null_path);
    return renamed;
  }
  // From here the rebuilt file is the file: the handle goes on with it
  // whatever fails, and the first failure is reported afterwards.
  Status after = mark_replaced(old);
  old.close();
  if (Status synced = sync_parent_directory(real); after.ok()) after = synced;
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
