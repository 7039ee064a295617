// Private memory and handles of the normal-mode coordinator over many timer ticks. The wall clock moves
// an hour before each tick, so every tick is due and runs a full refresh cycle against the update
// service the launcher's settings name (scripts/bench-coordinator points them at the local service).
// Used by scripts/bench-coordinator; not a test.
//
// CoordinatorMemoryBenchmark.exe [ticks] [--empty-cache]
//
// --empty-cache: before each tick the download cache, the package registrations and the package
// folders are removed, so that every cycle downloads, extracts and verifies again.
// Prints "tick=<n> private_bytes=<b> handles=<h> seconds=<s>" after ticks 10, 100, 250, 500, ... and
// the last, then the growth from tick 10 to the last.

#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "BenchmarkSupport.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Orchestration/Coordinator.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"

namespace {

using Fenwix::Launcher::Benchmarks::Seconds;

namespace Coordinator = Fenwix::Launcher::Orchestration::Coordinator;
namespace Seams = Fenwix::Launcher::Tests::Seams;
namespace Win32 = Fenwix::Launcher::Win32;

constexpr std::int64_t kHour = 36000000000LL;

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters));
    // Commit charge; Wine reports it as PagefileUsage and leaves PrivateUsage at 0.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

// SYSTEM_HANDLE_INFORMATION (class 16) as ntdll fills it.
struct SystemHandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct SystemHandleList {
    ULONG count;
    SystemHandleEntry entries[1];
};

// The process's handles in the system's handle list, for systems whose GetProcessHandleCount
// reports nothing (Wine 8 gives 0 handles).
DWORD CountHandlesInSystemList() {
    using QueryFunction = NTSTATUS(NTAPI*)(ULONG, PVOID, ULONG, PULONG);
    const auto query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) {
        return 0;
    }
    std::vector<std::byte> buffer(1 << 20);
    constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
    NTSTATUS status = kInfoLengthMismatch;
    while ((status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), nullptr)) == kInfoLengthMismatch) {
        buffer.resize(buffer.size() * 2);
    }
    if (status < 0) {
        return 0;
    }
    const auto* list = reinterpret_cast<const SystemHandleList*>(buffer.data());
    const DWORD self = ::GetCurrentProcessId();
    DWORD count = 0;
    for (ULONG i = 0; i < list->count; ++i) {
        count += list->entries[i].ownerProcessId == self ? 1 : 0;
    }
    return count;
}

DWORD HandleCount() {
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count != 0) {
        return count;
    }
    return CountHandlesInSystemList();
}

void EmptyCacheAndInstallations() {
    namespace Settings = Fenwix::Launcher::Registry::RegistrySettings;
    for (const auto& package : Settings::GetInstalledPackages()) {
        if (package.InstallDirectory && Win32::DirectoryExists(*package.InstallDirectory)) {
            Win32::DeleteDirectoryTree(*package.InstallDirectory);
        }
        Settings::UnregisterPackage(package.PackageId.value_or(L""));
    }
    const std::wstring& cache = Fenwix::Launcher::Cycle::PackageUpdater::TempPackageDirectory();
    if (Win32::DirectoryExists(cache)) {
        Win32::DeleteDirectoryTree(cache);
    }
}

bool IsReported(int tick, int total) { return tick == 10 || tick == 100 || tick % 250 == 0 || tick == total; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int total = 1000;
    bool emptyCache = false;
    for (int i = 1; i < argc; ++i) {
        if (std::wstring(argv[i]) == L"--empty-cache") {
            emptyCache = true;
        } else {
            total = std::wcstol(argv[i], nullptr, 10);
        }
    }
    std::int64_t now = 134000000000000000LL;
    Seams::ClockHooks hooks;
    hooks.utcNowTicks = [&now] { return now; };
    const Seams::Clock clock(std::move(hooks));
    Coordinator::Testing::SetLastExecutionTime(now);
    Coordinator::Testing::SetLastSnapshot(Coordinator::RegistrySnapshot::Capture());

    const double start = Seconds();
    SIZE_T firstBytes = 0;
    DWORD firstHandles = 0;
    SIZE_T bytes = 0;
    DWORD handles = 0;
    for (int tick = 1; tick <= total; ++tick) {
        if (emptyCache) {
            EmptyCacheAndInstallations();
        }
        now += kHour;
        Coordinator::CheckAndExecute();
        if (IsReported(tick, total)) {
            bytes = PrivateBytes();
            handles = HandleCount();
            if (tick == 10) {
                firstBytes = bytes;
                firstHandles = handles;
            }
            std::printf("tick=%d private_bytes=%zu handles=%lu seconds=%.1f\n", tick, static_cast<size_t>(bytes),
                        static_cast<unsigned long>(handles), Seconds() - start);
            std::fflush(stdout);
        }
    }
    std::printf("growth from tick 10 to tick %d: private bytes %+.1f KiB (%.3fx), handles %+ld\n", total,
                (static_cast<double>(bytes) - static_cast<double>(firstBytes)) / 1024.0,
                static_cast<double>(bytes) / static_cast<double>(firstBytes),
                static_cast<long>(handles) - static_cast<long>(firstHandles));
    return 0;
}
