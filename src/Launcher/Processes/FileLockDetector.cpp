#include "Launcher/Processes/FileLockDetector.h"

#include <array>
#include <cwchar>
#include <exception>

#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/RestartManager.h"

namespace Fenwix::Launcher::Processes::FileLockDetector {
namespace {

namespace Logger = Logging::Logger;
namespace RestartManager = Win32::RestartManager;

// Fixed when the module is first used; the programs come first.
const std::array<std::wstring_view, 2>& SearchPatterns() {
    static const std::array<std::wstring_view, 2> patterns{L".exe", L".dll"};
    return patterns;
}

std::wstring Describe(const RmProcessInfo& entry) {
    const std::wstring_view name(entry.strAppName, ::wcsnlen(entry.strAppName, CCH_RM_MAX_APP_NAME + 1));
    return L"'" + std::wstring(name) + L"' (PID: " + std::to_wstring(entry.Process.dwProcessId) + L")";
}

std::optional<std::wstring> JoinEntries(const std::vector<RmProcessInfo>& entries, UINT count) {
    std::wstring text;
    for (UINT index = 0; index < count && index < entries.size(); ++index) {
        text += (index > 0 ? L", " : L"") + Describe(entries[index]);
    }
    return text.empty() ? std::nullopt : std::optional<std::wstring>(text);
}

std::optional<std::wstring> Fail(const std::wstring& warning) {
    Logger::Warning(warning);
    return std::nullopt;
}

std::wstring Code(DWORD result) { return std::to_wstring(result); }

}  // namespace

std::optional<std::wstring> GetLockingProcesses(const std::wstring& folder) {
    try {
        const std::vector<std::wstring> files = GetFilesToQuery(folder);
        if (files.empty()) {
            Logger::Info(L"Lock detection: no executable files found to query");
            return std::nullopt;
        }
        return QueryRestartManager(files);
    } catch (const std::exception& error) {
        return Fail(L"Failed to detect locking processes: " + Base::ExceptionExtensions::GetMessageText(error));
    }
}

std::vector<std::wstring> GetFilesToQuery(const std::wstring& folder) {
    const std::vector<std::wstring> below = Win32::ListFilesBelow(folder);
    std::vector<std::wstring> files;
    for (const std::wstring_view extension : SearchPatterns()) {
        for (const std::wstring& relative : below) {
            if (files.size() == kMaxFilesToQuery) {
                return files;
            }
            if (Base::Text::EndsWithIgnoreCase(relative, extension)) {
                files.push_back(Win32::JoinPath(folder, relative));
            }
        }
    }
    return files;
}

std::optional<std::wstring> QueryRestartManager(const std::vector<std::wstring>& files) {
    Win32::UniqueRestartSession session;
    if (const DWORD result = RestartManager::StartSession(session); result != ERROR_SUCCESS) {
        return Fail(L"RmStartSession failed with error code " + Code(result));
    }
    if (const DWORD result = RestartManager::RegisterFiles(session.get(), files); result != ERROR_SUCCESS) {
        return Fail(L"RmRegisterResources failed with error code " + Code(result) + L" for " +
                    std::to_wstring(files.size()) + L" resource(s)");
    }
    UINT needed = 0;
    UINT count = 0;
    DWORD rebootReasons = 0;
    if (const DWORD result = RestartManager::GetList(session.get(), &needed, &count, nullptr, &rebootReasons);
        result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
        return Fail(L"RmGetList failed with error code " + Code(result));
    }
    if (needed == 0) {
        Logger::Info(L"Restart Manager found no processes locking the registered resources");
        return std::nullopt;
    }
    // One call with room for the count named: a list that grew meanwhile fails rather than retries.
    std::vector<RmProcessInfo> entries(needed);
    count = needed;
    if (const DWORD result = RestartManager::GetList(session.get(), &needed, &count, entries.data(), &rebootReasons);
        result != ERROR_SUCCESS) {
        return Fail(L"RmGetList (with buffer) failed with error code " + Code(result));
    }
    return JoinEntries(entries, count);
}

}  // namespace Fenwix::Launcher::Processes::FileLockDetector
