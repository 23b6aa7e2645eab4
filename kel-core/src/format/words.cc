// Word I/O. Invariant: every multi-byte quantity in the file is
// little-endian, and so is the host (words.h refuses any other), so encoding
// and decoding are plain copies.
#include "format/words.h"

#include <cerrno>
#include <cstring>
#include <limits>

namespace kel {

int64_t word_to_byte_offset(int64_t address) {
  if (address < 0) return -1;
  if (address > std::numeric_limits<int64_t>::max() / 8) return -1;
  return address * 8;
}

int64_t load_le64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<int64_t>(v);
}

uint32_t load_le32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void store_le64(unsigned char* p, int64_t v) {
  std::memcpy(p, &v, 8);
}

namespace {
// Maps an address to a byte offset; addresses whose byte offset overflows
// lie beyond any file, so they read as the end of the file.
Result<int64_t> offset_for_read(int64_t address) {
  if (address < 0) return CoreError::system(EINVAL);  // as a negative seek
  int64_t off = word_to_byte_offset(address);
  if (off < 0) return CoreError::unexpected_end();
  return off;
}
}  // namespace

Result<Words> read_words(OsFile& file, int64_t address, uint64_t count) {
  if (count == 0) return Words();  // nothing to read, wherever it would be
  KEL_ASSIGN(int64_t off, offset_for_read(address));
  if (count > std::numeric_limits<uint64_t>::max() / 8) return CoreError::unexpected_end();
  KEL_TRY(file.check_readable(off, count * 8));
  Words out(count);
  KEL_TRY(file.read_exact(off, out.data(), count * 8));
  return out;
}

Status read_words_into(OsFile& file, int64_t address, uint64_t count, Words& out) {
  out.clear();
  if (count == 0) return ok_status();
  KEL_ASSIGN(int64_t off, offset_for_read(address));
  if (count > std::numeric_limits<uint64_t>::max() / 8) return CoreError::unexpected_end();
  KEL_TRY(file.check_readable(off, count * 8));
  out.resize(count);
  return file.read_exact(off, out.data(), count * 8);
}

Result<Bytes> read_bytes(OsFile& file, int64_t address, uint64_t byte_count) {
  if (byte_count == 0) return Bytes();
  KEL_ASSIGN(int64_t off, offset_for_read(address));
  KEL_TRY(file.check_readable(off, byte_count));
  Bytes out(byte_count);
  KEL_TRY(file.read_exact(off, out.data(), byte_count));
  return out;
}

Result<int64_t> read_word(OsFile& file, int64_t address) {
  // read_words of one word, without its vector.
  KEL_ASSIGN(int64_t off, offset_for_read(address));
  KEL_TRY(file.check_readable(off, 8));
  int64_t word = 0;
  KEL_TRY(file.read_exact(off, &word, 8));
  return word;
}

Status write_words(OsFile& file, int64_t address, std::span<const int64_t> words) {
  int64_t off = word_to_byte_offset(address);
  if (off < 0) return CoreError::system(EINVAL);
  if (words.empty()) return ok_status();
  return file.write_all(off, words.data(), words.size() * 8);
}

Status write_word(OsFile& file, int64_t address, int64_t word) {
  return write_words(file, address, std::span<const int64_t>(&word, 1));
}

Status write_zero_words(OsFile& file, int64_t address, uint64_t count) {
  int64_t off = word_to_byte_offset(address);
  if (off < 0) return CoreError::system(EINVAL);
  // Zero areas are written in bounded chunks so that a large area never
  // needs a buffer of its own size.
  static const std::vector<unsigned char> zeros(1 << 16, 0);
  uint64_t remaining = count * 8;
  uint64_t pos = static_cast<uint64_t>(off);
  while (remaining > 0) {
    size_t n = remaining < zeros.size() ? static_cast<size_t>(remaining) : zeros.size();
    KEL_TRY(file.write_all(static_cast<int64_t>(pos), zeros.data(), n));
    pos += n;
    remaining -= n;
  }
  return ok_status();
}

void append_packed_bytes(Words& out, std::string_view bytes) {
  // Little-endian host (static_assert in words.h): the words' memory holds the
  // bytes in file order, the last word zero-padded.
  const size_t n = (bytes.size() + 7) / 8;
  const size_t base = out.size();
  out.resize(base + n, 0);
  if (!bytes.empty()) std::memcpy(out.data() + base, bytes.data(), bytes.size());
}

Words pack_bytes(std::string_view bytes) {
  Words out;
  append_packed_bytes(out, bytes);
  return out;
}

void append_packed_units(Words& out, std::span<const uint32_t> values) {
  const size_t n = (values.size() + 1) / 2;
  const size_t base = out.size();
  out.resize(base + n, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    uint64_t u = static_cast<uint64_t>(out[base + i / 2]);
    u |= static_cast<uint64_t>(values[i]) << ((i % 2) * 32);
    out[base + i / 2] = static_cast<int64_t>(u);
  }
}

Words pack_units(std::span<const uint32_t> values) {
  Words out;
  append_packed_units(out, values);
  return out;
}

std::string unpack_bytes(std::span<const int64_t> words) {
  std::string out(words.size() * 8, '\0');
  for (size_t i = 0; i < words.size(); ++i) {
    store_le64(reinterpret_cast<unsigned char*>(&out[i * 8]), words[i]);
  }
  return out;
}

}  // namespace kel
