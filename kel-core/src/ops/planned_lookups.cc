// Invariants: every pathname's answer comes from a chain image the cache
// held under the caller's header, or from walk_chain over the file (the
// bins read ahead in batches are the file's words, read during the call,
// and walk_chain reads whatever they do not hold), so answers and errors
// are those of a lookup of that one pathname. What the call keeps enters
// the cache only through the protocol of ops/lookups.h.
#include "ops/planned_lookups.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "format/bin_chain.h"
#include "format/bins.h"
#include "format/chain_cache.h"
#include "format/hash.h"
#include "format/header.h"
#include "format/words.h"
#include "ops/lookups.h"

namespace kel {

namespace {

// Bins at most this many bins apart share a read, of at most kRunBins bins.
constexpr int64_t kBinGap = 4;
constexpr int64_t kRunBins = 64;
// Slot words at most this many words apart share a read (when the hash
// table is not read whole).
constexpr int64_t kSlotGap = 64;

// The pathnames of one hash-table slot.
struct SlotGroup {
  int64_t slot_address = 0;
  int64_t first = 0;  // the slot word
  size_t begin = 0;   // its pathnames: order[begin, end)
  size_t end = 0;
  std::optional<CoreError> error;  // reading the slot word failed
};

// One pathname after another through Lookups, as the window reader did
// before the plan: for files whose lookups the index serves.
PlannedLookups one_by_one(NativeFile& file, std::span<const std::string> pathnames) {
  PlannedLookups out;
  out.info_addresses.reserve(pathnames.size());
  Lookups lookups = Lookups::caught_up(file);
  lookups.one_shot_unless_met(pathnames);
  lookups.prefetch_first_bins(pathnames);
  for (const std::string& pathname : pathnames) {
    Result<std::optional<BinEntry>> entry = lookups.find_entry(pathname);
    if (!entry) {
      out.error = std::move(entry).error();
      break;
    }
    out.info_addresses.push_back(*entry && (*entry)->info_address >= 1 ? (*entry)->info_address : 0);
    ++out.answered;
  }
  lookups.commit();
  return out;
}

// Words read ahead for a call: items (slot words, bins) by address.
struct Reads {
  std::vector<std::unique_ptr<int64_t[]>> buffers;
  std::vector<std::pair<int64_t, const int64_t*>> items;  // ascending within each batch

  const int64_t* find(int64_t address) const {
    // Few batches, each ascending: a binary search in each.
    size_t from = 0;
    for (const size_t to : batch_ends) {
      auto it = std::lower_bound(items.begin() + static_cast<std::ptrdiff_t>(from),
                                 items.begin() + static_cast<std::ptrdiff_t>(to), address,
                                 [](const auto& item, int64_t a) { return item.first < a; });
      if (it != items.begin() + static_cast<std::ptrdiff_t>(to) && it->first == address) return it->second;
      from = to;
    }
    return nullptr;
  }
  std::vector<size_t> batch_ends;
};

// Reads the words at the sorted, unique `addresses` (each `count` words
// long) in runs of addresses at most `gap` words apart and at most `most`
// words long, adding each whole item read to `reads` as one batch. A run
// that cannot be read whole only leaves its items out (whoever needs them
// reads them on their own, with the error that gives).
void read_runs(OsFile& os, const std::vector<int64_t>& addresses, int64_t count, int64_t gap, int64_t most,
               Reads& reads) {
  for (size_t i = 0; i < addresses.size();) {
    size_t j = i + 1;
    while (j < addresses.size() && addresses[j] - addresses[j - 1] <= gap + count &&
           addresses[j] + count - addresses[i] <= most) {
      ++j;
    }
    const int64_t first = addresses[i];
    const int64_t words = addresses[j - 1] + count - first;
    const int64_t offset = word_to_byte_offset(first);
    if (offset >= 0) {
      auto buffer = std::make_unique_for_overwrite<int64_t[]>(static_cast<size_t>(words));
      const Result<size_t> got = os.read_up_to(offset, buffer.get(), static_cast<size_t>(words) * 8);
      if (got) {
        const auto held = static_cast<int64_t>(*got / 8);
        for (size_t k = i; k < j; ++k) {
          if (addresses[k] - first + count <= held) reads.items.emplace_back(addresses[k], buffer.get() + (addresses[k] - first));
        }
        reads.buffers.push_back(std::move(buffer));
      }
    }
    i = j;
  }
  if (reads.batch_ends.empty() || reads.batch_ends.back() != reads.items.size()) reads.batch_ends.push_back(reads.items.size());
}

}  // namespace

PlannedLookups look_up_planned(NativeFile& file, std::span<const std::string> pathnames) {
  if (file.index != nullptr || long_chains(file.header)) return one_by_one(file, pathnames);
  const FileHeader& header = file.header;
  ChainCache& cache = file.chains;
  if (!cache.tagged(header)) cache.reset(header);
  OsFile& os = file.os;
  const int64_t table_address = header[hw::kHashTableAddress];

  const size_t n = pathnames.size();
  std::vector<int64_t> addresses(n, 0);
  std::vector<std::optional<CoreError>> errors(n);
  std::vector<int64_t> hashes(n, 0);
  std::vector<uint8_t> resolved(n, 0);
  std::vector<SlotGroup> groups;
  // Pathnames grouped by slot: groups[g] holds order[begin, end).
  std::vector<size_t> order;
  size_t met = 0;  // slots the handle has looked up before
  {
    std::vector<std::pair<int64_t, size_t>> by_slot;  // (slot address, pathname)
    by_slot.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const Result<int64_t> slot_address = slot_address_of(header, pathnames[i]);
      if (!slot_address) {
        errors[i] = slot_address.error();
        resolved[i] = 1;
        continue;
      }
      hashes[i] = pathname_hash(pathnames[i]);
      if (const ChainImage* image = cache.find(*slot_address)) {
        const std::optional<BinEntry> entry = image->find(hashes[i], pathnames[i]);
        if (entry && entry->info_address >= 1) addresses[i] = entry->info_address;
        resolved[i] = 1;
        continue;
      }
      by_slot.emplace_back(*slot_address, i);
    }
    std::sort(by_slot.begin(), by_slot.end());
    order.reserve(by_slot.size());
    for (const auto& [slot_address, i] : by_slot) {
      if (groups.empty() || groups.back().slot_address != slot_address) {
        groups.push_back(SlotGroup{slot_address});
        groups.back().begin = order.size();
        if (cache.met(slot_address - table_address)) ++met;
      }
      order.push_back(i);
      groups.back().end = order.size();
    }
  }
  // Chains are kept (and the lock asked about) when the handle has met
  // most of the call's slots before: a reader coming back to the same
  // blocks. A reader meeting them for the first time (other series'
  // blocks may share a few of their slots) keeps none.
  const bool one_shot = met * 2 < groups.size();
  for (const SlotGroup& g : groups) cache.mark_seen(g.slot_address - table_address);

