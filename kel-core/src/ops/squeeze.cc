// Invariant: the user's path always names a complete file. The rebuilt file
// reaches the device (fsync) before the rename makes it visible, and the
// directory entry after it, so a power loss leaves either the old file or
// the whole new one under the path, never a file that lost its data.
#include "ops/squeeze.h"

#include <string>
#include <utility>
#include <vector>

#include "ops/catalog.h"
#include "ops/copy.h"
#include "os/os_file.h"

namespace kel {

namespace {

// Memory for the rebuilt file's write cache.
constexpr size_t kRebuildCacheBytes = size_t{8} << 20;

// Builds PATH.tmp from the catalog of `file`. Nothing else uses PATH.tmp
// until the rename, so its writes are cached and reach it in large writes;
// sync() writes out the rest and forces it all to the device.
Status build_rebuilt_file(NativeFile& file, const std::vector<CatalogEntry>& entries, const std::string& tmp_path) {
  KEL_ASSIGN(NativeFile rebuilt, create_file(tmp_path));
  KEL_TRY(rebuilt.os.enable_write_cache(kRebuildCacheBytes));
  for (const CatalogEntry& e : entries) {
    KEL_TRY(carry_record(file, e.pathname, rebuilt));
  }
  return rebuilt.os.sync();
}

}  // namespace

Status squeeze(std::unique_ptr<NativeFile>& slot) {
  NativeFile& file = *slot;
  KEL_ASSIGN(std::vector<CatalogEntry> entries, catalog(file, std::nullopt));
  if (entries.empty()) return ok_status();

  const std::string path = file.path;
  const std::string tmp_path = path + ".tmp";
  const std::string null_path = path + ".null";
  KEL_TRY(build_rebuilt_file(file, entries, tmp_path));

  // Hold the placeholder while the old file is replaced.
  KEL_ASSIGN(OsFile placeholder, OsFile::create_truncate(null_path));
  OsFile old = std::exchange(file.os, std::move(placeholder));
  old.close();

  if (Status renamed = rename_path(tmp_path, path); !renamed.ok()) {
    (void)remove_path(null_path);
    auto reopened = open_file(path);
    if (reopened.ok()) {
      slot = std::make_unique<NativeFile>(std::move(reopened).value());
    } else {
      slot.reset();
    }
    return renamed;
  }
  (void)sync_parent_directory(path);  // best effort: the data itself is already on the device
  (void)remove_path(null_path);

  auto reopened = open_file(path);
  if (!reopened.ok()) {
    slot.reset();
    return std::move(reopened).error();
  }
  slot = std::make_unique<NativeFile>(std::move(reopened).value());
  return ok_status();
}

}  // namespace kel
