#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Launcher/Processes/FileLockDetector.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/RestartManager.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Processes {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Tests::Narrow;

struct LockingProcess {
    std::wstring name;
    DWORD processId;
};

// Stands in for the Restart Manager, which never finds a process under Wine: answers with the
// configured results and records what the detector registered and whether it ended its session.
class FakeRestartManager {
public:
    DWORD startResult = ERROR_SUCCESS;
    DWORD registerResult = ERROR_SUCCESS;
    std::optional<DWORD> sizingResult;   // none: ERROR_MORE_DATA when processes are found, else 0
    std::optional<DWORD> fillingResult;  // none: 0
    bool throwOnFilling = false;
    std::vector<LockingProcess> processes;

    int sessionsStarted = 0;
    std::vector<DWORD> sessionsEnded;
    std::vector<std::wstring> registered;
    std::vector<UINT> getListCounts;

    FakeRestartManager() {
        Tests::Seams::RestartManagerHooks hooks;
        hooks.startSession = [this](DWORD* session, DWORD flags, WCHAR* key) -> DWORD {
            EXPECT_EQ(flags, 0u);
            EXPECT_NE(key, nullptr);
            if (startResult != ERROR_SUCCESS) {
                return startResult;
            }
            *session = kSession + static_cast<DWORD>(sessionsStarted++);
            return ERROR_SUCCESS;
        };
        hooks.registerResources = [this](DWORD session, UINT count, LPCWSTR* files, UINT applications,
                                         RM_UNIQUE_PROCESS*, UINT services, LPCWSTR*) -> DWORD {
            EXPECT_EQ(session, kSession);
            EXPECT_EQ(applications, 0u);
            EXPECT_EQ(services, 0u);
            registered.assign(files, files + count);
            return registerResult;
        };
        hooks.getList = [this](DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO* entries, DWORD* reasons) -> DWORD {
            getListCounts.push_back(*count);
            *needed = static_cast<UINT>(processes.size());
            *reasons = 0;
            if (entries == nullptr) {
                return sizingResult.value_or(processes.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA);
            }
            if (throwOnFilling) {
                throw std::runtime_error("the list could not be read");
            }
            for (std::size_t index = 0; index < processes.size() && index < *count; ++index) {
                entries[index] = RM_PROCESS_INFO{};
                entries[index].Process.dwProcessId = processes[index].processId;
                const std::wstring& name = processes[index].name;
                std::copy_n(name.begin(), std::min<std::size_t>(name.size(), CCH_RM_MAX_APP_NAME),
                            entries[index].strAppName);
            }
            return fillingResult.value_or(ERROR_SUCCESS);
        };
        hooks.endSession = [this](DWORD session) -> DWORD {
            sessionsEnded.push_back(session);
            return ERROR_SUCCESS;
        };
        override_.emplace(std::move(hooks));
    }

    static constexpr DWORD kSession = 0;  // the first session's handle on Windows

private:
    std::optional<Tests::Seams::RestartManager> override_;
};

class FileLockDetectorTest : public Tests::LauncherStateTest {
protected:
    std::wstring Write(const std::wstring& relative) {
        const std::wstring path = Win32::JoinPath(folder_.Path(), relative);
        Tests::WriteTextFile(path, "binary");
        return path;
    }
    void WriteNumbered(const std::wstring& prefix, int count, const std::wstring& extension) {
        for (int index = 0; index < count; ++index) {
            Write(prefix + std::to_wstring(index) + extension);
        }
    }
    static std::string Log() { return Tests::ReadTodaysLog(); }

    Tests::TemporaryDirectory folder_;
};

