#include "Launcher/Win32/Clock.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace Fenwix::Launcher::Win32 {
namespace {

std::uint64_t SystemMonotonicMilliseconds() {
    // Asked for once, since the frequency does not change while the system runs.
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    // Whole seconds and the rest are scaled separately, because counter * 1000 could overflow
    // after a long uptime. At 10,000,000 counts a second, 25,000,000 counts give 2 * 1000 + 500 =
    // 2500.
    const auto whole = counter.QuadPart / frequency;
    const auto rest = counter.QuadPart % frequency;
    return static_cast<std::uint64_t>(whole * 1000 + rest * 1000 / frequency);
}

std::int64_t ToMinutes(const SYSTEMTIME& time) {
    FILETIME fileTime{};
    ::SystemTimeToFileTime(&time, &fileTime);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    // One minute is 600,000,000 ticks of 100 nanoseconds.
    return static_cast<std::int64_t>(ticks / 600000000ULL);
}

std::int64_t SystemUtcNowTicks() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool SystemWaitForObject(HANDLE object, std::uint32_t milliseconds) {
    return ::WaitForSingleObject(object, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

SYSTEMTIME GetUtcNow() {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    return utc;
}

LocalTime GetLocalNow() {
    const SYSTEMTIME utc = GetUtcNow();
    LocalTime local;
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local.time)) {
        // Without a conversion UTC stands in for local time, and the offset below comes out as 0.
        local.time = utc;
    }
    SYSTEMTIME utcMinute = utc;
    SYSTEMTIME localMinute = local.time;
    utcMinute.wSecond = localMinute.wSecond = 0;
    utcMinute.wMilliseconds = localMinute.wMilliseconds = 0;
    // Whole dates are compared, so a change of day does no harm: 23:30 UTC and 01:30 local on the
    // next day give 120.
    local.offsetMinutes = static_cast<int>(ToMinutes(localMinute) - ToMinutes(utcMinute));
    return local;
}

SYSTEMTIME ToLocalTime(const FILETIME& utc) {
    SYSTEMTIME utcTime{};
    SYSTEMTIME local{};
    ::FileTimeToSystemTime(&utc, &utcTime);
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &local)) {
        return utcTime;
    }
    return local;
}

std::int64_t UtcNowTicks() { return FENWIX_SEAM_OR(UtcNowTicksSeam, SystemUtcNowTicks)(); }

std::uint64_t MonotonicMilliseconds() {
    return FENWIX_SEAM_OR(MonotonicMillisecondsSeam, SystemMonotonicMilliseconds)();
}

void Sleep(std::uint32_t milliseconds) { FENWIX_SEAM_OR(SleepSeam, ::Sleep)(milliseconds); }

bool WaitForObject(HANDLE object, std::uint32_t milliseconds) {
    return FENWIX_SEAM_OR(WaitForObjectSeam, SystemWaitForObject)(object, milliseconds);
}

std::wstring TwoDigits(int value) {
    wchar_t text[8];
    std::swprintf(text, 8, L"%02d", value);
    return text;
}

std::wstring FormatDate(const SYSTEMTIME& time) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%04u-%02u-%02u", time.wYear, time.wMonth, time.wDay);
    return text;
}

std::wstring FormatOffset(int offsetMinutes) {
    const int magnitude = std::abs(offsetMinutes);
    // The sign is written apart from the digits, as hours alone would lose it: -30 becomes
    // "-00:30", and -210 becomes "-03:30".
    return std::wstring(offsetMinutes < 0 ? L"-" : L"+") + TwoDigits(magnitude / 60) + L":" + TwoDigits(magnitude % 60);
}

}  // namespace Fenwix::Launcher::Win32