  // The lock question, asked once and only when something read may be kept.
  enum class Lock { kUnasked, kFree, kHeld } lock = Lock::kUnasked;
  auto lock_free = [&]() {
    if (lock == Lock::kUnasked) {
      const Result<bool> held = os.others_hold_lock();
      lock = held && !*held ? Lock::kFree : Lock::kHeld;
    }
    return lock == Lock::kFree;
  };
  size_t pending_words = 0;

  // Slot words: from the cached table, or the table read whole for the
  // calls to come, or (when it cannot be kept) the words in runs.
  std::optional<Words> pending_table;
  const Words* table = cache.slots();
  if (table == nullptr && !groups.empty()) {
    const int64_t slots = header.low32(hw::kMaxHash);
    if (slots >= 1 && slots <= kMaxImagedSlots && static_cast<size_t>(slots) <= cache.room() && lock_free()) {
      Result<Words> read = read_words(os, table_address, static_cast<uint64_t>(slots));
      if (read) {
        pending_words += read->size();
        pending_table = std::move(*read);
        table = &*pending_table;
      }
    }
  }
  {
    Reads slot_reads;
    if (table == nullptr) {
      std::vector<int64_t> wanted;
      for (const SlotGroup& g : groups) wanted.push_back(g.slot_address);
      read_runs(os, wanted, 1, kSlotGap, kSlotGap * 64, slot_reads);
    }
    for (SlotGroup& g : groups) {
      const int64_t at = g.slot_address - table_address;
      if (table != nullptr && at >= 0 && at < static_cast<int64_t>(table->size())) {
        g.first = (*table)[static_cast<size_t>(at)];
      } else if (const int64_t* word = slot_reads.find(g.slot_address)) {
        g.first = *word;
      } else {
        Result<int64_t> word_read = read_word(os, g.slot_address);
        if (word_read) {
          g.first = *word_read;
        } else {
          g.error = std::move(word_read).error();
        }
      }
    }
  }

  const bool keep_chains = !one_shot && !cache.full() && !groups.empty() && lock_free();