TEST_F(FileLockDetectorTest, NamesEveryLockingProcessInTheOrderReported) {
    Write(L"Tool.exe");
    FakeRestartManager restartManager;
    restartManager.processes = {{L"Tool", 4120}, {L"Explorer", 912}, {L"Tool", 4121}};

    EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder_.Path()),
              L"'Tool' (PID: 4120), 'Explorer' (PID: 912), 'Tool' (PID: 4121)");
    EXPECT_EQ(restartManager.getListCounts, (std::vector<UINT>{0, 3})) << "a sizing call, then one with room for 3";
    EXPECT_EQ(restartManager.sessionsEnded, std::vector<DWORD>{FakeRestartManager::kSession});
}

TEST_F(FileLockDetectorTest, ApplicationNameOfFullLengthIsTakenWhole) {
    Write(L"Tool.exe");
    FakeRestartManager restartManager;
    restartManager.processes = {{std::wstring(CCH_RM_MAX_APP_NAME, L'n'), 7}};

    EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder_.Path()),
              L"'" + std::wstring(CCH_RM_MAX_APP_NAME, L'n') + L"' (PID: 7)");
}

TEST_F(FileLockDetectorTest, ProgramsComeFirstAndAtMost128FilesAreRegistered) {
    struct Case {
        int programs;
        int libraries;
        int expectedPrograms;
        int expectedLibraries;
    };
    for (const Case& row : {Case{200, 50, 128, 0}, Case{100, 100, 100, 28}, Case{3, 2, 3, 2}}) {
        SCOPED_TRACE(std::to_string(row.programs) + " programs, " + std::to_string(row.libraries) + " libraries");
        Tests::TemporaryDirectory folder;
        for (int index = 0; index < row.libraries; ++index) {
            Tests::WriteTextFile(Win32::JoinPath(folder.Path(), L"lib" + std::to_wstring(index) + L".DLL"), "");
        }
        for (int index = 0; index < row.programs; ++index) {
            const wchar_t* subFolder = index % 2 == 0 ? L"" : L"bin\\";
            Tests::WriteTextFile(Win32::JoinPath(folder.Path(), subFolder + std::to_wstring(index) + L".exe"), "");
        }
        Tests::WriteTextFile(Win32::JoinPath(folder.Path(), L"readme.txt"), "");
        Tests::WriteTextFile(Win32::JoinPath(folder.Path(), L"program.exe.config"), "");
        FakeRestartManager restartManager;

        EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder.Path()), std::nullopt);

        const auto& registered = restartManager.registered;
        const auto firstLibrary = std::find_if(registered.begin(), registered.end(),
                                               [](const std::wstring& path) { return path.ends_with(L".DLL"); });
        EXPECT_EQ(firstLibrary - registered.begin(), row.expectedPrograms);
        EXPECT_EQ(registered.end() - firstLibrary, row.expectedLibraries);
        EXPECT_TRUE(std::all_of(firstLibrary, registered.end(), [](const std::wstring& path) {
            return path.ends_with(L".DLL");
        })) << "no program after the first library";
        EXPECT_TRUE(std::all_of(registered.begin(), registered.end(), [&](const std::wstring& path) {
            return path.starts_with(folder.Path() + L"\\");
        })) << "full paths";
        EXPECT_THAT(Log(), HasSubstr("[INFO] Restart Manager found no processes locking the registered resources"));
    }
}

TEST_F(FileLockDetectorTest, HiddenFilesInSubFoldersAreQueriedToo) {
    const std::wstring hidden = Write(L"deep\\er\\Hidden.EXE");
    ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

    EXPECT_EQ(Processes::FileLockDetector::GetFilesToQuery(folder_.Path()), std::vector<std::wstring>{hidden});
}

TEST_F(FileLockDetectorTest, FolderWithoutProgramsOrLibrariesOpensNoSession) {
    Write(L"data.txt");
    FakeRestartManager restartManager;

    EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder_.Path()), std::nullopt);

    EXPECT_EQ(restartManager.sessionsStarted, 0);
    EXPECT_THAT(Log(), HasSubstr("[INFO] Lock detection: no executable files found to query"));
}

