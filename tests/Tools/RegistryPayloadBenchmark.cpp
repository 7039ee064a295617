// Applies a registry payload through the payload manager, or only reads one, and prints the time
// taken and the process's memory. Used by scripts/bench-registry; not a test.
//
// RegistryPayloadBenchmark.exe apply <file.hkcu.reg>   package "Bench.Payload" 1.0, per-user
// RegistryPayloadBenchmark.exe parse <file.hkcu.reg>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <exception>
#include <string>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"

namespace {

namespace Launcher = Fenwix::Launcher;
namespace Win32 = Fenwix::Launcher::Win32;

// The counter's frequency is fixed while the system runs, so it can be read after the measurement.
// At 10000000 ticks per second, a difference of 25000000 gives 2.5 seconds.
double Seconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof(memory));
    return memory;
}

// Joins the two 32-bit halves of the size. The high half is widened first, since shifting a 32-bit
// value by 32 is undefined; a high half of 1 and a low half of 0 give 4294967296. If the query
// fails, the zeroed data yields 0.
std::uint64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Apply(const std::wstring& path) {
    Launcher::Models::PackageManifest manifest;
    manifest.PackageId = L"Bench.Payload";
    manifest.Version = L"1.0";
    manifest.Files = std::vector<std::optional<Launcher::Models::PackageFile>>{
        Launcher::Models::PackageFile{Win32::GetFileName(path), L"0", Launcher::Models::FileLocation::Registry}};
    return Launcher::Payload::RegistryFileManager::ApplyRegistryFiles(
        manifest, Win32::GetDirectoryName(path), L"C:\\Bench", Launcher::Models::InstallationType::PerUser, nullptr);
}

std::size_t ValueCount(const Launcher::Models::Registry::RegistryFileEntry& entry) {
    std::size_t values = 0;
    for (const auto& section : entry.KeyOperations) {
        values += section.Values ? section.Values->size() : 0;
    }
    return values;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || (std::wcscmp(argv[1], L"apply") != 0 && std::wcscmp(argv[1], L"parse") != 0)) {
        std::fwprintf(stderr, L"usage: RegistryPayloadBenchmark apply|parse <file.hkcu.reg>\n");
        return 2;
    }
    const std::wstring path = argv[2];
    const bool apply = std::wcscmp(argv[1], L"apply") == 0;
    const PROCESS_MEMORY_COUNTERS before = Memory();
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    std::size_t values = 0;
    try {
        ::QueryPerformanceCounter(&start);
        if (apply) {
            if (!Apply(path)) {
                std::fwprintf(stderr, L"apply failed; see the launcher's log\n");
                return 1;
            }
        } else {
            const auto entry = Launcher::Payload::RegistryFileParser::Parse(
                path, L"C:\\Bench", Launcher::Models::Registry::RegistryHiveType::CurrentUser);
            ::QueryPerformanceCounter(&end);
            values = ValueCount(entry);
        }
        if (apply) {
            ::QueryPerformanceCounter(&end);
        }
    } catch (const std::exception& error) {
        std::fwprintf(stderr, L"failed: %ls\n",
                      Fenwix::Launcher::Base::ExceptionExtensions::GetFullMessage(error, 10).c_str());
        return 1;
    }
    const PROCESS_MEMORY_COUNTERS after = Memory();
    const double seconds = Seconds(start, end);
    const std::uint64_t bytes = FileSize(path);
    std::wprintf(
        L"file_bytes=%llu values=%llu seconds=%.3f throughput_mb_s=%.1f peak_pagefile_growth_kb=%llu "
        L"peak_working_set_growth_kb=%llu\n",
        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(values), seconds,
        static_cast<double>(bytes) / 1048576.0 / seconds,
        static_cast<unsigned long long>((after.PeakPagefileUsage - before.PagefileUsage) / 1024),
        static_cast<unsigned long long>((after.PeakWorkingSetSize - before.WorkingSetSize) / 1024));
    return 0;
}
