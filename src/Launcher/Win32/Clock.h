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
// A UTC file time as local time (with the daylight rules of that date).
[[nodiscard]] SYSTEMTIME ToLocalTime(const FILETIME& utc);
// Milliseconds of a monotonic clock.
[[nodiscard]] std::uint64_t MonotonicMilliseconds();
// Pauses the calling thread.
void Sleep(std::uint32_t milliseconds);
// Waits at most the given time for a kernel object to be signalled; true when it was. A failed wait
// counts as not signalled.
[[nodiscard]] bool WaitForObject(HANDLE object, std::uint32_t milliseconds);

// Every pause, wait and deadline of the launcher goes through these three, so that tests can run
// retry tables of many minutes in seconds while the product waits the real times. A hook left
// empty keeps the real call.
struct ClockHooks {
    std::function<std::uint64_t()> monotonicMilliseconds;
    std::function<void(std::uint32_t)> sleep;
    std::function<bool(HANDLE, std::uint32_t)> waitForObject;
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
