// File images. The input is written to a scratch file, opened as a KEL file
// and read every way there is: the catalog with and without filters, the
// alias list, every reader on each listed pathname and on a few others, the
// series queries and windows, the integrity check and the checksums. Then
// the file is copied record by record into a new file, and a copy of it is
// written to (every record kind, deletes and aliases) and squeezed. Any
// outcome but a crash, a sanitizer report or a broken invariant is fine:
// a damaged file may fail with an error anywhere.
//
// Invariants: the filtered catalogs hold entries of the full one; a file
// that the copy wrote is consistent.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_common.h"
#include "kel/file.h"

namespace {

// Beyond this many listed pathnames the rest are skipped, so that one input
// stays fast.
constexpr size_t kMaxPathnames = 48;

const char* const kFilters[] = {"/FUZZ/", "/*U*/*/*/*/*/*/", "/*Z/*BLK*/", "//", "/fuzz/*/FLOW/"};

const char* const kOtherPathnames[] = {
    "/FUZZ/REG/FLOW/01JAN2000/1DAY/OBS/",  // the seed corpus's pathnames, in lower case too
    "/fuzz/blk/flow/01jan2000/1hour/obs/",
    "/A/B/C/D/E/F/",                       // never stored
    "",                                    // invalid ones
    "/A/B/",
    "/A/B/C/D/E/F",
};

// Windows for read_ts_window, in each of the date forms, up to both ends of
// the day range: a window's cost is bounded by the file, not by its span.
const char* const kWindows[][2] = {
    {"15DEC1999", "15FEB2000"},
    {"2000-02-01", "2000-01-01"},  // end before start
    {"not a date", "1/1/2000"},
    {"01JAN1900", "2147483647JAN1900"},
    {"-2147483648JAN1900", "01JAN-5000000"},
};

// A date text for day number n: the month-name form counts the day on
// from the first of the month, and day 1 is 1 January 1900.
std::string day_text(int32_t n) { return std::to_string(n) + "JAN1900"; }

void read_everything(kel::File& file, std::string_view p) {
  (void)file.record_type(p);
  (void)file.read_text(p);
  (void)file.read_ts(p);
  (void)file.read_ts_times(p);
  (void)file.ts_get_sizes(p);
  (void)file.ts_retrieve_info(p);
  (void)file.read_pd(p);
  (void)file.pd_retrieve_info(p);
  (void)file.read_array(p);
  (void)file.read_location(p);
  (void)file.read_grid(p);
  (void)file.get_data_crc(p);
  for (const auto& w : kWindows) (void)file.read_ts_window(p, w[0], w[1]);
  auto range = file.ts_get_date_time_range(p);
  if (range.ok() && range->has_value()) {
    const kel::TsDateRange& r = **range;
    (void)file.read_ts_window(p, day_text(r.first_julian), day_text(r.last_julian));
  }
}

// One store of each kind and the status changes, on `listed` (the first
// pathname listed, or one of kOtherPathnames) and on new pathnames.
void write_some(kel::File& file, const std::string& listed) {
  static const double values[] = {1.0, 2.5, -3.0};
  static const int32_t times[] = {0, 60, 120};
  static const float cells[] = {1.0f, 2.0f};
  (void)file.write_text("/FUZZ/NEW/TEXT///W/", "written");
  (void)file.write_ts("/FUZZ/NEW/FLOW/01JAN2000/1DAY/W/", values, "CFS", "INST-VAL");
  (void)file.write_ts_irregular("/FUZZ/NEW/STAGE/01JAN2000/IR-DAY/W/", times, values, 60, "FT", "INST-VAL");
  (void)file.write_ts_multi("/FUZZ/NEW/FLOW//1HOUR/W/", values, "31JAN2000 ", 3600, "CFS", "INST-VAL");
  (void)file.write_ts_multi("/FUZZ/NEW/FLOW//1YEAR/W/", values, "01JAN-5000000", INT32_MAX, "CFS", "INST-VAL");
  (void)file.write_pd("/FUZZ/NEW/PD///W/", std::span(values, 1), values, 3, "FT", "CFS");
  (void)file.write_array("/FUZZ/NEW/ARR///W/", kel::ArrayData{{1, 2}, {0.5f}, {2.5}});
  kel::LocationData location;
  location.timezone = "UTC";
  (void)file.write_location("/FUZZ/NEW/LOC///W/", location);
  (void)file.write_grid("/FUZZ/NEW/GRID///W/", 420, 2, 1, cells, "MM", 1.0f);
  (void)file.alias_add(listed, "/FUZZ/NEW/ALIAS///W/");
  (void)file.alias_remove("/FUZZ/NEW/ALIAS///W/");
  (void)file.alias_add("/FUZZ/NEW/TEXT///W/", "/FUZZ/NEW/ALIAS///W/");
  (void)file.delete_record(listed);
  (void)file.undelete_record(listed);
  (void)file.delete_record("/FUZZ/NEW/PD///W/");
}

// True when the image's header puts the end of data (where the next record
// goes) no further than the image's end. Writers store a record at the end
// of data wherever it lies, so on a damaged header they make a sparse file
// of any length, up to exabytes on tmpfs; reading its bin blocks is then no
// longer bounded by the image (an open finding, see README.md). Writes are
// tried only on images where this holds.
bool end_of_data_within(const uint8_t* data, size_t size) {
  constexpr size_t kEndOfDataByte = 5 * 8;
  if (size < kEndOfDataByte + 8) return false;
  uint64_t raw;
  std::memcpy(&raw, data + kEndOfDataByte, 8);
  if (std::memcmp(data, "ZKEL", 4) != 0) raw = __builtin_bswap64(raw);  // read as the other byte order
  return static_cast<int64_t>(raw) <= static_cast<int64_t>(size / 8 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Scratch& scratch = fuzz::scratch();
  const std::string path = scratch.write("image.kel", data, size);
  auto opened = kel::File::open(path);
  if (!opened.ok()) return 0;
  kel::File& file = opened.value();

  (void)file.record_count();
  std::vector<std::string> pathnames;
  auto all = file.catalog(std::nullopt);
  if (all.ok()) {
    for (const kel::CatalogEntry& e : *all) {
      if (pathnames.size() == kMaxPathnames) break;
      pathnames.push_back(e.pathname);
    }
    for (const char* f : kFilters) {
      auto kept = file.catalog(f);
      FUZZ_CHECK(kept.ok());
      FUZZ_CHECK(kept->size() <= all->size());
    }
  }
  auto aliases = file.alias_list();
  if (aliases.ok()) {
    for (const auto& [name, address] : *aliases) {
      if (pathnames.size() == kMaxPathnames) break;
      pathnames.push_back(name);
    }
  }
  for (const char* p : kOtherPathnames) pathnames.emplace_back(p);
  for (const std::string& p : pathnames) read_everything(file, p);

  (void)file.check_file();
  (void)file.snapshot_crcs();

  // Copying writes only through the writers, so the copy is consistent
  // whatever the source held.
  {
    auto dest = kel::File::create(scratch.path("copy.kel"));
    FUZZ_CHECK(dest.ok());
    (void)file.copy_record(pathnames.front(), dest.value());
    (void)file.copy_file(dest.value());
    const std::vector<std::string> findings = dest->check_file();
    FUZZ_CHECK(findings.size() == 1 && findings[0] == "File integrity OK");
    FUZZ_CHECK(dest->catalog(std::nullopt).ok());
  }

  // Writing into the damaged file and squeezing it change the file: give
  // them their own copy.
  {
    auto victim = kel::File::open(scratch.write("squeeze.kel", data, size));
    if (victim.ok()) {
      if (end_of_data_within(data, size)) write_some(victim.value(), pathnames.front());
      if (victim->squeeze().ok() && victim->is_open()) {
        (void)victim->catalog(std::nullopt);
        (void)victim->check_file();
      }
    }
  }
  return 0;
}
