// The store protocol shared by every record writer.
//
// A writer validates its pathname (validate_pathname) and then its own
// inputs, builds its areas and hands them to store_record, which lays the
// record out at end_of_data as: the RecordInfo (30 words + pathname words),
// the body parts one after another (each zero-padded to whole words), and
// the end marker. store_record fills info words 0-4, 6, 11, 25 and the
// pathname words; the writer gives words 13-24 and 26-27 through
// StoreRequest::areas, with addresses as word offsets from the body start.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "native_file.h"
#include "result.h"

namespace kel {

// An area of the record body: `offset` in words from the first body word
// (the word after the info block), `length` in int32 units. An absent area
// (offset < 0) is stored as address 0 and length 0.
struct AreaRef {
  int64_t offset = -1;
  int64_t length = 0;
};

struct InfoAreas {
  AreaRef internal_header;  // words 13, 14
  AreaRef header2;          // words 15, 16
  AreaRef header3;          // words 17, 18
  AreaRef values1;          // words 19, 20
  AreaRef values2;          // words 21, 22
  AreaRef values3;          // words 23, 24
  int64_t number_values = 0;          // word 26
  int64_t logical_number_values = 0;  // word 27
};

struct StoreRequest {
  int32_t record_type = 0;
  // Optional starting values for the info words 0-29. Words that the store
  // or `areas` set are overwritten; all others keep these values. Used when
  // a record of unknown make is carried over word for word.
  std::optional<std::array<int64_t, 30>> base_info;
  InfoAreas areas;
  // Body parts in file order; each is padded with zero bytes to a multiple
  // of 8. The spans must stay valid during the call; they are written
  // without being copied.
  std::vector<std::span<const std::byte>> body;
};

// Stores a record and makes it reachable from its pathname (see store.cc
// for the write order that keeps a crash from corrupting earlier records).
// Returns the record's info address.
Result<int64_t> store_record(NativeFile& file, std::string_view pathname, const StoreRequest& request);

// Views a contiguous array of trivially copyable values as bytes.
template <typename T>
std::span<const std::byte> as_bytes_of(std::span<const T> values) {
  return std::as_bytes(values);
}
template <typename T>
std::span<const std::byte> as_bytes_of(const std::vector<T>& values) {
  return std::as_bytes(std::span<const T>(values.data(), values.size()));
}
inline std::span<const std::byte> as_bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

}  // namespace kel
