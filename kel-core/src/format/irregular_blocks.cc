// Irregular series in calendar blocks: the record a time of an irregular
// series belongs in, by the length its E part names.
#include <array>
#include <optional>
#include <string_view>

#include "format/unicode.h"
#include "kel/dates.h"
#include "kel/series.h"

namespace kel {

namespace {

struct IrregularBlockName {
  std::string_view name;
  IrregularBlock block;
};

// IR-DAY: a day; IR-MONTH: a month; IR-YEAR: a calendar year; IR-DECADE:
// ten years from a year divisible by 10; IR-CENTURY: a hundred years from a
// year divisible by 100.
constexpr std::array<IrregularBlockName, 5> kIrregularBlocks{{
    {"IR-DAY", {0, 1}},
    {"IR-MONTH", {1, 0}},
    {"IR-YEAR", {12, 0}},
    {"IR-DECADE", {120, 0}},
    {"IR-CENTURY", {1200, 0}},
}};

int32_t floor_to(int32_t year, int32_t step) {
  int32_t q = year / step;
  if (year % step < 0) --q;
  return q * step;
}

}  // namespace

std::optional<IrregularBlock> irregular_block_of(std::string_view e_part) {
  const std::string upper = to_upper_full(e_part);
  for (const IrregularBlockName& b : kIrregularBlocks) {
    if (upper == b.name) return b.block;
  }
  return std::nullopt;
}

int32_t irregular_block_start(int32_t day, const IrregularBlock& block) {
  if (block.days > 0 || block.months <= 0) return day;
  const Ymd ymd = julian_to_ymd(day);
  if (block.months == 1) return ymd_to_julian(ymd.year, ymd.month, 1);
  return ymd_to_julian(floor_to(ymd.year, block.months / 12), 1, 1);
}

int32_t irregular_block_end(int32_t start, const IrregularBlock& block) {
  if (block.days > 0 || block.months <= 0) return start + 1;
  const Ymd ymd = julian_to_ymd(start);
  return ymd_to_julian(ymd.year, ymd.month + block.months, 1);
}

}  // namespace kel
