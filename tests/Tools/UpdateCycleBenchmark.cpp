// One update cycle in this process, timed: "cycle-ms <milliseconds>" on the last line. The launcher's
// settings must point at an update service (scripts/bench-cycle sets them up).
#include <windows.h>

#include <cstdio>

#include "Launcher/Cycle/PackageUpdater.h"

int wmain() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    Fenwix::Launcher::Cycle::PackageUpdater::CheckAndApplyUpdates({});
    ::QueryPerformanceCounter(&end);
    const double milliseconds =
        static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
    std::printf("cycle-ms %.1f\n", milliseconds);
    return 0;
}