  // The chains, followed round by round: each round reads the next bin of
  // every chain still open, in address order, bins lying close together in
  // one read, and looks the chain's pathnames up in it. A chain whose walk
  // meets anything but bins read here and a clean end (a bin not read, a
  // link outside the bin area, a loop) is walked again by walk_chain,
  // which reads what it needs and fails as a lookup fails.
  const BinBounds bounds = BinBounds::of(header);
  const int64_t bin_size = bounds.bin_size;
  Reads bins;
  std::vector<ChainImage> chains(keep_chains ? groups.size() : 0);
  std::vector<uint8_t> imaging(groups.size(), keep_chains ? 1 : 0);
  std::vector<uint8_t> walk_again(groups.size(), 0);
  std::vector<int> length(groups.size(), 0);
  {
    std::vector<std::pair<size_t, int64_t>> cursors;  // (group, next bin)
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].error) continue;
      if (groups[g].first == 0) continue;  // an empty slot: nothing found
      if (!bounds.holds_bin(groups[g].first)) {
        walk_again[g] = 1;
        continue;
      }
      cursors.emplace_back(g, groups[g].first);
    }
    std::vector<int64_t> wanted;
    std::vector<std::pair<size_t, int64_t>> following;
    while (!cursors.empty()) {
      wanted.clear();
      for (const auto& [g, next] : cursors) {
        if (bins.find(next) == nullptr) wanted.push_back(next);
      }
      std::sort(wanted.begin(), wanted.end());
      wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
      read_runs(os, wanted, bin_size, kBinGap * bin_size, kRunBins * bin_size, bins);
      following.clear();
      for (const auto& [g, next] : cursors) {
        const int64_t* words = bins.find(next);
        if (words == nullptr || ++length[g] > kMaxBinChain) {
          walk_again[g] = 1;
          continue;
        }
        const std::span<const int64_t> bin(words, static_cast<size_t>(bin_size));
        ChainBin view{next, bin, scan_bin(bin), 0};
        view.link = overflow_link(bin, view.scan);
        SlotGroup& group = groups[g];
        if (imaging[g]) {
          const size_t room = cache.room() > pending_words ? cache.room() - pending_words : 0;
          chains[g].add_bin(view);
          if (chains[g].size() > room) {
            imaging[g] = 0;
            chains[g] = ChainImage();
            cache.stop_taking();
          }
        }
        size_t open = 0;
        for (size_t k = group.begin; k < group.end; ++k) {
          const size_t i = order[k];
          if (resolved[i]) continue;
          const int64_t m = find_in_bin(bin, hashes[i], pathnames[i], [](int64_t) { return true; });
          if (m < 0) {
            ++open;
            continue;
          }
          const BinEntry entry = entry_fields(bin, m);
          if (entry.info_address >= 1) addresses[i] = entry.info_address;
          resolved[i] = 1;
        }
        if ((open == 0 && !imaging[g]) || view.link == 0) continue;  // the walk ends here
        // A bin met before (a loop) or outside the bin area: the walk decides.
        if (!bounds.holds_bin(view.link) || bins.find(view.link) != nullptr) {
          walk_again[g] = 1;
          continue;
        }
        following.emplace_back(g, view.link);
      }
      cursors.swap(following);
    }
  }

  // Chains walked again, as a lookup walks them, from the bins in memory.
  BinImage image;
  if (std::find(walk_again.begin(), walk_again.end(), 1) != walk_again.end()) {
    for (const auto& [address, words] : bins.items) image.bins[address] = words;
  }
  std::vector<std::pair<int64_t, ChainImage>> pending_chains;
  for (size_t g = 0; g < groups.size(); ++g) {
    SlotGroup& group = groups[g];
    if (group.error) {
      for (size_t k = group.begin; k < group.end; ++k) errors[order[k]] = *group.error;
      continue;
    }
    if (!walk_again[g]) {
      if (imaging[g]) {
        pending_words += chains[g].size();
        pending_chains.emplace_back(group.slot_address, std::move(chains[g]));
      }
      continue;
    }
    size_t open = 0;
    for (size_t k = group.begin; k < group.end; ++k) {
      resolved[order[k]] = 0;
      addresses[order[k]] = 0;
      ++open;
    }
    ChainImage chain;
    bool keeping = keep_chains;
    const size_t room = cache.room() > pending_words ? cache.room() - pending_words : 0;
    if (room == 0) keeping = false;
    const Status walked = walk_chain(os, bounds, group.slot_address, group.first, [&](const ChainBin& bin) {
      if (keeping) {
        chain.add_bin(bin);
        if (chain.size() > room) {
          keeping = false;
          chain = ChainImage();
          cache.stop_taking();
        }
      }
      for (size_t k = group.begin; k < group.end; ++k) {
        const size_t i = order[k];
        if (resolved[i]) continue;
        const int64_t m = find_in_bin(bin.words, hashes[i], pathnames[i], [](int64_t) { return true; });
        if (m < 0) continue;
        const BinEntry entry = entry_fields(bin.words, m);
        if (entry.info_address >= 1) addresses[i] = entry.info_address;
        resolved[i] = 1;
        --open;
      }
      return !keeping && open == 0;
    }, &image);
    if (!walked) {
      for (size_t k = group.begin; k < group.end; ++k) {
        if (!resolved[order[k]]) errors[order[k]] = walked.error();
      }
      continue;
    }
    if (keeping) {
      pending_words += chain.size();
      pending_chains.emplace_back(group.slot_address, std::move(chain));
    }
  }

  // Keep what was read when the header still reads as the caller's.
  if (pending_table || !pending_chains.empty()) {
    const Result<FileHeader> again = read_header(os);
    if (again && cache.tagged(*again) && again->w == header.w) {
      if (pending_table) cache.add_slots(std::move(*pending_table));
      for (auto& [slot_address, chain] : pending_chains) cache.add(slot_address, std::move(chain));
    }
  }

  PlannedLookups out;
  out.info_addresses.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (errors[i]) {
      out.error = std::move(errors[i]);
      break;
    }
    out.info_addresses.push_back(addresses[i]);
    ++out.answered;
  }
  return out;
}

}  // namespace kel
