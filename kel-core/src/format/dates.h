// Month names of date texts, shared by the parser and the block calendar
// (format/calendar.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "kel/dates.h"

namespace kel {

// The month abbreviations of date texts, three letters each, January first.
constexpr std::string_view kMonthNames = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";

// Day-number arithmetic: day numbers and years are 32-bit and wrap around
// (modular since C++20), so that no input can overflow.
namespace wrap32 {
constexpr int32_t narrow(uint32_t v) { return static_cast<int32_t>(v); }
constexpr int32_t add(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
constexpr int32_t sub(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
constexpr int32_t mul(int32_t a, int32_t b) { return narrow(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
}  // namespace wrap32

}  // namespace kel
