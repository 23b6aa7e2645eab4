// The condensed listing.
//
// Invariants: the catalog is walked once; a series' records are ordered by
// (day, catalog position), so the listing is the same for the same file
// whatever the bins' order within a day; every count comes from a record
// read (never from the bin entry), so a series' figures agree with what its
// readers give.
//
// A file read from a source is told ahead, a part of the groups at a time,
// which records the summaries read (read_ahead.h).
#include "ops/series_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "format/calendar.h"
#include "format/unicode.h"
#include "ops/catalog.h"
#include "ops/lookups.h"
#include "ops/read_ahead.h"
#include "records/timeseries.h"

namespace kel {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// The six parts of a pathname "/A/B/C/D/E/F/"; nullopt for any other
// number of slashes.
std::optional<std::array<std::string_view, 6>> six_parts(std::string_view pathname) {
  if (pathname.size() < 7 || pathname.front() != '/' || pathname.back() != '/') return std::nullopt;
  std::array<std::string_view, 6> parts;
  std::string_view rest = pathname.substr(1, pathname.size() - 2);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t slash = rest.find('/');
    if ((slash == std::string_view::npos) != (i == parts.size() - 1)) return std::nullopt;
    parts[i] = rest.substr(0, slash);
    if (slash != std::string_view::npos) rest.remove_prefix(slash + 1);
  }
  return parts;
}

struct Listed {
  std::string pathname;
  std::optional<int32_t> day;
  size_t order = 0;          // position in the catalog
  int64_t info_address = 0;  // as its bin entry gives it
};

struct Group {
  std::string pathname;
  bool irregular = false;
  std::vector<Listed> records;
};

Status summarize_regular(NativeFile& file, SeriesSummary& out) {
  for (size_t i = 0; i < out.blocks.size(); ++i) {
    KEL_ASSIGN(std::optional<TsSizes> sizes, read_record(file, out.blocks[i], decode_ts_sizes));
    if (sizes) out.count += sizes->number_values;
  }
  KEL_ASSIGN(std::optional<TimeSeriesData> head, read_record(file, out.blocks.front(), decode_ts));
  std::optional<TimeSeriesData> tail;
  if (out.blocks.size() > 1) {
    KEL_ASSIGN(tail, read_record(file, out.blocks.back(), decode_ts));
  }
  const std::vector<double> none;
  const std::vector<double>& first = head ? head->values : none;
  const std::vector<double>& last = out.blocks.size() > 1 ? (tail ? tail->values : none) : first;
  for (size_t i = 0; i < first.size(); ++i) {
    if (!std::isnan(first[i])) {
      out.first_present = static_cast<int64_t>(i);
      break;
    }
  }
  for (size_t i = last.size(); i-- > 0;) {
    if (!std::isnan(last[i])) {
      out.last_present = static_cast<int64_t>(i);
      break;
    }
  }
  out.last_count = static_cast<int64_t>(last.size());
  return ok_status();
}

Status summarize_irregular(NativeFile& file, const std::vector<Listed>& records, SeriesSummary& out) {
  for (const Listed& r : records) {
    KEL_ASSIGN(std::optional<IrregularTimes> times, read_record(file, r.pathname, decode_ts_times));
    if (!times) continue;
    const int64_t base = static_cast<int64_t>(r.day.value_or(0)) * kSecondsPerDay;
    for (const int32_t t : times->times) {
      const int64_t s = base + static_cast<int64_t>(t) * times->time_granularity_seconds;
      if (!out.first_time || s < *out.first_time) out.first_time = s;
      if (!out.last_time || s > *out.last_time) out.last_time = s;
    }
    out.count += static_cast<int64_t>(times->times.size());
  }
  return ok_status();
}

// Announced at once for a file read from a source: about this many bytes of
// record heads and whole records (a part of the cache).
constexpr uint64_t kAnnounceBytes = uint64_t{8} << 20;
constexpr uint64_t kAnnouncedPageBytes = 4096;

