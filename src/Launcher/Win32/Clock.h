#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Launcher/Base/Seam.h"

namespace Fenwix::Launcher::Win32 {

// A local wall-clock time and its offset from UTC at that moment.
struct LocalTime {
    SYSTEMTIME time{};
    int offsetMinutes = 0;
};

[[nodiscard]] LocalTime GetLocalNow();
[[nodiscard]] SYSTEMTIME GetUtcNow();
// UTC wall-clock time in 100-nanosecond ticks since 1601 (a FILETIME's value), for intervals that
// follow the wall clock, such as the coordinator's refresh interval.
[[nodiscard]] std::int64_t UtcNowTicks();
// A UTC file time as local time (with the daylight rules of that date).
[[nodiscard]] SYSTEMTIME ToLocalTime(const FILETIME& utc);
// Milliseconds of a monotonic clock.
[[nodiscard]] std::uint64_t MonotonicMilliseconds();
// Pauses the calling thread.
void Sleep(std::uint32_t milliseconds);
// Waits at most the given time for a kernel object to be signalled; true when it was. A failed wait
// counts as not signalled.
[[nodiscard]] bool WaitForObject(HANDLE object, std::uint32_t milliseconds);

// Every pause, wait, deadline and interval of the launcher goes through these, so that tests can run
// retry tables of many minutes in seconds and move the wall clock while the product waits the real
// times. The local time of log lines and report time stamps always comes from the system.
FENWIX_SEAM(MonotonicMillisecondsSeam, std::uint64_t());
FENWIX_SEAM(SleepSeam, void(std::uint32_t milliseconds));
FENWIX_SEAM(WaitForObjectSeam, bool(HANDLE object, std::uint32_t milliseconds));
FENWIX_SEAM(UtcNowTicksSeam, std::int64_t());

// Culture-independent formatting: zero-padded fields, "+hh:mm" / "-hh:mm" offsets.
[[nodiscard]] std::wstring FormatDate(const SYSTEMTIME& time);  // yyyy-MM-dd
[[nodiscard]] std::wstring FormatOffset(int offsetMinutes);     // +hh:mm
[[nodiscard]] std::wstring TwoDigits(int value);

}  // namespace Fenwix::Launcher::Win32
