#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Fenwix::Launcher::Win32 {

// A local wall-clock time and its offset from UTC at that moment.
struct LocalTime {
    SYSTEMTIME time{};
    int offsetMinutes = 0;
};

[[nodiscard]] LocalTime GetLocalNow();
[[nodiscard]] SYSTEMTIME GetUtcNow();
// A UTC file time as local time (with the daylight rules of that date).
[[nodiscard]] SYSTEMTIME ToLocalTime(const FILETIME& utc);
// Milliseconds of a monotonic clock.
[[nodiscard]] std::uint64_t MonotonicMilliseconds();

// Culture-independent formatting: zero-padded fields, "+hh:mm" / "-hh:mm" offsets.
[[nodiscard]] std::wstring FormatDate(const SYSTEMTIME& time);  // yyyy-MM-dd
[[nodiscard]] std::wstring FormatOffset(int offsetMinutes);     // +hh:mm
[[nodiscard]] std::wstring TwoDigits(int value);

}  // namespace Fenwix::Launcher::Win32
