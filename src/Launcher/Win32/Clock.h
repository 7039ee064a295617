#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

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
// times. A hook left empty keeps the real call. The local time of log lines and report time stamps
// always comes from the system.
struct ClockHooks {
    std::function<std::uint64_t()> monotonicMilliseconds;
    std::function<void(std::uint32_t)> sleep;
    std::function<bool(HANDLE, std::uint32_t)> waitForObject;
    std::function<std::int64_t()> utcNowTicks;
};

namespace Testing {
// Set before any other thread uses the clock; an empty set restores the real clock.
void SetClockHooks(ClockHooks hooks);
}  // namespace Testing

// Culture-independent formatting: zero-padded fields, "+hh:mm" / "-hh:mm" offsets.
[[nodiscard]] std::wstring FormatDate(const SYSTEMTIME& time);  // yyyy-MM-dd
[[nodiscard]] std::wstring FormatOffset(int offsetMinutes);     // +hh:mm
[[nodiscard]] std::wstring TwoDigits(int value);

}  // namespace Fenwix::Launcher::Win32
