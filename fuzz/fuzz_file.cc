// File images. The input is written to a scratch file, opened as a KEL file
// and read every way there is: the catalog with and without filters, the
// alias list, every reader on each listed pathname and on a few others, the
// series queries and windows, the integrity check and the checksums. Then
// the file is copied record by record into a new file, and a copy of it is
// written to (every record kind, deletes and aliases) and squeezed. Any
// outcome but a crash, a sanitizer report or a broken invariant is fine:
// a damaged file may fail with an error anywhere.
//
// Header mode: an input that begins with "HDRW" is not an image but a list
// of header words to set in a freshly built file (see header_mutant), so
// that the words a writer trusts to place what it writes (end of data, the
// hash table, the bin counters and addresses) take chosen values on a file
// that is otherwise sound.
//
// Invariants: the filtered catalogs hold entries of the full one; a file
// that the copy wrote is consistent; every store into the damaged file
// either fails, or grows the file by no more than its record's words and
// one bin block of the header's layout (writers refuse a header whose end
// of data lies beyond the file or inside stored data); in header mode it
// also leaves no integrity finding that was not there before it.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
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
// pathname listed, or one of kOtherPathnames) and on new pathnames. The
// first kRecordStores steps store a record; the others change entries only.
using WriteStep = std::function<bool(kel::File&, const std::string& listed)>;
constexpr size_t kRecordStores = 9;

const std::vector<WriteStep>& write_steps() {
  static const double values[] = {1.0, 2.5, -3.0};
  static const int32_t times[] = {0, 60, 120};
  static const float cells[] = {1.0f, 2.0f};
  static const std::vector<WriteStep> steps = {
      [](kel::File& f, const std::string&) { return f.write_text("/FUZZ/NEW/TEXT///W/", "written").ok(); },
      [](kel::File& f, const std::string&) {
        return f.write_ts("/FUZZ/NEW/FLOW/01JAN2000/1DAY/W/", values, "CFS", "INST-VAL").ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_ts_irregular("/FUZZ/NEW/STAGE/01JAN2000/IR-DAY/W/", times, values, 60, "FT", "INST-VAL").ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_ts_multi("/FUZZ/NEW/FLOW//1HOUR/W/", values, "31JAN2000 ", 3600, "CFS", "INST-VAL").ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_ts_multi("/FUZZ/NEW/FLOW//1YEAR/W/", values, "01JAN-5000000", INT32_MAX, "CFS", "INST-VAL")
            .ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_pd("/FUZZ/NEW/PD///W/", std::span(values, 1), values, 3, "FT", "CFS").ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_array("/FUZZ/NEW/ARR///W/", kel::ArrayData{{1, 2}, {0.5f}, {2.5}}).ok();
      },
      [](kel::File& f, const std::string&) {
        kel::LocationData location;
        location.timezone = "UTC";
        return f.write_location("/FUZZ/NEW/LOC///W/", location).ok();
      },
      [](kel::File& f, const std::string&) {
        return f.write_grid("/FUZZ/NEW/GRID///W/", 420, 2, 1, cells, "MM", 1.0f).ok();
      },
      [](kel::File& f, const std::string& listed) { return f.alias_add(listed, "/FUZZ/NEW/ALIAS///W/").ok(); },
      [](kel::File& f, const std::string&) { return f.alias_remove("/FUZZ/NEW/ALIAS///W/").ok(); },
      [](kel::File& f, const std::string&) { return f.alias_add("/FUZZ/NEW/TEXT///W/", "/FUZZ/NEW/ALIAS///W/").ok(); },
      [](kel::File& f, const std::string& listed) { return f.delete_record(listed).ok(); },
      [](kel::File& f, const std::string& listed) { return f.undelete_record(listed).ok(); },
      [](kel::File& f, const std::string&) { return f.delete_record("/FUZZ/NEW/PD///W/").ok(); },
  };
  return steps;
}

uint64_t file_bytes(const std::string& path) {
  std::error_code ec;
  const uint64_t n = std::filesystem::file_size(path, ec);
  FUZZ_CHECK(!ec);
  return n;
}

