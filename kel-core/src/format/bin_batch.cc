// Invariant: every pathname sees the same reads, in the same order, as its
// own find_entry would make: its slot word, then the bins of the slot's
// chain up to the one holding its entry. The pathnames of one slot share
// those reads: the slot word is read once, and each bin once while any of
// them is still unresolved. So each pathname's outcome (entry, not found,
// or the error of the first read that fails for it, or the chain limit)
// is the one find_entry gives, whatever the order they are resolved in.
#include "format/bin_batch.h"

#include <algorithm>

#include "format/bin_chain.h"
#include "format/hash.h"
#include "format/words.h"

namespace kel {

namespace {

struct Pending {
  int64_t slot_address;
  int64_t hash;
  size_t index;
};

void fail_all(std::span<const Pending> group, const CoreError& error, InfoAddresses& out) {
  for (const Pending& p : group) out.errors.insert_or_assign(p.index, error);
}

// Walks the chain that starts at the slot value `first` for the pathnames
// of one slot.
void resolve_chain(OsFile& os, const BinBounds& bounds, int64_t first, std::vector<Pending> open,
                   std::span<const std::string_view> pathnames, InfoAddresses& out, const BinImage* image) {
  Status walked = walk_chain(os, bounds, first, [&](const ChainBin& bin) {
    std::erase_if(open, [&](const Pending& p) {
      const int64_t m = find_in_bin(bin.words, p.hash, pathnames[p.index], [](int64_t) { return true; });
      if (m < 0) return false;
      out.address[p.index] = entry_fields(bin.words, m).info_address;
      return true;
    });
    return open.empty();
  }, image);
  if (!walked.ok()) fail_all(open, walked.error(), out);
}

}  // namespace

InfoAddresses find_info_addresses(OsFile& os, const FileHeader& h, std::span<const std::string_view> pathnames,
                                  std::span<const int64_t> hash_table, const BinImage* image) {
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
  std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.slot_address != b.slot_address ? a.slot_address < b.slot_address : a.index < b.index;
  });

  const BinBounds bounds = BinBounds::of(h);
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
    resolve_chain(os, bounds, *slot, std::vector<Pending>(group.begin(), group.end()), pathnames, out, image);
  }
  return out;
}

}  // namespace kel
