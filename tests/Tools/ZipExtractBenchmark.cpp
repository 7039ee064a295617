// Extracts one archive into a new folder and prints the time taken, the throughput and the
// process's peak memory. Used by scripts/bench-zip; not a test.
//
// ZipExtractBenchmark.exe <archive> <destination folder>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

using Fenwix::Launcher::Win32::FileEntry;

// Adds up file sizes by recursion; a folder adds what lies below it and nothing of its own, so an
// empty one counts 0. Files already in the destination would be counted too, so the figure is the
// archive's own when the folder starts out new.
std::uint64_t ExtractedBytes(const std::wstring& folder) {
    std::uint64_t total = 0;
    for (const FileEntry& entry : Fenwix::Launcher::Win32::ListDirectory(folder)) {
        total += entry.isDirectory ? ExtractedBytes(folder + L"\\" + entry.name) : entry.size;
    }
    return total;
}

// The counter's frequency is in ticks per second, so 25,000,000 ticks at 10,000,000 per second
// give 2.5. Both values become double before the division, which keeps the fraction.
double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: ZipExtractBenchmark <archive> <destination folder>\n");
        return 2;
    }
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    try {
        ::QueryPerformanceCounter(&start);
        Fenwix::Launcher::Download::ZipArchive::ExtractToDirectory(argv[1], argv[2]);
        ::QueryPerformanceCounter(&end);
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"extraction failed: %ls\n",
                      Fenwix::Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
    const double seconds = Seconds(start, end);
    const std::uint64_t bytes = ExtractedBytes(argv[2]);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof(memory));
    std::wprintf(
        L"extracted_bytes=%llu seconds=%.3f throughput_mb_s=%.1f peak_working_set_kb=%llu "
        L"peak_pagefile_kb=%llu\n",
        static_cast<unsigned long long>(bytes), seconds, static_cast<double>(bytes) / 1048576.0 / seconds,
        static_cast<unsigned long long>(memory.PeakWorkingSetSize / 1024),
        static_cast<unsigned long long>(memory.PeakPagefileUsage / 1024));
    return 0;
}
