// Month names of date texts, shared by the parser and the block calendar
// (format/calendar.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "kel/dates.h"

namespace kel {

// The month abbreviations of date texts, three letters each, January first.
constexpr std::string_view kMonthNames = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

}  // namespace kel
