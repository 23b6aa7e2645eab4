// Pathname validation and the two hashes.
//
// Both hashes work on "folded" bytes: control bytes become '?', ASCII
// lower-case letters become upper-case, every other byte (including all
// bytes of multi-byte UTF-8 sequences) is unchanged. So pathnames that differ
// only in the case of ASCII letters share both hashes; the text comparison
// that follows a hash match uses full Unicode upper-casing.
#include "format/hash.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/unicode.h"

namespace kel {

namespace {

constexpr size_t kHashCodeBytes = 400;  // bytes that feed the slot number

inline unsigned char fold(unsigned char b) {
  if (b < 32) return '?';
  if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 32);
  return b;
}

// fold() of each of the 8 bytes of `w` at once. Each test adds a constant
// to the low 7 bits of every byte, where no sum carries into the next byte:
// bit 7 of x + 0x1F is set for x >= 'a', of x + 0x05 for x > 'z', of
// x + 0x60 for x >= 32; bytes with bit 7 set are left alone.
inline uint64_t fold8(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  const uint64_t high = w & kHigh;
  const uint64_t low7 = w & ~kHigh;
  const uint64_t plain = ~high & kHigh;  // bit 7 set in bytes below 0x80
  const uint64_t lower = (low7 + 0x1F * kOnes) & ~(low7 + 0x05 * kOnes) & plain;
  const uint64_t control = ~(low7 + 0x60 * kOnes) & plain;
  w -= lower >> 2;  // 0x20 off each lower-case letter (no borrow: each is >= 0x61)
  const uint64_t control_bytes = (control >> 7) * 0xFF;
  return (w & ~control_bytes) | (control_bytes & ('?' * kOnes));
}

}  // namespace

Status validate_pathname(std::string_view pathname) {
  if (pathname.empty()) return CoreError::invalid_input("Empty pathname");
  if (pathname.size() > kMaxPathnameBytes) return CoreError::invalid_input("Pathname exceeds 393 bytes");
  if (pathname.front() != '/' || pathname.back() != '/') {
    return CoreError::invalid_input("Pathname must start and end with '/'");
  }
  size_t slashes = 0;
  bool has_nul = false;
  for (char c : pathname) {
    if (c == '/') ++slashes;
    if (c == '\0') has_nul = true;
  }
  if (slashes != 7) {
    return CoreError::invalid_input("Pathname must have exactly 7 slashes (got " + std::to_string(slashes) + ")");
  }
  if (has_nul) return CoreError::invalid_input("Pathname contains null byte");
  return ok_status();
}

int64_t pathname_hash(std::string_view pathname) {
  // h = h * 31 + folded byte, four bytes per step: the same sum with the
  // multiplications independent of each other (arithmetic modulo 2^64).
  constexpr uint64_t p1 = 31, p2 = p1 * 31, p3 = p2 * 31, p4 = p3 * 31;
  const auto* s = reinterpret_cast<const unsigned char*>(pathname.data());
  const size_t n = pathname.size();
  uint64_t h = 0;  // unsigned: the multiplication wraps by design
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h = h * p4 + fold(s[i]) * p3 + fold(s[i + 1]) * p2 + fold(s[i + 2]) * p1 + fold(s[i + 3]);
  }
  for (; i < n; ++i) h = h * 31 + fold(s[i]);
  if (h == 0) h = 1;  // 0 marks the end of a bin's entries
  return static_cast<int64_t>(h);
}

int32_t hash_code(std::string_view pathname, int32_t max_hash) {
  // A table of fewer than two slots has only slot 0 (or none); every
  // pathname maps to 0 rather than dividing by zero.
  if (max_hash < 2) return 0;
  // k: the smallest number of bits with 2^k >= max_hash (at most 31).
  int k = 1;
  while ((uint64_t{1} << k) < static_cast<uint64_t>(max_hash)) ++k;
  const uint64_t mask = (uint64_t{1} << k) - 1;

  // The folded bytes form one bit string, most significant bit first, cut
  // into k-bit groups that are xor-ed together (a short last group is
  // zero-filled on the right). The bit at position p of the string lands on
  // bit k - 1 - (p mod k) of the result, so for k >= 8 byte i is its value
  // placed in the top 8 of k bits and rotated right by (8 i) mod k. Those
  // rotations repeat every k bytes, and rotating is linear over xor, so the
  // bytes are first xor-ed per position modulo k and each sum rotated once.
  const auto* s = reinterpret_cast<const unsigned char*>(pathname.data());
  const size_t n = pathname.size() < kHashCodeBytes ? pathname.size() : kHashCodeBytes;
  uint64_t d = 0;
  if (k >= 8) {
    // The folded bytes, zero-padded so that whole 32-byte loads never pass
    // the end; then each k-byte chunk is xor-ed into `sums` (its bytes
    // beyond k masked off).
    unsigned char folded[kHashCodeBytes + 32];
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      w = fold8(w);
      std::memcpy(folded + i, &w, 8);
    }
    for (; i < n; ++i) folded[i] = fold(s[i]);
    std::memset(folded + n, 0, 32);
    uint64_t keep[4];
    for (int q = 0; q < 4; ++q) {
      const int bytes = std::clamp(k - 8 * q, 0, 8);
      keep[q] = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    }
    uint64_t sums_words[4] = {0, 0, 0, 0};
    const size_t period = static_cast<size_t>(k);
    for (size_t c = 0; c < n; c += period) {
      for (int q = 0; q < 4; ++q) {
        uint64_t w;
        std::memcpy(&w, folded + c + 8 * q, 8);
        sums_words[q] ^= w & keep[q];
      }
    }
    // The k sums, as a string of 8k bits, cut into its eight k-bit groups
    // and xor-ed: each sum lands rotated as its bytes would have.
    unsigned char sums[40] = {};
    std::memcpy(sums, sums_words, sizeof sums_words);
    for (int g = 0; g < 8; ++g) {
      const int bit = g * k;
      uint64_t w;
      std::memcpy(&w, sums + bit / 8, 8);
      w = __builtin_bswap64(w);  // most significant bit first
      d ^= (w << (bit % 8)) >> (64 - k);
    }
  } else {
    // `acc` holds the bits not yet consumed (fewer than k before a byte is
    // added).
    uint64_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n; ++i) {
      acc = (acc << 8) | fold(s[i]);
      bits += 8;
      while (bits >= k) {
        bits -= k;
        d ^= (acc >> bits) & mask;
      }
      acc &= (uint64_t{1} << bits) - 1;
    }
    if (bits > 0) d ^= (acc << (k - bits)) & mask;
  }
  if (d >= static_cast<uint64_t>(max_hash)) d %= static_cast<uint64_t>(max_hash);
  return static_cast<int32_t>(d);
}

bool pathnames_match(std::string_view stored, std::string_view requested) {
  if (stored.size() == requested.size()) {
    // One pass while both are ASCII: full upper-casing of ASCII changes
    // only a-z, one byte for one, so the texts line up byte for byte up to
    // the first byte that is not ASCII, and a difference before it is a
    // difference of the upper-cased texts.
    for (size_t i = 0; i < stored.size(); ++i) {
      unsigned char a = static_cast<unsigned char>(stored[i]);
      unsigned char b = static_cast<unsigned char>(requested[i]);
      if ((a | b) >= 0x80) return to_upper_full(stored) == to_upper_full(requested);
      if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
      if (a != b) return false;
    }
    return true;
  }
  if (is_ascii(stored) && is_ascii(requested)) return false;
  return to_upper_full(stored) == to_upper_full(requested);
}

}  // namespace kel
