// The rules a header must keep before anything is written through it.
//
// A header is the map of the whole file: a store writes its slot word at
// hash_table_address + code, its entry into the bin at next_empty_bin and
// its record at end_of_data. A header damaged by a bad copy or a disk
// fault would send those writes into the header itself, into other
// records, or terabytes past the end of the file. So every writing
// operation judges the header it has just read under the lock against
// these rules and writes nothing when one is broken; the integrity check
// reports the same rules as findings. Reading needs no such judgement:
// each read is bounded by the file itself, so a damaged file can still be
// read as far as it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"
#include "kel/result.h"

namespace kel {

enum class HeaderRule {
  kIdentifier,        // word 0 spells "ZKEL"
  kVersion,           // word 2 begins with "7"
  kEndOfHeaderFlag,   // word 99 is -97531
  kEndOfData,         // end_of_data lies after the header
  kMaxHash,           // at least one slot
  kHashTableAddress,  // the hash table starts after the header
  kHashTableExtent,   // ... and ends at or before end_of_data
  kBinSize,           // a bin holds an entry and its overflow link
  kBinsPerBlock,      // a block holds at least one bin
  kBlockSize,         // a block is not absurdly large
  kFirstBinAddress,   // the first bin block starts after the header
  kFirstBinExtent,    // ... and ends at or before end_of_data
  kTableBinOverlap,   // the hash table and the first bin block are apart
  kNextEmptyBin,      // the bins still to be taken lie in the bin area
  kFileLength,        // end_of_data is not beyond the end of the file
};

struct HeaderProblem {
  HeaderRule rule;
  std::string detail;  // "hash table address 3 lies inside the header"
};

// Every rule `h` breaks, in the order of the enum. `file_bytes` is the
// file's length; the rules that depend on another value that is already
// wrong (the hash table's extent when max_hash is not a size, ...) are not
// judged.
std::vector<HeaderProblem> header_problems(const FileHeader& h, uint64_t file_bytes);

// The first broken rule as the error a writing operation fails with:
// invalid-data "KEL header damaged: " and the detail ("Invalid
// next_empty bin address" for a next empty bin below 1). Success when none.
Status check_header_for_write(const FileHeader& h, uint64_t file_bytes);

}  // namespace kel
