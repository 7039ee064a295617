#include "Launcher/Program.h"

#include <windows.h>

#include <array>
#include <exception>
#include <string_view>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Configuration/OperationModeDetector.h"
#include "Launcher/Cycle/PackageUpdater.h"
#include "Launcher/Folders/InstallationTypeDetector.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Orchestration/ConsoleManager.h"
#include "Launcher/Orchestration/Coordinator.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/System/PrivilegeDetector.h"
#include "Launcher/System/SystemInformation.h"
#include "Launcher/System/UserSessionLauncher.h"
#include "Launcher/Telemetry/TelemetryReporter.h"
#include "Launcher/Uninstall/Uninstaller.h"
#include "Launcher/Win32/Clock.h"
#include "Launcher/Win32/Console.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Program {
namespace {

using Logging::Logger::Error;
using Logging::Logger::Info;

// The size is written out and must follow the list: a line too many does not compile, and a line
// too few leaves an empty view that prints as a blank line.
constexpr std::array<std::wstring_view, 12> kHelpLines = {
    L"Fenwix Launcher - Application package manager and launcher",
    L"",
    L"Options:",
    L"  --help              Show this help information",
    L"  --version           Show version information",
    L"  --update            Run in update mode (for virtualized environments)",
    L"  --start-for-users   Start launcher in all active user sessions (requires SYSTEM)",
    L"",
    L"Without arguments, the launcher runs in normal mode with periodic updates.",
    L"",
    L"Uninstall mode:",
    L"  To run in uninstall mode, rename the executable to 'Uninstall.exe'",
};

// How long update mode waits for another process's update cycle on the same temporary packages folder.
constexpr std::uint32_t kUpdateModeCycleWaitMinutes = 15;

constexpr std::wstring_view kUpdateNeedsAdministrator =
    L"Error: --update mode requires administrator privileges. Please run from an elevated command prompt";

// A null error means there is no C++ exception to describe: telemetry is skipped, but both log
// lines are still written.
void LogUnhandledTermination(const std::exception_ptr& error) {
    if (error != nullptr) {
        Telemetry::TelemetryReporter::ReportUnhandledException(error);
    }
    Error(L"Unhandled exception occurred", error);
    Error(L"Application is terminating due to unhandled exception");
}

// A terminate handler must not return, hence the abort. The current exception is null when
// terminate was called without one, as when a joinable std::thread is destroyed.
void OnTerminate() {
    LogUnhandledTermination(std::current_exception());
    std::abort();
}

// Structured exceptions (access violations and the like) carry no C++ error object.
LONG WINAPI OnUnhandledStructuredException(EXCEPTION_POINTERS*) {
    LogUnhandledTermination(nullptr);
    // Lets the system's normal crash handling go on after logging.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Compared without extension and without regard to case, so renaming the file is enough to select
// uninstall mode.
bool IsUninstallExecutable() {
    const std::wstring name = Win32::GetFileNameWithoutExtension(Win32::GetExecutablePath());
    return Base::Text::EqualsIgnoreCase(name, Base::Names::UninstallExecutableName);
}

// A process can be attached to only one console, so its own must be released first. The -1 is the
// Windows value for the parent process's console.
void DetachFromOwnConsole() {
    Orchestration::ConsoleManager::FreeConsole();
    Orchestration::ConsoleManager::AttachConsole(-1);
}

int RunUpdateMode() {
    if (!System::PrivilegeDetector::IsRunningAsAdministrator()) {
        Win32::WriteStandardOutputLine(kUpdateNeedsAdministrator);
        Error(kUpdateNeedsAdministrator);
        return 1;
    }
    Info(L"Starting launcher in update mode");
    const auto cycleLock = Cycle::PackageUpdater::AcquireCycleLock(kUpdateModeCycleWaitMinutes * 60000);
    if (!cycleLock) {
        const std::wstring message = L"Error: another update cycle kept '" +
                                     Cycle::PackageUpdater::TempPackageDirectory() + L"' busy for " +
                                     std::to_wstring(kUpdateModeCycleWaitMinutes) + L" minutes; no update was run";
        Win32::WriteStandardOutputLine(message);
        Error(message);
        return 1;
    }
    Cycle::PackageUpdater::CheckAndApplyUpdates({.VerifyIntegrity = true});
    return 0;
}

int RunModes(const std::vector<std::wstring>& arguments) {
    // Tested before parsing, because the parser ends the run on an argument it does not know.
    if (IsUninstallExecutable()) {
        DetachFromOwnConsole();
        return Uninstall::Uninstaller::Execute();
    }
    const ParseResult parsed = ParseCommandLineArguments(arguments);
    if (parsed.shouldExit) {
        return 0;
    }
    if (parsed.startForUsers) {
        return System::UserSessionLauncher::Execute();
    }
    // Only normal mode gives up its console here; the modes that print have either returned
    // already or keep it.
    if (!parsed.updateMode) {
        DetachFromOwnConsole();
        if (System::PrivilegeDetector::IsRunningAsSystem()) {
            Info(L"Launcher started as SYSTEM without --update flag, skipping standard execution");
            return 0;
        }
    }
    // Placed after the early exits, so help, version and a skipped SYSTEM start send nothing, and
    // before the update or Coordinator, since a package registered by then would hide a first
    // start.
    CheckAndReportFirstStartup();
    if (parsed.updateMode) {
        return RunUpdateMode();
    }
    // On true the main thread must stay alive, because returning from here would lead to the end
    // of the process.
    if (Orchestration::Coordinator::Execute()) {
        for (;;) {
            Win32::Sleep(INFINITE);
        }
    }
    return 0;
}

}  // namespace

std::wstring ChooseLogDirectory() {
    using Models::InstallationType;
    using Models::OperationMode;
    namespace Paths = Configuration::LauncherPaths;
    if (System::PrivilegeDetector::IsRunningAsSystem()) {
        return Paths::LogSharedDirectory();
    }
    if (Folders::InstallationTypeDetector::GetCurrentInstallationType() == InstallationType::Virtualized &&
        Configuration::OperationModeDetector::GetCurrentOperationMode() == OperationMode::Update) {
        return Paths::LogSharedDirectory();
    }
    return Paths::LogPerUserDirectory();
}

// The two hooks cover different failures: the terminate handler C++ ones, such as an exception
// leaving a noexcept function, and the filter structured exceptions.
void SetupGlobalExceptionHandler() {
    std::set_terminate(&OnTerminate);
    ::SetUnhandledExceptionFilter(&OnUnhandledStructuredException);
}

ParseResult ParseCommandLineArguments(const std::vector<std::wstring>& arguments) {
    ParseResult result;
    if (arguments.empty()) {
        return result;
    }
    // Only the first argument counts: "--update --help" runs update mode. Lower-casing makes
    // "--HELP" work too, but it requires the constants compared below to be lower case.
    const std::wstring argument = Base::Text::ToLowerInvariant(arguments.front());
    if (argument == L"--help") {
        ShowHelp();
        result.shouldExit = true;
    } else if (argument == L"--version") {
        ShowVersion();
        result.shouldExit = true;
    } else if (argument == Base::Names::UpdateArgument) {
        result.updateMode = true;
    } else if (argument == Base::Names::StartForUsersArgument) {
        result.startForUsers = true;
    } else {
        // Shows the lower-cased form, not the text as typed. The run then ends with exit code 0,
        // as it does for help.
        Win32::WriteStandardOutputLine(L"Unknown argument: " + argument);
        Win32::WriteStandardOutputLine(L"Use --help for usage information.");
        result.shouldExit = true;
    }
    return result;
}

void ShowHelp() {
    for (const auto line : kHelpLines) {
        Win32::WriteStandardOutputLine(line);
    }
}

void ShowVersion() {
    Win32::WriteStandardOutputLine(std::wstring(FENWIX_PRODUCT_NAME) + L" version " +
                                   System::SystemInformation::GetLauncherVersion());
}

void CheckAndReportFirstStartup() {
    // Reading the package list can throw as well as sending the report; either way the launcher
    // goes on after a warning.
    try {
        if (Registry::RegistrySettings::GetInstalledPackages().empty()) {
            Telemetry::TelemetryReporter::ReportFirstStartup();
        }
    } catch (...) {
        Logging::Logger::Warning(L"Failed to report first-startup telemetry: " +
                                 Base::ExceptionExtensions::CurrentMessage());
    }
}

int Main(const std::vector<std::wstring>& arguments) {
    // Both hooks come before any mode runs, so that log lines go to the chosen folder and
    // malformed registry values are reported from the first read on.
    Logging::Logger::SetDefaultDirectoryChoice(&ChooseLogDirectory);
    Registry::RegistrySettings::SetMalformedValueReport(
        [](const std::wstring& message) { Logging::Logger::Warning(message); });
    SetupGlobalExceptionHandler();
    try {
        return RunModes(arguments);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Logged before it is reported, so a local record exists even if the telemetry call fails.
        Error(L"Fatal error in launcher", error);
        Telemetry::TelemetryReporter::ReportUnhandledException(error);
        return 1;
    }
}

}  // namespace Fenwix::Launcher::Program
