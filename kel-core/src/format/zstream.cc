// zlib streams through the system zlib library.
//
// Compression, one-shot inflation and CRC-32 go through libdeflate; the
// streaming inflate that decides every result libdeflate does not settle
// exactly goes through zlib. Invariants: zlib counts buffer space in 32-bit
// `uInt`s, so inputs and outputs larger than that are fed in chunks; every
// z_stream is ended on every path (StreamGuard).
#include "format/zstream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace kel {

namespace {

// Largest piece handed to zlib at a time: well inside uInt.
constexpr size_t kMaxChunk = size_t{1} << 30;

// The first output buffer of a decompression: a guess from the stream's own
// size, grown by doubling as the stream yields more.
constexpr size_t kMinInflateBuffer = size_t{64} << 10;

CoreError corrupt() { return CoreError::invalid_input("corrupt deflate stream"); }

struct StreamGuard {
  z_stream* s;
  bool deflating;
  ~StreamGuard() {
    if (deflating) {
      deflateEnd(s);
    } else {
      inflateEnd(s);
    }
  }
};

// Moves the input window forward: up to kMaxChunk of the unread bytes.
void refill(z_stream& s, std::span<const unsigned char> input, size_t& consumed) {
  if (s.avail_in != 0 || consumed >= input.size()) return;
  const size_t n = std::min(kMaxChunk, input.size() - consumed);
  // zlib takes a non-const pointer but never writes the input.
  s.next_in = const_cast<unsigned char*>(input.data() + consumed);
  s.avail_in = static_cast<uInt>(n);
  consumed += n;
}

}  // namespace

Result<std::vector<std::byte>> zlib_compress(std::span<const unsigned char> input, int level) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  // The bound is for the whole stream, so one call always fits; the input
  // length is our own, not read from a file.
  std::vector<std::byte> out(libdeflate_zlib_compress_bound(compressor.get(), input.size()));
  const size_t produced =
      libdeflate_zlib_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
  if (produced == 0) return CoreError::invalid_input("compressor output exceeded its bound");
  out.resize(produced);
  return out;
}

bool zlib_decompress_exact(std::span<const unsigned char> input, std::span<unsigned char> out) {
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> decompressor(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!decompressor) throw std::bad_alloc();
  size_t produced = 0;
  const libdeflate_result r = libdeflate_zlib_decompress(decompressor.get(), input.data(), input.size(),
                                                         out.data(), out.size(), &produced);
  return r == LIBDEFLATE_SUCCESS && produced == out.size();
}

uint32_t crc32_of(std::span<const unsigned char> bytes) {
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

Result<std::vector<unsigned char>> zlib_decompress(std::span<const unsigned char> input) {
  z_stream s{};
  int rc = inflateInit(&s);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return corrupt();
  StreamGuard guard{&s, false};

  std::vector<unsigned char> out;
  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    refill(s, input, consumed);
    if (s.avail_out == 0) {
      if (produced == out.size()) {
        size_t grown = out.empty() ? std::max(kMinInflateBuffer, std::min(input.size(), kMaxChunk) * 4)
                                   : out.size() * 2;
        out.resize(grown);
      }
      s.next_out = out.data() + produced;
      s.avail_out = static_cast<uInt>(std::min(kMaxChunk, out.size() - produced));
    }
    const uInt before = s.avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    produced += before - s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc == Z_OK) continue;
    // Z_BUF_ERROR means no progress was possible: with output space left,
    // the input is used up before the final block, so the stream is cut.
    if (rc == Z_BUF_ERROR && s.avail_out == 0) continue;
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && consumed < input.size()) continue;
    return corrupt();
  }
  out.resize(produced);
  return out;
}

}  // namespace kel
