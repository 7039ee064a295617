// Private memory of the normal-mode coordinator after many simulated timer ticks: every tick is due,
// so each one runs a full refresh cycle (against an update service that cannot be reached, set by the
// caller through the ApiBaseUri setting). Prints the private bytes after 10 ticks and after all.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "Launcher/Orchestration/Coordinator.h"
#include "Launcher/Win32/Clock.h"

namespace {

namespace Coordinator = Fenwix::Launcher::Orchestration::Coordinator;

constexpr std::int64_t kHour = 36000000000LL;

SIZE_T PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters));
    // Commit charge; Wine reports it as PagefileUsage and leaves PrivateUsage at 0.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int total = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 1000;
    std::int64_t now = 134000000000000000LL;
    Fenwix::Launcher::Win32::ClockHooks hooks;
    hooks.utcNowTicks = [&now] { return now; };
    Fenwix::Launcher::Win32::Testing::SetClockHooks(std::move(hooks));
    Coordinator::Testing::SetLastExecutionTime(now);
    Coordinator::Testing::SetLastSnapshot(Coordinator::RegistrySnapshot::Capture());

    SIZE_T afterTen = 0;
    for (int tick = 1; tick <= total; ++tick) {
        now += kHour;
        Coordinator::CheckAndExecute();
        if (tick == 10) {
            afterTen = PrivateBytes();
        }
    }
    const SIZE_T afterAll = PrivateBytes();
    std::printf("private bytes after 10 ticks: %zu\n", static_cast<size_t>(afterTen));
    std::printf("private bytes after %d ticks: %zu\n", total, static_cast<size_t>(afterAll));
    std::printf("growth: %+.1f KiB (%.3fx)\n", (static_cast<double>(afterAll) - static_cast<double>(afterTen)) / 1024.0,
                static_cast<double>(afterAll) / static_cast<double>(afterTen));
    return 0;
}
