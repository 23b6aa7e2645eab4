// Invariant: every pathname sees the same reads, in the same order, as its
// own find_entry would make: its slot word, then the bins of the slot's
// chain up to the one holding its entry. Neighbouring pathnames of one slot
// share those reads: the slot word is read once, and each bin once while any
// of them is still unresolved. Within a bin each pathname takes the first
// entry whose hash and text match, as find_in_bin does. So each pathname's
// outcome (entry, not found, or the error of the first read that fails for
// it, or the chain limit) is the one find_entry gives, whatever the order
// they are resolved in.
#include "format/bin_batch.h"

#include <algorithm>

#include "format/bin_chain.h"
#include "format/bins.h"
#include "format/hash.h"
#include "format/unicode.h"
#include "format/words.h"

namespace kel {

namespace {

struct Pending {
  int64_t slot_address;
  int64_t hash;
  size_t index;
};

// Slot counts up to this are grouped by a counting sort (one counter per
// slot); larger tables by a comparison sort.
constexpr int64_t kCountingSortSlots = int64_t{1} << 20;

void fail_all(std::span<const Pending> group, const CoreError& error, InfoAddresses& out) {
  for (const Pending& p : group) out.errors.insert_or_assign(p.index, error);
}

// Walks the chain that starts at the value `first` of the slot at
// `slot_address`, for the pathnames of that slot.
void resolve_chain(OsFile& os, const BinBounds& bounds, int64_t slot_address, int64_t first, std::vector<Pending>& open,
                   std::span<const std::string_view> pathnames, std::span<const int64_t* const> own_entries,
                   InfoAddresses& out, const BinImage* image) {
  Status walked = walk_chain(os, bounds, slot_address, first, [&](const ChainBin& bin) {
    const std::span<const int64_t> words = bin.words;
    scan_bin(words, [&](int64_t m, int64_t w) {
      const int64_t hash = words[static_cast<size_t>(m)];
      for (size_t j = 0; j < open.size();) {
        const Pending& p = open[j];
        bool match = false;
        if (p.hash == hash) {
          const bool own = !own_entries.empty() && own_entries[p.index] == words.data() + m &&
                           m + kBinEntryFixedWords + w <= static_cast<int64_t>(words.size());
          match = own || entry_matches(words, m, w, pathnames[p.index]);
        }
        if (!match) {
          ++j;
          continue;
        }
        out.address[p.index] = entry_fields(words, m).info_address;
        open[j] = open.back();
        open.pop_back();
      }
      return open.empty();
    });
    return open.empty();
  }, image);
  if (!walked.ok()) fail_all(open, walked.error(), out);
}

// `pending` grouped by slot address, each group in pathname order.
void group_by_slot(std::vector<Pending>& pending, const FileHeader& h) {
  const int32_t max_hash = h.low32(hw::kMaxHash);
  const int64_t table = h[hw::kHashTableAddress];
  if (max_hash < 1 || max_hash > kCountingSortSlots) {
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
      return a.slot_address != b.slot_address ? a.slot_address < b.slot_address : a.index < b.index;
    });
    return;
  }
  // Every slot address is table + a hash code in [0, max_hash): a stable
  // counting sort keeps pathname order within a slot.
  std::vector<uint32_t> start(static_cast<size_t>(max_hash) + 1, 0);
  for (const Pending& p : pending) ++start[static_cast<size_t>(p.slot_address - table) + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<Pending> sorted(pending.size());
  for (const Pending& p : pending) sorted[start[static_cast<size_t>(p.slot_address - table)]++] = p;
  pending = std::move(sorted);
}

}  // namespace

