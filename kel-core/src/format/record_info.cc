// Reading record info blocks and record areas.
//
// Lengths here come from the file and are not trusted: every read goes
// through read_words / read_bytes / OsFile::read_up_to, which refuse a
// request beyond the end of the file before allocating for it, and lengths
// are taken from the low 32 bits of their words, so no size computed here
// exceeds 2^33 bytes.
#include "format/record_info.h"

#include <cerrno>
#include <cerrno>
#include <cstring>

#include "format/header.h"
#include "format/unicode.h"

namespace kel {

namespace {

// Bytes read at once for an info block: 2 KiB, the 30 fixed words, the
// words of the longest pathname this system stores (393 bytes) and about
// 1.4 KiB after them, so that one read serves every info block this system
// writes and the areas of small records (a day of hourly values, a short
// text), while a large record pays little for the bytes it reads again.
constexpr size_t kInfoReadAhead = 2048;

}  // namespace

bool has_info_flag(int64_t word0) { return low32(word0) == low32(kInfoFlag); }

uint64_t info_block_words(std::span<const int64_t> fixed) {
  const int32_t p = low32(fixed[iw::kPathnameLength]);
  return kInfoFixedWords + (p > 0 ? (static_cast<uint64_t>(p) + 7) / 8 : 0);
}

RecordInfo parse_record_info(std::span<const int64_t> block) {
  RecordInfo info;
  const int32_t p = low32(block[iw::kPathnameLength]);
  if (p > 0) {
    std::string raw = unpack_bytes(block.subspan(kInfoFixedWords));
    raw.resize(static_cast<size_t>(p));
    info.pathname = decode_stored_text(raw);
  }
  info.words.assign(block.begin(), block.end());
  return info;
}

Result<std::optional<RecordInfo>> read_record_info(OsFile& file, int64_t address) {
  if (address < 0) return CoreError::system(EINVAL);  // as a negative seek
  const int64_t offset = word_to_byte_offset(address);
  if (offset < 0) return CoreError::unexpected_end();

  Words window(kInfoReadAhead / 8);
  KEL_ASSIGN(size_t got, file.read_up_to(offset, window.data(), window.size() * 8));
  if (got < static_cast<size_t>(kInfoFixedWords) * 8) return CoreError::unexpected_end();
  const std::span<const int64_t> read(window.data(), got / 8);
  if (!has_info_flag(read[iw::kInfoFlag])) return std::optional<RecordInfo>();
  const uint64_t total = info_block_words(read);
  RecordInfo info;
  if (total > read.size()) {
    KEL_ASSIGN(Words words, read_words(file, address, total));
    info = parse_record_info(words);
  } else {
    info = parse_record_info(read.first(total));
  }
  info.window = std::move(window);
  info.window_bytes = got;
  info.window_offset = offset;
  return std::optional<RecordInfo>(std::move(info));
}

Result<Bytes> read_area(OsFile& file, const RecordInfo& info, int address_word, int length_word) {
  const int64_t address = info.word(address_word);
  const int32_t units = info.low32(length_word);
  if (address < 1 || units < 1) return Bytes();
  const uint64_t n = static_cast<uint64_t>(units) * 4;
  if (const unsigned char* held = info.in_window(word_to_byte_offset(address), n)) return Bytes(held, held + n);
  return read_bytes(file, address, n);
}

Result<std::vector<int32_t>> read_internal_header(OsFile& file, const RecordInfo& info) {
  const int64_t address = info.word(iw::kInternalHeaderAddress);
  const int32_t count = info.low32(iw::kInternalHeaderLength);
  if (address < 1 || count < 1) return std::vector<int32_t>();
  // In the window (the usual case): straight from it, with no copy of the bytes.
  if (const unsigned char* held = info.in_window(word_to_byte_offset(address), static_cast<uint64_t>(count) * 4)) {
    std::vector<int32_t> units(static_cast<size_t>(count));
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<int32_t>(load_le32(held + i * 4));
    return units;
  }
  KEL_ASSIGN(Bytes raw, read_area(file, info, iw::kInternalHeaderAddress, iw::kInternalHeaderLength));
  std::vector<int32_t> units(raw.size() / 4);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<int32_t>(load_le32(&raw[i * 4]));
  return units;
}

Result<std::vector<double>> read_values(OsFile& file, const RecordInfo& info, ValuesArea area,
                                        bool double_precision) {
  const bool first = area == ValuesArea::kValues1;
  KEL_ASSIGN(Bytes raw, read_area(file, info, first ? iw::kValues1Address : iw::kValues2Address,
                                  first ? iw::kValues1Length : iw::kValues2Length));
  std::vector<double> values;
  if (double_precision) {
    values.resize(raw.size() / 8);  // a trailing 4-byte remainder is ignored
    if (!values.empty()) std::memcpy(values.data(), raw.data(), values.size() * 8);
  } else {
    values.resize(raw.size() / 4);
    for (size_t i = 0; i < values.size(); ++i) {
      float f;
      const uint32_t bits = load_le32(&raw[i * 4]);
      std::memcpy(&f, &bits, 4);
      values[i] = static_cast<double>(f);
    }
  }
  return values;
}

std::string decode_int32_text(std::span<const int32_t> units) {
  std::string bytes(units.size() * 4, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto u = static_cast<uint32_t>(units[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<size_t>(b)] = static_cast<char>((u >> (8 * b)) & 0xff);
  }
  // Trailing U+0000 go before the white space is trimmed, so blanks next to
  // an inner U+0000 separator survive.
  const std::string text = decode_stored_text(bytes);
  return std::string(trim_white_space(text));
}

std::pair<std::string, std::string> split_unit_pair(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return {std::string(text), std::string()};
  std::string_view second = text.substr(nul + 1);
  while (!second.empty() && second.front() == '\0') second.remove_prefix(1);
  while (!second.empty() && second.back() == '\0') second.remove_suffix(1);
  return {std::string(text.substr(0, nul)), std::string(second)};
}

Result<std::string> decode_area_text(OsFile& file, const RecordInfo& info) {
  KEL_ASSIGN(Bytes raw, read_area(file, info, iw::kHeader3Address, iw::kHeader3Length));
  return decode_stored_text(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace kel
