// zlib streams (RFC 1950: a 2-byte header, RFC 1951 deflate data and an
// Adler-32 trailer), the only compressed data in a KEL file: grid values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kel/result.h"

namespace kel {

// Compresses `input` into one complete zlib stream at `level` (0-9), in one
// call to libdeflate. Any RFC 1950 stream is a valid grid stream; this one
// differs from zlib's own output for the same level, not in what it yields.
Result<std::vector<std::byte>> zlib_compress(std::span<const unsigned char> input, int level);

// Decompresses a stream expected to yield exactly `out.size()` bytes into
// `out`, in one call to libdeflate: true when the stream is whole, its
// check value right and its output exactly that long. False in every other
// case (a shorter or longer output, a damaged stream), with `out`
// unspecified: the caller then decompresses with zlib_decompress, which
// gives the result and the error. The caller sizes `out` from lengths it
// does not trust only up to max_inflated_size of the stream.
bool zlib_decompress_exact(std::span<const unsigned char> input, std::span<unsigned char> out);

// The most bytes a deflate stream of `n` bytes can yield (a run-length
// block expands 258 bytes from about 2 bits), rounded up generously.
constexpr uint64_t max_inflated_size(uint64_t n) { return n > (UINT64_MAX >> 11) ? UINT64_MAX : n * 1032 + 1032; }

// CRC-32 (the zlib/PNG one) of `bytes`.
uint32_t crc32_of(std::span<const unsigned char> bytes);

// Decompresses the one zlib stream at the start of `input`; bytes after the
// end of the stream are ignored. Fails with the invalid-input error
// "corrupt deflate stream" when the stream is damaged, when its Adler-32
// check value is wrong, or when `input` ends before the stream's final
// block: never a partial result. The output buffer grows with what the
// stream yields; no length stored elsewhere sizes it.
Result<std::vector<unsigned char>> zlib_decompress(std::span<const unsigned char> input);

}  // namespace kel
