// Small helpers of the benchmark programs in this folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Fenwix::Launcher::Benchmarks {

// Seconds of the performance counter, for differences.
inline double Seconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The file's length; 0 when it cannot be read.
inline std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace Fenwix::Launcher::Benchmarks
