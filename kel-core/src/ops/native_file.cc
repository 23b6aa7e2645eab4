// Opening and creating files. The creation sequence below writes the new
// file in the same order as the format's reference writer does, so that the
// partly written file left by a failure has the header last written.
#include "ops/native_file.h"

#include <algorithm>
#include <cerrno>

#include "format/bins.h"
#include "format/header_rules.h"
#include "format/record_info.h"
#include "format/words.h"

namespace kel {

Result<NativeFile> open_file(const std::string& path) {
  KEL_ASSIGN(OsFile os, OsFile::open_existing(path));
  KEL_ASSIGN(FileHeader header, read_header(os));
  if (!header.has_identifier()) {
    return CoreError::invalid_data("Not a valid KEL7 file: " + path);
  }
  return NativeFile{header, path, std::move(os), {}, {}, {}, 0, {}, {}};
}

Result<NativeFile> open_source(std::shared_ptr<RangeSource> source, const std::string& name,
                               const SourceOptions& options) {
  KEL_ASSIGN(OsFile os, OsFile::open_source(std::move(source), options));
  KEL_ASSIGN(FileHeader header, read_header(os));
  if (!header.has_identifier()) {
    return CoreError::invalid_data("Not a valid KEL7 file: " + name);
  }
  return NativeFile{header, name, std::move(os), {}, {}, {}, 0, {}, {}};
}

namespace {

// Puts a fresh opening of the handle's path in place of its open file.
Status reopen_path(NativeFile& file) {
  KEL_ASSIGN(NativeFile reopened, open_file(file.path));
  file.run_image.reset();
  file.chains.clear();
  file.index.reset();
  file.walks_without_index = 0;
  file.own_header.reset();
  file.os = std::move(reopened.os);
  file.header = reopened.header;
  return ok_status();
}

// Reopens the handle's path when its open file no longer has a name.
Result<bool> reopen_if_replaced(NativeFile& file) {
  KEL_ASSIGN(bool unlinked, file.os.is_unlinked());
  if (!unlinked) return false;
  KEL_TRY(reopen_path(file));
  return true;
}

// Takes the file's header when it differs from the copy in memory. A
// header without its identifier is that of a file a squeeze has replaced
// (it clears the identifier just after the rename): the path is reopened
// once the file has lost its name. A marked header is never taken, so
// that the handle keeps seeing a header that differs from its own and asks
// again at its next read. A damaged file that keeps its name is read
// through its last good header, asking each time; writers refuse it.
Result<bool> take_header(NativeFile& file) {
  KEL_ASSIGN(FileHeader current, read_header(file.os));
  if (!current.has_identifier()) {
    KEL_ASSIGN(bool reopened, reopen_if_replaced(file));
    if (reopened) return true;
    if (file.header.has_identifier()) return false;
  }
  if (current.w == file.header.w) return false;
  file.header = current;
  return true;
}

// The header's end of data is where the next record goes, so it must not
// point back into what is stored. The word there is the end marker, or the
// start of what a store that failed before its header write left behind:
// its record's info block, which no entry leads to, or its bin block
// (zeros); or the file ends there. An info block stored before the last
// successful store (its store time is older than the header's last write
// time) or that its pathname's lookup reaches, or any other word, is
// stored data that the next store would overwrite. (A record superseded by a later store of its
// pathname, or zero values, cannot be told from such leftovers: the check
// costs one read of one word in the usual case, and no more.)
}  // namespace

Status check_end_of_data(NativeFile& file, uint64_t file_bytes) {
  const int64_t end = file.header[hw::kEndOfData];
  if (static_cast<uint64_t>(end) >= file_bytes / 8) return ok_status();
  KEL_ASSIGN(int64_t word, read_word(file.os, end));
  if (word == kEndMarker || word == 0) return ok_status();
  const std::string where = "KEL header damaged: end of data " + std::to_string(end);
  if (word == kInfoFlag) {
    KEL_ASSIGN(std::optional<RecordInfo> info, read_record_info(file.os, end));
    if (!info) return ok_status();
    // A record stored before the last store that succeeded is no leftover,
    // whatever a lookup finds (the header's hash table size may be what is
    // damaged).
    const int64_t stored = info->words[iw::kStoreTime];
    bool live = stored < file.header[hw::kLastWriteTime];
    if (!live) {
      KEL_ASSIGN(std::optional<BinEntry> entry, find_entry(file.os, file.header, info->pathname));
      live = entry && entry->info_address == end;
    }
    if (!live) return ok_status();
    return CoreError::invalid_data(where + " lies on the stored record of " + info->pathname);
  }
  return CoreError::invalid_data(where + " lies inside stored data (the word there is " + std::to_string(word) +
                                 ")");
}

namespace {

// The bins still to be taken, from next_empty_bin on, lie in the last
// block of the chain, and its link word comes right after them: 0, or a
// block past end of data that a store which failed before its header
// write linked. When no bin is left, the next store links a new block
// there, so then the word must really be that link: a block is always
// added at end of data, so what follows it is end of data or the first
// record stored after the block (its info flag), never the next bin of a
// block; and while the first block links to no other, the link word is the
// first block's own.
// Anything else means the bin counters (or the bin size) point into other
// data (an unused bin of a block, records), where the next entry or link
// would go.
Status check_bins_ahead(NativeFile& file) {
  const FileHeader& h = file.header;
  const int64_t end = h[hw::kEndOfData];
  const int64_t remaining = std::max<int64_t>(h[hw::kBinsRemaining], 0);
  // The header rules hold: no overflow, and the link lies before end of data.
  const int64_t link = h[hw::kNextEmptyBin] + remaining * h.low32(hw::kBinSize);
  KEL_ASSIGN(Words words, read_words(file.os, link, remaining == 0 && link + 1 < end ? 2 : 1));
  const bool link_ok = words[0] == 0 || words[0] >= end;
  const bool after_ok = words.size() == 1 || words[1] == kInfoFlag;
  // While the first block links to no other, it is the last one, and the
  // link word is its own, where the layout puts it.
  bool first_ok = true;
  const int64_t first_link = h[hw::kFirstBinAddress] + int64_t{h.low32(hw::kBinsPerBlock)} * h.low32(hw::kBinSize);
  if (link != first_link) {
    KEL_ASSIGN(int64_t first_next, read_word(file.os, first_link));
    first_ok = first_next != 0;
  }
  if (link_ok && after_ok && first_ok) return ok_status();
  return CoreError::invalid_data("KEL header damaged: next empty bin " + std::to_string(h[hw::kNextEmptyBin]) +
                                 " with " + std::to_string(h[hw::kBinsRemaining]) +
                                 " bins remaining does not end at the link word of the last bin block (word " +
                                 std::to_string(link) + ")");
}

}  // namespace

Status check_free_space(NativeFile& file, uint64_t file_bytes) {
  KEL_TRY(check_end_of_data(file, file_bytes));
  return check_bins_ahead(file);
}

Result<bool> catch_up(NativeFile& file) {
  KEL_ASSIGN(bool reopened, reopen_if_replaced(file));
  if (reopened) return true;
  return take_header(file);
}

namespace {

// The handle's file is no longer the file at its path: another program
// removed it or put another file there. Writing on would land in a file
// no later opening of the path sees.
CoreError not_at_path(const NativeFile& file, const Result<FileStat>& at_path) {
  if (at_path.ok()) {
    return CoreError::invalid_data("KEL file " + file.path +
                                   " was replaced by another file since it was opened; nothing was written "
                                   "(open the path again to write to the file now there)");
  }
  const int code = at_path.error().os_code;
  if (code != ENOENT && code != ENOTDIR) return at_path.error();
  return CoreError::invalid_data("KEL file " + file.path +
                                 " was removed or renamed since it was opened; nothing was written");
}

}  // namespace

Result<WriteLock> lock_for_write(NativeFile& file) {
  // The write changes the file under the cached chains.
  file.chains.clear();
  for (;;) {
    KEL_TRY(file.os.lock_exclusive());
    WriteLock lock(&file);
    KEL_ASSIGN(FileHeader current, read_header(file.os));
    // One stat of the path per write: is the file under the lock still
    // the one a fresh opening of the path gets? A squeeze through another
    // handle renames its rebuilt file onto the path and then marks the old
    // file (mark_replaced), all under the old file's lock: a marked file
    // that lost its path is followed to the file now there. Any other
    // replacement or removal is refused before anything is written.
    const Result<FileStat> at_path = file.os.stat_of_opened_path();
    if (!at_path.ok() || !(at_path->id == file.os.id())) {
      if (at_path.ok() && !current.has_identifier()) {
        KEL_TRY(reopen_path(file));
        continue;  // `lock` released the old file's lock (closed with it)
      }
      return not_at_path(file, at_path);
    }
    const uint64_t size = at_path->size;
    if (current.w != file.header.w) file.header = current;
    // The header this handle wrote itself was sound and so is what its
    // store left after it, unless another program changed the file
    // meanwhile: one that cut it short is told by the length the stat
    // gave. Any other header is judged: nothing is written through a
    // header that breaks the layout's rules, or whose end of data or bins
    // point back into stored data.
    if (file.own_header && file.own_header->w == file.header.w) {
      const int64_t end = file.header[hw::kEndOfData];
      if (end > 0 && static_cast<uint64_t>(end) > size / 8) {
        return CoreError::invalid_data("KEL file " + file.path + " is shorter than its header says: end of data " +
                                       std::to_string(end) + " lies beyond the end of the file (" +
                                       std::to_string(size / 8) + " words); another program cut it short");
      }
      return lock;
    }
    KEL_TRY(check_header_for_write(file.header, size));
    KEL_TRY(check_free_space(file, size));
    return lock;
  }
}

Status mark_replaced(OsFile& old) { return write_word(old, hw::kIdentifier, 0); }

Result<NativeFile> create_file(const std::string& path) {
  KEL_ASSIGN(OsFile first, OsFile::create_truncate(path));
  const int64_t now = current_time_millis();

  FileHeader h;
  h[hw::kIdentifier] = kIdentifierWord;
  h[hw::kHeaderSize] = 100;
  h[hw::kVersion] = kVersionWord;
  h[hw::kEndOfData] = 100;
  h[hw::kCreateTime] = now;
  h[hw::kLastWriteTime] = now;
  h[hw::kMaxHash] = layout::kMaxHash;
  h[hw::kBinsPerBlock] = layout::kBinsPerBlock;
  h[hw::kBinSize] = layout::kBinSize;
  h[39] = 100;
  h[45] = 20;
  h[47] = 500;
  h[48] = 1002;
  h[hw::kEndOfHeaderFlag] = kEndOfHeaderFlagValue;
  KEL_TRY(write_header(first, h));

  // Reserved zero areas; their addresses are recorded in header words that
  // no reader consults.
  h[14] = 100;
  KEL_TRY(write_zero_words(first, 100, 3));
  h[90] = 25;
  h[91] = 103;
  KEL_TRY(write_zero_words(first, 103, 25));
  h[92] = 128;
  KEL_TRY(write_zero_words(first, 128, 25));
  h[93] = 153;
  KEL_TRY(write_zero_words(first, 153, 25));

  h[hw::kHashTableAddress] = layout::kHashTableAddress;
  KEL_TRY(write_zero_words(first, layout::kHashTableAddress, layout::kMaxHash));

  h[42] = 8370;
  h[43] = 8370;
  KEL_TRY(write_zero_words(first, 8370, 1002));

  h[hw::kFirstBinAddress] = layout::kFirstBinAddress;
  h[hw::kNextEmptyBin] = layout::kFirstBinAddress;
  h[hw::kBinsRemaining] = layout::kBinsPerBlock;
  KEL_TRY(write_zero_words(first, layout::kFirstBinAddress,
                           layout::kBinsPerBlock * layout::kBinSize + 1));

  h[94] = 1;
  h[hw::kEndOfData] = layout::kEndOfData;
  KEL_TRY(write_header(first, h));
  KEL_TRY(write_word(first, layout::kEndOfData, kEndMarker));

  // The handle returned is a second opening of the path, with the header
  // read back from the file.
  KEL_ASSIGN(OsFile second, OsFile::open_existing(path));
  KEL_ASSIGN(FileHeader reread, read_header(second));
  first.close();
  return NativeFile{reread, path, std::move(second), {}, {}, {}, 0, {}, {}};
}

}  // namespace kel