// Announces what the summaries of the groups from `from` on read (every
// record's bin and head; the first and last record of a regular series and every
// irregular record whole), as many groups as kAnnounceBytes allow, at
// least one; returns the first group not announced.
template <typename It>
It announce_groups(NativeFile& file, It from, It end, std::span<const int64_t> starts) {
  std::vector<int64_t> heads, whole;
  std::vector<std::string> pathnames;
  uint64_t bytes = 0;
  It it = from;
  for (; it != end && (it == from || bytes < kAnnounceBytes); ++it) {
    const std::vector<Listed>& records = it->second.records;
    for (const Listed& r : records) {
      heads.push_back(r.info_address);
      pathnames.push_back(r.pathname);
    }
    bytes += records.size() * kAnnouncedPageBytes;
    if (it->second.irregular) {
      for (const Listed& r : records) whole.push_back(r.info_address);
      bytes += records.size() * kMaxRecordAheadBytes / 8;
    } else {
      whole.push_back(records.front().info_address);
      whole.push_back(records.back().info_address);
      bytes += kMaxRecordAheadBytes / 4;
    }
  }
  announce_records(file, heads, whole, starts, pathnames);
  return it;
}

}  // namespace

Result<std::vector<SeriesSummary>> series_list(NativeFile& file, std::optional<std::string_view> filter,
                                               std::vector<CatalogEntry>* entries) {
  std::map<std::array<std::string, 5>, Group> groups;
  size_t order = 0;
  // Where records start, for the read-ahead of a file read from a source.
  const bool remote = file.os.is_remote();
  std::vector<int64_t> starts;
  KEL_TRY(catalog_each(file, filter, [&](const CatalogView& entry) {
    if (remote) starts.push_back(entry.info_address);
    const bool regular = entry.record_type >= 100 && entry.record_type <= 109;
    const bool irregular = is_irregular_ts(entry.record_type);
    if (entries != nullptr) {
      entries->push_back({std::string(entry.pathname), entry.status, entry.record_type, entry.store_time});
    }
    if (!regular && !irregular) return true;
    const std::optional<std::array<std::string_view, 6>> parts = six_parts(entry.pathname);
    if (!parts) return true;
    const std::array<std::string, 5> key = {to_upper_full((*parts)[0]), to_upper_full((*parts)[1]),
                                            to_upper_full((*parts)[2]), to_upper_full((*parts)[4]),
                                            to_upper_full((*parts)[5])};
    auto [at, added] = groups.try_emplace(key);
    if (added) {
      std::string& name = at->second.pathname;
      name.push_back('/');
      for (size_t i = 0; i < parts->size(); ++i) {
        if (i != 3) name.append((*parts)[i]);
        name.push_back('/');
      }
      at->second.irregular = irregular;
    }
    at->second.records.push_back(
        {std::string(entry.pathname), block_day((*parts)[3]), order++, entry.info_address});
    return true;
  }));
  std::sort(starts.begin(), starts.end());

  for (auto& [key, group] : groups) {
    std::stable_sort(group.records.begin(), group.records.end(), [](const Listed& a, const Listed& b) {
      if (a.day.has_value() != b.day.has_value()) return !a.day.has_value();
      return a.day.has_value() && *a.day < *b.day;
    });
  }

  std::vector<SeriesSummary> out;
  out.reserve(groups.size());
  auto announced = groups.begin();
  for (auto it = groups.begin(); it != groups.end(); ++it) {
    if (remote && it == announced) announced = announce_groups(file, it, groups.end(), starts);
    Group& group = it->second;
    SeriesSummary s;
    s.pathname = std::move(group.pathname);
    s.irregular = group.irregular;
    for (const Listed& r : group.records) s.blocks.push_back(r.pathname);
    s.first_day = group.records.front().day;
    s.last_day = group.records.back().day;
    KEL_ASSIGN(std::optional<std::optional<TsInfo>> info, read_record(file, s.blocks.front(), decode_ts_info));
    if (info && *info) {
      s.units = std::move((*info)->units);
      s.data_type = std::move((*info)->data_type);
    }
    if (s.irregular) {
      KEL_TRY(summarize_irregular(file, group.records, s));
    } else {
      KEL_TRY(summarize_regular(file, s));
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const SeriesSummary& a, const SeriesSummary& b) { return a.pathname < b.pathname; });
  return out;
}

}  // namespace kel
