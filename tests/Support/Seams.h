#pragma once

// The tests' overrides of the product's seams (src/Launcher/Base/Seam.h), which exist only in the
// library built for tests. Each object puts its override in when made and the one it replaced back
// when it ends (or at Restore), so that a failing test cannot leave an override behind for the next.
// Make them before the code under test starts its threads and end them after.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Orchestration/Coordinator.h"
#include "Launcher/Payload/BufferedRegistryTransaction.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Service/PackageDownloader.h"
#include "Launcher/Service/ServiceClient.h"
#include "Launcher/Shell/ShortcutCreatorPowerShell.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/Win32/ChildProcess.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/KernelTransaction.h"
#include "Launcher/Win32/Privileges.h"
#include "Launcher/Win32/RestartManager.h"
#include "Launcher/Win32/ShellExecution.h"
#include "Launcher/Win32/UserSessions.h"

#ifndef FENWIX_TEST_SEAMS
#error "The tests link the library built with its seams (FENWIX_TEST_SEAMS)."
#endif

namespace Fenwix::Launcher::Tests::Seams {

// One seam overridden; an empty function stands for the real call.
template <auto& seam>
class Override {
public:
    using Function = typename std::remove_reference_t<decltype(seam)>::Override;

    explicit Override(Function function) : previous_(seam.Exchange(std::move(function))) {}
    ~Override() { Restore(); }
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

    // Puts the replaced override back now; the end of the object then does nothing more.
    void Restore() {
        if (!restored_) {
            restored_ = true;
            seam.Exchange(std::move(previous_));
        }
    }

private:
    Function previous_;
    bool restored_ = false;
};

// Several seams overridden together, in the order given.
template <auto&... seams>
class Overrides {
public:
    explicit Overrides(typename Override<seams>::Function... functions) : overrides_(std::move(functions)...) {}

