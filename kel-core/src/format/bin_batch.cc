// Invariant: every pathname sees the same reads, in the same order, as its
// own find_entry would make: its slot word, then the bins of the slot's
// chain up to the one holding its entry. The pathnames of one slot share
// those reads: the slot word is read once, and each bin once while any of
// them is still unresolved. So each pathname's outcome (entry, not found,
// or the error of the first read that fails for it, or the chain limit)
// is the one find_entry gives, whatever the order they are resolved in.
#include "bin_batch.h"

#include <algorithm>

#include "bin.h"
#include "bin_scan.h"
#include "hash.h"
#include "io.h"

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

// Walks the chain that starts at bin `address` for the pathnames of one slot.
void resolve_chain(NativeFile& file, const BinBounds& bounds, int64_t address, std::vector<Pending> open,
                   std::span<const std::string_view> pathnames, InfoAddresses& out) {
  for (int bins_read = 0; address != 0 && !open.empty(); ++bins_read) {
    if (bins_read == kMaxBinChain) return fail_all(open, chain_error(), out);
    auto bin = read_words(file.os, address, static_cast<uint64_t>(bounds.bin_size));
    if (!bin.ok()) return fail_all(open, bin.error(), out);
    const Words& words = *bin;
    std::erase_if(open, [&](const Pending& p) {
      bool found = false;
      scan_bin(words, [&](int64_t m, int64_t w) {
        if (words[static_cast<size_t>(m)] != p.hash) return false;
        if (!pathnames_match(entry_pathname(words, m, w, false), pathnames[p.index])) return false;
        out.address[p.index] = entry_fields(words, m).info_address;
        found = true;
        return true;
      });
      return found;
    });
    const BinScan whole = scan_bin(words, [](int64_t, int64_t) { return false; });
    address = overflow_link(words, whole, bounds);
  }
}

}  // namespace

InfoAddresses find_info_addresses(NativeFile& file, std::span<const std::string_view> pathnames) {
  const FileHeader& h = file.header;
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

    auto slot = read_word(file.os, group.front().slot_address);
    if (!slot.ok()) {
      fail_all(group, slot.error(), out);
      continue;
    }
    if (*slot == 0 || bounds.bin_size < 1) continue;  // not found
    resolve_chain(file, bounds, *slot, std::vector<Pending>(group.begin(), group.end()), pathnames, out);
  }
  return out;
}

}  // namespace kel