// The words each step's record takes (info block, areas and end marker):
// what the step adds to a new, sound file, where it adds no bin block.
const std::vector<uint64_t>& record_words() {
  static const std::vector<uint64_t> words = [] {
    const std::string path = fuzz::scratch().path("sizes.kel");
    auto file = kel::File::create(path);
    FUZZ_CHECK(file.ok());
    std::vector<uint64_t> out;
    uint64_t before = file_bytes(path);
    for (const WriteStep& step : write_steps()) {
      (void)step(file.value(), "/FUZZ/NEW/TEXT///W/");
      const uint64_t after = file_bytes(path);
      out.push_back((after - before) / 8);
      before = after;
    }
    return out;
  }();
  return words;
}

// The header word `index` of the file as a writer reads it (in either byte
// order, as the header is accepted).
int64_t header_word(const std::string& path, int index) {
  std::ifstream in(path, std::ios::binary);
  char raw[800] = {};
  in.read(raw, sizeof raw);
  uint64_t word;
  std::memcpy(&word, raw + 8 * index, 8);
  if (std::memcmp(raw, "ZKEL", 4) != 0) word = __builtin_bswap64(word);
  return static_cast<int64_t>(word);
}

// The words of one bin block as the header lays it out, or 0 when no
// writer would add such a block (it refuses blocks over 2^24 words).
uint64_t bin_block_words(const std::string& path) {
  const int64_t bins = static_cast<int32_t>(header_word(path, 21));
  const int64_t bin_size = static_cast<int32_t>(header_word(path, 23));
  if (bins < 1 || bin_size < 1 || bins * bin_size + 1 > (int64_t{1} << 24)) return 0;
  return static_cast<uint64_t>(bins * bin_size + 1);
}

// The integrity findings, each once; those of the end of data and the bin
// counters without their numbers, which any store moves.
std::set<std::string> findings_of(kel::File& file) {
  std::set<std::string> out;
  for (const std::string& f : file.check_file()) {
    if (f == "File integrity OK") continue;
    // The counters' findings hold counts that every store moves.
    constexpr std::string_view kCounted[] = {"End of data beyond end of file", "Invalid bins_used",
                                             "Invalid hashes_used", "Invalid next_empty_bin", "Invalid bins_remaining"};
    std::string key = f;
    for (std::string_view prefix : kCounted) {
      if (f.starts_with(prefix)) key = std::string(prefix);
    }
    out.insert(std::move(key));
  }
  return out;
}

// Runs every write step on the file at `path`, checking after each record
// store that succeeded that it added no finding and grew the file by no
// more than its record and one bin block. The entry changes (aliases,
// delete, undelete) are not held to it: making an entry live makes the
// check look at its record, damaged or not, and they run last.
void write_some(kel::File& file, const std::string& path, const std::string& listed, bool header_mode) {
  const std::vector<uint64_t>& words = record_words();
  std::set<std::string> findings = findings_of(file);
  for (size_t i = 0; i < write_steps().size(); ++i) {
    if (i >= kRecordStores) {
      (void)write_steps()[i](file, listed);
      continue;
    }
    const uint64_t size_before = file_bytes(path);
    const uint64_t block = bin_block_words(path);
    if (!write_steps()[i](file, listed)) continue;
    const uint64_t grown = file_bytes(path) - std::min(size_before, file_bytes(path));
    if (grown > 8 * (words[i] + block)) {
      std::fprintf(stderr, "step %zu grew the file by %llu bytes (record %llu words, bin block %llu)\n", i,
                   static_cast<unsigned long long>(grown), static_cast<unsigned long long>(words[i]),
                   static_cast<unsigned long long>(block));
    }
    FUZZ_CHECK(grown <= 8 * (words[i] + block));
    // The findings are held only where the header alone was damaged: in an
    // image damaged anywhere, a store may well reach damage that nothing
    // before it looked at (a bin whose garbage last word becomes its
    // overflow link once an entry there is rewritten, ...).
    if (!header_mode) continue;
    std::set<std::string> after = findings_of(file);
    for (const std::string& f : after) {
      if (findings.count(f) == 0) std::fprintf(stderr, "step %zu added the finding: %s\n", i, f.c_str());
    }
    FUZZ_CHECK(std::includes(findings.begin(), findings.end(), after.begin(), after.end()));
    findings = std::move(after);
  }
}