    void Restore() {
        std::apply([](auto&... each) { (each.Restore(), ...); }, overrides_);
    }

private:
    std::tuple<Override<seams>...> overrides_;
};

// --- Win32 ---

// The pauses, waits and clocks of the launcher; a member left empty keeps the real call.
struct ClockHooks {
    std::function<std::uint64_t()> monotonicMilliseconds;
    std::function<void(std::uint32_t)> sleep;
    std::function<bool(HANDLE, std::uint32_t)> waitForObject;
    std::function<std::int64_t()> utcNowTicks;
};
class Clock : public Overrides<Win32::MonotonicMillisecondsSeam, Win32::SleepSeam, Win32::WaitForObjectSeam,
                               Win32::UtcNowTicksSeam> {
public:
    explicit Clock(ClockHooks hooks)
        : Overrides(std::move(hooks.monotonicMilliseconds), std::move(hooks.sleep), std::move(hooks.waitForObject),
                    std::move(hooks.utcNowTicks)) {}
};

// Removes a link in the place of the system. The deletion works on a few files at once; the function
// sees one link at a time.
class LinkRemoval : public Override<Win32::LinkRemovalSeam> {
public:
    explicit LinkRemoval(std::function<void(const std::wstring&)> remove)
        : Override([remove = std::move(remove)](const std::wstring& path) {
              static std::mutex oneAtATime;
              const std::lock_guard lock(oneAtATime);
              remove(path);
          }) {}
};

// Answers the exclusive open's error code before the system is asked; ERROR_SUCCESS lets it ask.
using ExclusiveOpen = Override<Win32::ExclusiveOpenSeam>;
// Sees the program and whole command line of every start of Win32/ChildProcess.h.
using StartObserver = Override<Win32::StartSeam>;
// Stands in for the change of the process token's privilege.
using PrivilegeAdjustment = Override<Win32::PrivilegeAdjustmentSeam>;
// Stands in for ShellExecuteExW.
using ShellExecute = Override<Win32::ShellExecution::ShellExecuteSeam>;

// The Restart Manager calls; a member left empty keeps the real call.
struct RestartManagerHooks {
    std::function<DWORD(DWORD*, DWORD, WCHAR*)> startSession;
    std::function<DWORD(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*)> registerResources;
    std::function<DWORD(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*)> getList;
    std::function<DWORD(DWORD)> endSession;
};
class RestartManager
    : public Overrides<Win32::RestartManager::StartSessionSeam, Win32::RestartManager::RegisterResourcesSeam,
                       Win32::RestartManager::GetListSeam, Win32::RestartManager::EndSessionSeam> {
public:
    explicit RestartManager(RestartManagerHooks hooks)
        : Overrides(std::move(hooks.startSession), std::move(hooks.registerResources), std::move(hooks.getList),
                    std::move(hooks.endSession)) {}
};

// The calls that start a program in another user's session; a member left empty keeps the real call.
struct UserSessionCalls {
    std::function<BOOL(HANDLE, DWORD, DWORD, PWTS_SESSION_INFOW*, DWORD*)> enumerateSessions;
    std::function<void(void*)> freeMemory;
    std::function<BOOL(ULONG, HANDLE*)> queryUserToken;
    std::function<BOOL(HANDLE, DWORD, SECURITY_ATTRIBUTES*, SECURITY_IMPERSONATION_LEVEL, TOKEN_TYPE, HANDLE*)>
        duplicateToken;
    std::function<BOOL(void**, HANDLE, BOOL)> createEnvironment;
    std::function<BOOL(void*)> destroyEnvironment;
    std::function<BOOL(HANDLE, const wchar_t*, wchar_t*, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL, DWORD, void*,
                       const wchar_t*, STARTUPINFOW*, PROCESS_INFORMATION*)>
        startProcess;
    std::function<BOOL(HANDLE)> closeHandle;
};
class UserSessions
    : public Overrides<Win32::UserSessions::EnumerateSessionsSeam, Win32::UserSessions::FreeMemorySeam,
                       Win32::UserSessions::QueryUserTokenSeam, Win32::UserSessions::DuplicateTokenSeam,
                       Win32::UserSessions::CreateEnvironmentSeam, Win32::UserSessions::DestroyEnvironmentSeam,
                       Win32::UserSessions::StartProcessSeam, Win32::UserSessions::CloseHandleSeam> {
public:
    explicit UserSessions(UserSessionCalls calls)
        : Overrides(std::move(calls.enumerateSessions), std::move(calls.freeMemory), std::move(calls.queryUserToken),
                    std::move(calls.duplicateToken), std::move(calls.createEnvironment),
                    std::move(calls.destroyEnvironment), std::move(calls.startProcess), std::move(calls.closeHandle)) {}
};

// The Kernel Transaction Manager's calls; a member left empty keeps the real call.
struct KernelTransactionHooks {
    std::function<DWORD(Win32::UniqueHandle&)> create;
    std::function<DWORD(HANDLE)> commit;
    std::function<DWORD(HANDLE)> rollback;
    std::function<LSTATUS(HKEY, const std::wstring&, HANDLE, Win32::UniqueRegistryKey&)> createKey;
};
class KernelTransaction
    : public Overrides<Win32::KernelTransaction::CreateSeam, Win32::KernelTransaction::CommitSeam,
                       Win32::KernelTransaction::RollbackSeam, Win32::KernelTransaction::CreateKeySeam> {
public:
    explicit KernelTransaction(KernelTransactionHooks hooks)
        : Overrides(std::move(hooks.create), std::move(hooks.commit), std::move(hooks.rollback),
                    std::move(hooks.createKey)) {}
};

// --- Above Win32 ---

// Answers the Administrators membership test of the current token.
class AdministratorsMembership : public Override<System::PrivilegeDetector::AdministratorsMembershipSeam> {
public:
    explicit AdministratorsMembership(std::function<bool()> answer)
        : Override([answer = std::move(answer)](HANDLE, PSID) { return answer(); }) {}
};

// Answers this path as the running executable's (an empty one for "no path").
class ExecutablePath : public Override<Folders::InstallationTypeDetector::ExecutablePathSeam> {
public:
    explicit ExecutablePath(std::wstring path) : Override([path = std::move(path)] { return path; }) {}
};

// Runs this program instead of the system's PowerShell; an empty path keeps the system's.
class PowerShellPath : public Override<Shell::ShortcutCreatorPowerShell::PowerShellPathSeam> {
public:
    explicit PowerShellPath(std::wstring path)
        : Override(path.empty() ? Function() : Function([path] { return path; })) {}
};

// Downloads through a client that fails a wait receiving nothing for this long.
class StallLimit : public Override<Service::PackageDownloader::DownloadClientSeam> {
public:
    explicit StallLimit(std::chrono::milliseconds limit)
        : Override([client = std::shared_ptr<const Win32::HttpClient>(
                        Service::PackageDownloader::CreateHttpClient(limit))] { return client; }) {}
};

// Answers the free bytes of a folder's volume.
using FreeSpace = Override<Download::ZipArchive::FreeSpaceSeam>;
// Reached with each extracted file's full path just before the file is created.
using BeforeFile = Override<Download::ZipArchive::BeforeFileSeam>;
// Reached before each write of a registry commit with the number of writes done so far.
using CommitWrites = Override<Launcher::Payload::CommitWriteSeam>;
// Reached at each step of a registry commit that keeps a journal.
using CommitSteps = Override<Launcher::Payload::RegistryFileManager::CommitStepSeam>;
// Reached at each step of an in-place update.
using UpdateSteps = Override<Install::SmartUpdateAnalyzer::UpdateStepSeam>;

// The update service's two questions; a member left empty asks the real service.
struct ServiceClient {
    std::function<Models::PackageVersionInfoList(const std::optional<std::wstring>& customerId,
                                                 const std::optional<std::wstring>& userId,
                                                 const std::optional<std::vector<Models::InstalledPackage>>& installed)>
        GetRequiredPackages;
    std::function<Models::PackageDownloadInfo(const std::wstring& packageId, const std::wstring& version,
                                              const std::optional<std::wstring>& currentVersion)>
        GetPackageDownloadInfo;
};
class UpdateService : public Overrides<Service::RequiredPackagesSeam, Service::DownloadInfoSeam> {
public:
    explicit UpdateService(ServiceClient client)
        : Overrides(std::move(client.GetRequiredPackages), std::move(client.GetPackageDownloadInfo)) {}
};

}  // namespace Fenwix::Launcher::Tests::Seams

// The coordinator's module state, which its tests look at and set; the tick reads the wall clock
// through the clock's seams.
namespace Fenwix::Launcher::Orchestration::Coordinator::Testing {
void SetLastExecutionTime(std::int64_t ticks);
[[nodiscard]] std::int64_t GetLastExecutionTime();
void SetLastSnapshot(const RegistrySnapshot& snapshot);
[[nodiscard]] RegistrySnapshot GetLastSnapshot();
void SetExecuting(bool executing);
}  // namespace Fenwix::Launcher::Orchestration::Coordinator::Testing
