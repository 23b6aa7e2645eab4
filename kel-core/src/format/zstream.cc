// zlib streams through the system zlib library.
//
// Invariants: zlib counts buffer space in 32-bit `uInt`s, so inputs and
// outputs larger than that are fed in chunks; a chunk boundary is not a
// flush, so the compressed stream is exactly the one-shot stream. Every
// z_stream is ended on every path (StreamGuard).
#include "format/zstream.h"

#include <zlib.h>

#include <algorithm>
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

CoreError compressor_error(const z_stream& s, int code) {
  std::string message = s.msg != nullptr ? s.msg : zError(code);
  return CoreError::invalid_input(std::move(message));
}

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
  z_stream s{};
  int rc = deflateInit(&s, level);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return compressor_error(s, rc);
  StreamGuard guard{&s, true};

  // deflateBound is a bound for the whole stream, so the output never has
  // to grow; the input length is our own, not read from a file.
  std::vector<std::byte> out(deflateBound(&s, static_cast<uLong>(input.size())));
  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    refill(s, input, consumed);
    if (s.avail_out == 0) {
      if (produced == out.size()) out.resize(out.size() + out.size() / 2 + 64);
      s.next_out = reinterpret_cast<unsigned char*>(out.data()) + produced;
      s.avail_out = static_cast<uInt>(std::min(kMaxChunk, out.size() - produced));
    }
    const uInt before = s.avail_out;
    // Z_FINISH only once all input is in the window; before that the call
    // must not flush.
    const int flush = consumed == input.size() ? Z_FINISH : Z_NO_FLUSH;
    rc = deflate(&s, flush);
    produced += before - s.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK && rc != Z_BUF_ERROR) return compressor_error(s, rc);
  }
  out.resize(produced);
  return out;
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