// Header mode. The header words writers place things by, and values they
// often hold or are confused with (this layout's addresses, counts of the
// compact and the new-file layouts, the largest and negative words).
constexpr int kHeaderWordsSet[] = {5, 15, 16, 19, 21, 22, 23, 24, 25, 26, 27, 99};
constexpr int64_t kTypicalWords[] = {
    0,    3,    50,   99,   100,   178,   9372,  15773, 15772,        9572,  200,  32,  8192,
    6401, 8191, 108,  -1,   -2,    -97534, -97532, int64_t{1} << 31, int64_t{1} << 40, INT64_MAX, INT64_MIN,
};

// A new file holding a few records of several kinds, an alias and a
// deleted record, built once.
const std::vector<uint8_t>& fresh_image() {
  static const std::vector<uint8_t> image = [] {
    const std::string path = fuzz::scratch().path("fresh.kel");
    {
      auto file = kel::File::create(path);
      FUZZ_CHECK(file.ok());
      kel::File& f = file.value();
      static const double values[] = {1.0, 2.0, 3.0, 4.0};
      FUZZ_CHECK(f.write_text("/FUZZ/OLD/TEXT///A/", "kept").ok());
      FUZZ_CHECK(f.write_ts_multi("/FUZZ/REG/FLOW//1DAY/OBS/", values, "30DEC1999", 86400, "CFS", "INST-VAL").ok());
      FUZZ_CHECK(f.write_pd("/FUZZ/OLD/PD///A/", std::span(values, 2), std::span(values, 2), 1, "FT", "CFS").ok());
      FUZZ_CHECK(f.alias_add("/FUZZ/OLD/TEXT///A/", "/FUZZ/OLD/ALIAS///A/").ok());
      FUZZ_CHECK(f.write_text("/FUZZ/OLD/GONE///A/", "gone").ok());
      FUZZ_CHECK(f.delete_record("/FUZZ/OLD/GONE///A/").ok());
    }
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return image;
}

constexpr std::string_view kHeaderMode = "HDRW";

// The fresh image with header words set by the input after "HDRW": pairs
// of bytes (a word of kHeaderWordsSet, then a value of kTypicalWords), a
// value byte beyond that table taking the next 8 bytes as the word itself.
std::vector<uint8_t> header_mutant(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image = fresh_image();
  size_t i = kHeaderMode.size();
  while (i + 2 <= size) {
    const int word = kHeaderWordsSet[data[i] % std::size(kHeaderWordsSet)];
    const size_t pick = data[i + 1];
    i += 2;
    int64_t value;
    if (pick < std::size(kTypicalWords)) {
      value = kTypicalWords[pick];
    } else {
      if (i + 8 > size) break;
      std::memcpy(&value, data + i, 8);
      i += 8;
    }
    std::memcpy(image.data() + 8 * word, &value, 8);
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Scratch& scratch = fuzz::scratch();
  // In header mode every store is tried, wherever the end of data lies:
  // a store that would make the file far longer must fail.
  std::vector<uint8_t> mutant;
  const bool header_mode = size >= kHeaderMode.size() && std::memcmp(data, kHeaderMode.data(), kHeaderMode.size()) == 0;
  if (header_mode) {
    mutant = header_mutant(data, size);
    data = mutant.data();
    size = mutant.size();
  }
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
    const std::string victim_path = scratch.write("squeeze.kel", data, size);
    auto victim = kel::File::open(victim_path);
    if (victim.ok()) {
      write_some(victim.value(), victim_path, pathnames.front(), header_mode);
      if (victim->squeeze().ok() && victim->is_open()) {
        (void)victim->catalog(std::nullopt);
        (void)victim->check_file();
      }
    }
  }
  return 0;
}
