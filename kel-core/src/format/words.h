// Word I/O: the file is a flat sequence of 8-byte little-endian words, and
// word address a is byte offset 8 * a. Lengths of record areas count int32
// units (4 bytes, two per word, the lower-numbered unit in the low half).
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "os/os_file.h"
#include "kel/result.h"

namespace kel {

// Records are written straight from native arrays of doubles and int32
// values, whose memory is the file's little-endian layout on the hosts we
// build for.
static_assert(std::endian::native == std::endian::little, "ovikel supports little-endian hosts");

using Words = std::vector<int64_t>;
using Bytes = std::vector<unsigned char>;

// Reads `count` words at word address `address`. A request that lies beyond
// the end of the file fails with "failed to fill whole buffer" before any
// memory is allocated for it.
Result<Words> read_words(OsFile& file, int64_t address, uint64_t count);
// The same into `out` (resized to `count`), reusing its memory.
Status read_words_into(OsFile& file, int64_t address, uint64_t count, Words& out);
// Reads `byte_count` bytes at word address `address`; same guarantee.
Result<Bytes> read_bytes(OsFile& file, int64_t address, uint64_t byte_count);
// Reads one word.
Result<int64_t> read_word(OsFile& file, int64_t address);

// Writes the words little-endian at `address`, in one call.
Status write_words(OsFile& file, int64_t address, std::span<const int64_t> words);
Status write_word(OsFile& file, int64_t address, int64_t word);
// Writes 8 * count zero bytes at `address`.
Status write_zero_words(OsFile& file, int64_t address, uint64_t count);

// Packs bytes eight to a word: byte k is byte k mod 8 of word k div 8; the
// last word is zero-filled; an empty string takes no words.
Words pack_bytes(std::string_view bytes);
// Appends the packed form to `out`.
void append_packed_bytes(Words& out, std::string_view bytes);
// Packs 32-bit values two to a word: value 2i is the low half of word i.
Words pack_units(std::span<const uint32_t> values);
void append_packed_units(Words& out, std::span<const uint32_t> values);

// Little-endian decoding helpers for buffers read with read_bytes.
int64_t load_le64(const unsigned char* p);
uint32_t load_le32(const unsigned char* p);
void store_le64(unsigned char* p, int64_t v);

// The low and high 32 bits of a word, as signed numbers: the format keeps
// two int32 units in a word and many fields in a word's low half.
constexpr int32_t low32(int64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
constexpr int32_t high32(int64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(w) >> 32)); }

// a + b wrapping around like an unsigned 64-bit word: counters come from
// the file and may hold any value, so they wrap rather than overflow.
constexpr int64_t wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

// Converts byte offset arithmetic safely: 8 * address, or -1 on overflow.
int64_t word_to_byte_offset(int64_t address);

// Unpacks `words` to bytes in file order (each word little-endian).
std::string unpack_bytes(std::span<const int64_t> words);

}  // namespace kel