namespace {

// The lookups of `pending` (each pathname's slot address and hash, in
// pathname order), into `out`.
void resolve_all(OsFile& os, const FileHeader& h, std::span<const std::string_view> pathnames,
                 std::vector<Pending>& pending, std::span<const int64_t> hash_table, const BinImage* image,
                 std::span<const int64_t* const> own_entries, InfoAddresses& out) {
  if (!own_entries.empty() && own_entries.size() != pathnames.size()) own_entries = {};
  // Bins read from the file are shared by grouping the pathnames by slot.
  // Bins already in memory cost nothing to visit twice; there the
  // pathnames stay in their own order, which for the live entries is the
  // order of the blocks in memory, so the bins are visited mostly in
  // ascending addresses instead of jumping about.
  if (image == nullptr) group_by_slot(pending, h);

  const BinBounds bounds = BinBounds::of(h);
  std::vector<Pending> open;
  for (size_t first = 0; first < pending.size();) {
    size_t last = first;
    while (last < pending.size() && pending[last].slot_address == pending[first].slot_address) ++last;
    const std::span<const Pending> group(pending.data() + first, last - first);
    first = last;

    const int64_t table_index = group.front().slot_address - h[hw::kHashTableAddress];
    auto slot = table_index >= 0 && static_cast<uint64_t>(table_index) < hash_table.size()
                    ? Result<int64_t>(hash_table[static_cast<size_t>(table_index)])
                    : read_word(os, group.front().slot_address);
    if (!slot.ok()) {
      fail_all(group, slot.error(), out);
      continue;
    }
    open.assign(group.begin(), group.end());
    resolve_chain(os, bounds, group.front().slot_address, *slot, open, pathnames, own_entries, out, image);
  }
}

}  // namespace

InfoAddresses find_info_addresses(OsFile& os, const FileHeader& h, std::span<const std::string_view> pathnames,
                                  std::span<const int64_t> hash_table, const BinImage* image,
                                  std::span<const int64_t* const> own_entries) {
  InfoAddresses out;
  out.address.assign(pathnames.size(), 0);
  std::vector<Pending> pending;
  pending.reserve(pathnames.size());
  for (size_t i = 0; i < pathnames.size(); ++i) {
    auto slot = slot_address_of(h, pathnames[i]);
    if (!slot.ok()) {
      out.errors.insert_or_assign(i, std::move(slot).error());
      continue;
    }
    pending.push_back({*slot, pathname_hash(pathnames[i]), i});
  }
  resolve_all(os, h, pathnames, pending, hash_table, image, own_entries, out);
  return out;
}

// The largest hash table read whole (a damaged header may claim any size).
constexpr int32_t kMaxTableRead = 1 << 20;

Result<LiveEntries> read_live_entries(OsFile& os, const FileHeader& h) {
  LiveEntries live;
  const int32_t max_hash = h.low32(hw::kMaxHash);
  KEL_TRY(walk_bin_blocks(
      os, h,
      [&](std::span<const int64_t> block, int64_t at, int64_t, int64_t w, int64_t) {
        const int64_t status = block[static_cast<size_t>(at) + 1];
        if (status != status::kRecord && status != status::kAlias) return;
        const std::string_view raw = entry_pathname_bytes(block, at, w);
        if (is_ascii(raw)) {
          live.names.push_back(trim_trailing_nuls(raw));
        } else {
          live.names.push_back(live.decoded.emplace_back(decode_stored_text(raw)));
        }
        live.entries.push_back(block.data() + at);
        // Hashed while the text is in the processor's cache.
        live.codes.push_back(hash_code(live.names.back(), max_hash));
        live.hashes.push_back(pathname_hash(live.names.back()));
      },
      &live.blocks));
  live.image = image_of(h, live.blocks);
  if (max_hash > 0 && max_hash <= kMaxTableRead) {
    auto read = read_words(os, h[hw::kHashTableAddress], static_cast<uint64_t>(max_hash));
    if (read.ok()) live.table = std::move(read).value();
  }
  return live;
}

InfoAddresses find_live_addresses(OsFile& os, const FileHeader& h, const LiveEntries& live) {
  InfoAddresses out;
  out.address.assign(live.names.size(), 0);
  std::vector<Pending> pending;
  pending.reserve(live.names.size());
  const int64_t table = h[hw::kHashTableAddress];
  for (size_t i = 0; i < live.names.size(); ++i) {
    int64_t slot_address;
    if (__builtin_add_overflow(table, int64_t{live.codes[i]}, &slot_address)) {
      out.errors.insert_or_assign(i, slot_address_of(h, live.names[i]).error());
      continue;
    }
    pending.push_back({slot_address, live.hashes[i], i});
  }
  resolve_all(os, h, live.names, pending, live.table, &live.image, live.entries, out);
  return out;
}

}  // namespace kel
