// zlib streams (RFC 1950: a 2-byte header, RFC 1951 deflate data and an
// Adler-32 trailer), the only compressed data in a KEL file: grid values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kel/result.h"

namespace kel {

// Compresses `input` into one complete zlib stream at `level` (0-9): one
// stream, all input passed without any intermediate flush, then finished.
// A failure of the compressor is returned with the compressor's message.
Result<std::vector<std::byte>> zlib_compress(std::span<const unsigned char> input, int level);

// Decompresses the one zlib stream at the start of `input`; bytes after the
// end of the stream are ignored. Fails with the invalid-input error
// "corrupt deflate stream" when the stream is damaged, when its Adler-32
// check value is wrong, or when `input` ends before the stream's final
// block: never a partial result. The output buffer grows with what the
// stream yields; no length stored elsewhere sizes it.
Result<std::vector<unsigned char>> zlib_decompress(std::span<const unsigned char> input);

}  // namespace kel