TEST_F(FileLockDetectorTest, MissingFolderGivesNoneWithAWarning) {
    FakeRestartManager restartManager;
    const std::wstring missing = folder_.File(L"missing");

    EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(missing), std::nullopt);

    EXPECT_EQ(restartManager.sessionsStarted, 0);
    EXPECT_THAT(Log(), HasSubstr("[WARNING] Failed to detect locking processes: Could not find a part of the path '" +
                                 Narrow(missing) + "'"));
}

struct FailureCase {
    const char* label;
    DWORD start;
    DWORD registration;
    std::optional<DWORD> sizing;
    std::optional<DWORD> filling;
    bool throwOnFilling;
    const char* logged;
    bool sessionEnded;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.label; }

class RestartManagerFailures : public FileLockDetectorTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RestartManagerFailures, GiveNoneALogLineAndAnEndedSession) {
    const FailureCase& row = GetParam();
    Write(L"a.exe");
    Write(L"b.dll");
    Write(L"c.dll");
    FakeRestartManager restartManager;
    restartManager.processes = {{L"Tool", 1}};
    restartManager.startResult = row.start;
    restartManager.registerResult = row.registration;
    restartManager.sizingResult = row.sizing;
    restartManager.fillingResult = row.filling;
    restartManager.throwOnFilling = row.throwOnFilling;

    EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder_.Path()), std::nullopt);

    EXPECT_THAT(Log(), HasSubstr(row.logged));
    EXPECT_EQ(restartManager.sessionsEnded.size(), row.sessionEnded ? 1u : 0u);
    EXPECT_LE(restartManager.getListCounts.size(), 2u) << "never a third call";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartManagerFailures,
    ::testing::Values(
        FailureCase{"startFails", 5, 0, {}, {}, false, "[WARNING] RmStartSession failed with error code 5", false},
        FailureCase{"registrationFails",
                    0,
                    87,
                    {},
                    {},
                    false,
                    "[WARNING] RmRegisterResources failed with error code 87 for 3 resource(s)",
                    true},
        FailureCase{"sizingFails", 0, 0, 5, {}, false, "[WARNING] RmGetList failed with error code 5", true},
        FailureCase{"listGrewMeanwhile",
                    0,
                    0,
                    {},
                    234,
                    false,
                    "[WARNING] RmGetList (with buffer) failed with error code 234",
                    true},
        FailureCase{"fillingFails",
                    0,
                    0,
                    {},
                    1223,
                    false,
                    "[WARNING] RmGetList (with buffer) failed with error code 1223",
                    true},
        FailureCase{"fillingRaises",
                    0,
                    0,
                    {},
                    {},
                    true,
                    "[WARNING] Failed to detect locking processes: the list could not be read",
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// What the real Restart Manager shows under Wine: it names no process (not even one that holds a file
// of the folder), so the report is "none" and the calls succeed; seventy reports in a row show that
// every session ends (Windows allows 64 open sessions per user). The seams above show the report of
// processes it names.
TEST_F(FileLockDetectorTest, RealRestartManagerNamesNoProcessUnderWineAndEndsEverySession) {
    const std::wstring program = Win32::JoinPath(folder_.Path(), L"bin\\Holder.exe");
    Win32::CreateDirectories(Win32::GetDirectoryName(program));
    Win32::CopyFileOrThrow(Win32::JoinPath(Tests::TestBinaryDirectory(), L"FileHolder.exe"), program, false);
    const std::wstring data = Write(L"data.bin");
    const Tests::HeldFile running(data, L"none", program);
    ASSERT_TRUE(running.Holding());

    for (int query = 0; query < 70; ++query) {
        EXPECT_EQ(Processes::FileLockDetector::GetLockingProcesses(folder_.Path()), std::nullopt);
    }

    const std::string log = Log();
    EXPECT_THAT(log, HasSubstr("[INFO] Restart Manager found no processes locking the registered resources"));
    EXPECT_THAT(log, Not(HasSubstr("[WARNING]")));
}

}  // namespace
}  // namespace Fenwix::Launcher::Processes
