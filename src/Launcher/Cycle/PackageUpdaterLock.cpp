#include "Launcher/Cycle/PackageUpdater.h"

#include <algorithm>

#include "Launcher/Cycle/PackageUpdaterInternal.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Synchronization.h"

namespace Fenwix::Launcher::Cycle::PackageUpdater {
namespace {

constexpr std::uint32_t LockPollMilliseconds = 1000;

}  // namespace

std::optional<CycleLock> AcquireCycleLock(std::uint32_t waitMilliseconds) {
    const std::wstring path = CycleLockPath();
    CreateTemporaryFolder(Win32::GetDirectoryName(path));
    RequireNoLinkInTemporaryFolder(path);
    const std::uint64_t startedAt = Win32::MonotonicMilliseconds();
    for (bool announced = false;; announced = true) {
        if (Win32::UniqueHandle file = Win32::TryLockFile(path)) {
            return CycleLock(std::move(file));
        }
        const std::uint64_t waited = Win32::MonotonicMilliseconds() - startedAt;
        if (waited >= waitMilliseconds) {
            return std::nullopt;
        }
        if (!announced) {
            PrintAndLog(L"Another update cycle is using '" + TempPackageDirectory() + L"', waiting up to " +
                        FormatMinutes(waitMilliseconds) + L" for it to end");
        }
        Win32::Sleep(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(LockPollMilliseconds, waitMilliseconds - waited)));
    }
}

std::wstring FormatMinutes(std::uint32_t milliseconds) {
    const std::uint32_t minutes = milliseconds / 60000;
    return std::to_wstring(minutes) + (minutes == 1 ? L" minute" : L" minutes");
}

}  // namespace Fenwix::Launcher::Cycle::PackageUpdater
