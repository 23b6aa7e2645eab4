// The integrity check's tests of the bin chains: what a lookup can reach,
// what it cannot, and the header's counters of bins and slots in use.
// Read-only; it never fails.
#pragma once

#include <string>
#include <vector>

#include "ops/native_file.h"

namespace kel {

// Appends to `findings`, in this order:
//  * per hash-table slot, in slot order, along its chain: a slot word or
//    overflow link that names no bin of the bin blocks, a bin that holds
//    no entry, a chain that comes back to one of its own bins;
//  * per entry of the walk over all bin blocks, in walk order: an entry
//    that a lookup of its stored pathname bytes does not find (neither it
//    nor an earlier entry of the same pathname in its slot's chain);
//    entries without a pathname are skipped, and so is the entry of a
//    store stopped before its link (in a taken bin no chain reaches, with
//    only that store's or run's entries, its own chain sound);
//  * per record in the data after the first bin block, in file order, as
//    far as the records follow one another: a record that no entry names
//    and whose pathname a lookup does not find, in a chain that is not
//    sound (a lost record; with a sound chain it is what a store stopped
//    before its entry leaves, which is no loss: that write raised);
//  A chain is sound when every slot and link in it names a bin, every bin
//  holds an entry, and only zeros follow a bin's entries up to its link
//  word. Such leftovers take space until the next squeeze.
//  * the header's next_empty_bin and bins_used against the bins the bin
//    blocks hold before it, and its hashes_used against the slots that are
//    not 0 (a store cut short may have counted a slot it never wrote: up
//    to one per bin taken that no chain reaches).
// Nothing is reported when the bin blocks or the hash table cannot be read
// (the walk's own failure is not a finding).
void check_chains(NativeFile& file, std::vector<std::string>& findings);

}  // namespace kel
