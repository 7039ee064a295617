#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Launcher/Base/Win32ContextException.h"
#include "Launcher/System/UserSessionLauncher.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/UserSessions.h"
#include "Support/LauncherServiceTest.h"
#include "Support/Seams.h"

namespace Fenwix::Launcher::Tests {
namespace {

namespace UserSessionLauncher = System::UserSessionLauncher;
namespace UserSessions = Win32::UserSessions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::wstring kSettingsKey = L"SOFTWARE\\Fenwix\\Launcher";

// One call to startProcess, kept so that a test can look at it after the launcher has returned.
// The fields are filled by position in a braced list, so their order must match the push_back in
// the startProcess callback.
struct RecordedStart {
    HANDLE token = nullptr;
    // The pointers for application name, directory and security attributes are reduced to whether
    // they were given, since the tests only ask for their absence.
    bool withApplicationName = false;
    // Copied as text, because the launcher's own buffer need not outlive the call.
    std::wstring commandLine;
    bool withSecurityAttributes = false;
    BOOL inheritHandles = TRUE;
    DWORD creationFlags = 0;
    void* environment = nullptr;
    bool withCurrentDirectory = false;
    STARTUPINFOW startup{};
    // Own copy of the text behind startup.lpDesktop; the pointer kept in startup may dangle once
    // the launcher returns. A null desktop is recorded as an empty string.
    std::wstring desktop;
};

// A machine with sessions of its own: every handle it hands out is a number whose releases it counts,
// every call the launcher makes is recorded, and a step can be made to fail for chosen sessions.
class FakeSessionPlatform {
public:
    // The step is matched by its exact text in Fails, so a misspelled one never triggers and the
    // session simply succeeds.
    struct Failure {
        std::string step;  // "token", "duplicate", "environment" or "start"
        DWORD error = 0;
    };

    std::vector<WTS_SESSION_INFOW> sessions;
    // When set, the enumeration fails with this code and hands out no list.
    std::optional<DWORD> enumerationError;
    // Keyed by session id, so a session can fail at one step only; sessions without an entry pass
    // them all.
    std::map<ULONG, Failure> failures;

    // Counts attempts, including those that fail, which lets a test prove that the list was not
    // even asked for.
    int enumerations = 0;
    // Filled before the failure check, so it shows which sessions the launcher tried, not which
    // ones got a token.
    std::vector<ULONG> queriedSessions;
    std::vector<RecordedStart> starts;
    // "close user-token-1", "destroy environment-1", "free sessions": every release in order.
    std::vector<std::string> releases;

    Seams::UserSessionCalls Calls() {
        Seams::UserSessionCalls calls;
        calls.enumerateSessions = [this](HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* list,
                                         DWORD* count) {
            ++enumerations;
            EXPECT_EQ(server, WTS_CURRENT_SERVER_HANDLE);
            EXPECT_EQ(reserved, 0u);
            EXPECT_EQ(version, 1u);
            if (enumerationError) {
                ::SetLastError(*enumerationError);
                return FALSE;
            }
            *list = new WTS_SESSION_INFOW[sessions.size() + 1];
            std::copy(sessions.begin(), sessions.end(), *list);
            *count = static_cast<DWORD>(sessions.size());
            sessionArray_ = *list;
            return TRUE;
        };
        calls.freeMemory = [this](void* memory) {
            EXPECT_EQ(memory, sessionArray_);
            releases.push_back("free sessions");
            delete[] static_cast<WTS_SESSION_INFOW*>(memory);
        };
        calls.queryUserToken = [this](ULONG sessionId, HANDLE* token) {
            queriedSessions.push_back(sessionId);
            if (Fails(sessionId, "token")) {
                return FALSE;
            }
            *token = NewHandle("user-token-" + std::to_string(sessionId), sessionId);
            return TRUE;
        };
        calls.duplicateToken = [this](HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attributes,
                                      SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* primary) {
            const ULONG sessionId = SessionOf(token);
            EXPECT_EQ(Name(token), "user-token-" + std::to_string(sessionId));
            EXPECT_EQ(access, static_cast<DWORD>(GENERIC_ALL));
            EXPECT_EQ(attributes, nullptr);
            EXPECT_EQ(level, SecurityImpersonation);
            EXPECT_EQ(type, TokenPrimary);
            if (Fails(sessionId, "duplicate")) {
                return FALSE;
            }
            *primary = NewHandle("primary-token-" + std::to_string(sessionId), sessionId);
            return TRUE;
        };
        calls.createEnvironment = [this](void** environment, HANDLE token, BOOL inherit) {
            const ULONG sessionId = SessionOf(token);
            EXPECT_EQ(Name(token), "primary-token-" + std::to_string(sessionId));
            EXPECT_FALSE(inherit) << "the caller's environment must not be inherited";
            if (Fails(sessionId, "environment")) {
                return FALSE;
            }
            *environment = NewHandle("environment-" + std::to_string(sessionId), sessionId);
            return TRUE;
        };
        calls.destroyEnvironment = [this](void* environment) {
            releases.push_back("destroy " + Name(environment));
            return TRUE;
        };
        calls.startProcess = [this](HANDLE token, const wchar_t* application, wchar_t* commandLine,
                                    SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                                    BOOL inherit, DWORD flags, void* environment, const wchar_t* directory,
                                    STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
            const ULONG sessionId = SessionOf(token);
            starts.push_back({token, application != nullptr, commandLine,
                              processAttributes != nullptr || threadAttributes != nullptr, inherit, flags, environment,
                              directory != nullptr, *startup,
                              startup->lpDesktop != nullptr ? startup->lpDesktop : L""});
            if (Fails(sessionId, "start")) {
                return FALSE;
            }
            information->hProcess = NewHandle("process-" + std::to_string(sessionId), sessionId);
            information->hThread = NewHandle("thread-" + std::to_string(sessionId), sessionId);
            information->dwProcessId = 4000 + sessionId;
            information->dwThreadId = 5000 + sessionId;
            return TRUE;
        };
        calls.closeHandle = [this](HANDLE handle) {
            releases.push_back("close " + Name(handle));
            return TRUE;
        };
        return calls;
    }

    // Every handle and block handed out, released exactly once.
    void ExpectEverythingReleasedOnce() const {
        // A multiset keeps duplicates, so a handle closed twice is counted as two rather than
        // merged into one.
        std::multiset<std::string> released;
        for (const auto& release : releases) {
            // Drops the verb up to the first space: "close user-token-1" becomes "user-token-1"
            // and "free sessions" becomes "sessions".
            released.insert(release.substr(release.find(' ') + 1));
        }
        for (const auto& [handle, name] : names_) {
            EXPECT_EQ(released.count(name), 1u) << name;
        }
        // The loop above finds missing and repeated releases of known names; the total finds the
        // rest, such as an "unknown" release or a session list that was not freed. One started
        // session gives five handles and blocks plus the list, so six releases.
        EXPECT_EQ(released.size(), names_.size() + (sessionArray_ != nullptr ? 1 : 0));
    }

private:
    std::map<void*, std::string> names_;
    std::map<void*, ULONG> sessionsOf_;
    // Raised by 4 before each use, so the first handle is 0x1004 and no two handles of one
    // platform are equal or null.
    std::uintptr_t next_ = 0x1000;
    // Not cleared when the list is freed, because the final count still needs to know that there
    // was one.
    void* sessionArray_ = nullptr;

    // Environment blocks come from here too, so tokens, blocks and process handles share one
    // numbering and one table of names. The result is only a number and must never reach a real
    // Win32 call.
    HANDLE NewHandle(const std::string& name, ULONG sessionId) {
        next_ += 4;
        const auto handle = reinterpret_cast<HANDLE>(next_);
        names_[handle] = name;
        sessionsOf_[handle] = sessionId;
        return handle;
    }
    std::string Name(void* handle) const {
        const auto found = names_.find(handle);
        return found == names_.end() ? "unknown" : found->second;
    }
    ULONG SessionOf(void* handle) const {
        const auto found = sessionsOf_.find(handle);
        return found == sessionsOf_.end() ? 0xFFFFFFFF : found->second;
    }
    // Sets the last error just before the callback returns FALSE, as a failing Win32 call does, so
    // the launcher can pick up the chosen code. On success the last error is left alone.
    bool Fails(ULONG sessionId, const std::string& step) const {
        const auto found = failures.find(sessionId);
        if (found == failures.end() || found->second.step != step) {
            return false;
        }
        ::SetLastError(found->second.error);
        return true;
    }
};

WTS_SESSION_INFOW Session(DWORD id, WTS_CONNECTSTATE_CLASS state) {
    // The structure holds a pointer to non-const text, so the name needs writable storage that
    // outlives this function; sharing it between sessions is fine as long as nobody writes to it.
    static wchar_t station[] = L"Console";
    return {id, station, state};
}

class UserSessionStartTest : public LauncherStateTest {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        sessions.emplace(platform.Calls());
    }
    void TearDown() override {
        sessions.reset();
        LauncherStateTest::TearDown();
    }

    // The command line the launcher should build: the path in double quotes with nothing after it.
    static std::string Quoted(const std::wstring& path) { return "\"" + Narrow(path) + "\""; }

    FakeSessionPlatform platform;
    std::optional<Seams::UserSessions> sessions;
};

TEST_F(UserSessionStartTest, OnlyActiveSessionsAreStartedInTheirListedOrder) {
    // The list has two active sessions and one for each other connection state. Session 7 stands
    // before session 4, so a launcher that sorted by id would give 4, 7 and fail the check below.
    platform.sessions = {Session(0, WTSDisconnected), Session(7, WTSActive),       Session(2, WTSDisconnected),
                         Session(3, WTSConnected),    Session(65536, WTSListen),   Session(5, WTSIdle),
                         Session(6, WTSShadow),       Session(8, WTSConnectQuery), Session(9, WTSReset),
                         Session(10, WTSDown),        Session(11, WTSInit),        Session(4, WTSActive)};

    EXPECT_EQ(UserSessionLauncher::Execute(), 0);

    EXPECT_THAT(platform.queriedSessions, ElementsAre(7u, 4u));
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[INFO] Starting launcher for all active user sessions\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Started launcher in session 7 (PID: 4007)\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Started launcher in session 4 (PID: 4004)\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Launcher start completed: 2 sessions started, 0 failed\r\n"));
    platform.ExpectEverythingReleasedOnce();
}

TEST_F(UserSessionStartTest, TheLauncherStartsAsTheUserOnTheInteractiveDesktopWithoutArgumentOrWindow) {
    platform.sessions = {Session(1, WTSActive)};

    EXPECT_EQ(UserSessionLauncher::Execute(), 0);

    ASSERT_EQ(platform.starts.size(), 1u);
    const RecordedStart& start = platform.starts[0];
    EXPECT_FALSE(start.withApplicationName);
    EXPECT_EQ(Narrow(start.commandLine), Quoted(Win32::GetExecutablePath()));
    EXPECT_FALSE(start.withSecurityAttributes);
    EXPECT_FALSE(start.inheritHandles);
    // Compared as a whole value, so an additional creation flag fails the test just as a missing
    // one does.
    EXPECT_EQ(start.creationFlags, 0x8000400u);
    EXPECT_NE(start.environment, nullptr);
    EXPECT_FALSE(start.withCurrentDirectory);
    EXPECT_EQ(start.desktop, L"winsta0\\default");
    EXPECT_EQ(start.startup.cb, sizeof(STARTUPINFOW));
    // The two fields checked above are cleared in a copy, so that the rest can be compared with an
    // all-zero structure in one go.
    STARTUPINFOW rest = start.startup;
    rest.cb = 0;
    rest.lpDesktop = nullptr;
    const STARTUPINFOW zero{};
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof(rest)), 0) << "no other start-up field may be set";
    // The sessions list once read; the new process's handles at once, then the environment and the tokens.
    EXPECT_THAT(platform.releases, ElementsAre("free sessions", "close process-1", "close thread-1",
                                               "destroy environment-1", "close primary-token-1", "close user-token-1"));
}

TEST_F(UserSessionStartTest, AFailedStepCostsOnlyItsSessionAndReleasesWhatItHad) {
    struct Case {
        std::vector<ULONG> failing;
        FakeSessionPlatform::Failure failure;
        std::string message;
        std::string summary;
    };
    const auto systemText = [](DWORD code) { return Narrow(Base::Win32ContextException::FormatSystemText(code)); };
    const std::vector<Case> cases = {
        {{1}, {"token", ERROR_NO_TOKEN}, systemText(ERROR_NO_TOKEN), "1 sessions started, 1 failed"},
        // Without LocalSystem's privilege every session fails at its token and the pass still succeeds.
        {{1, 2},
         {"token", ERROR_PRIVILEGE_NOT_HELD},
         systemText(ERROR_PRIVILEGE_NOT_HELD),
         "0 sessions started, 2 failed"},
        {{1}, {"duplicate", ERROR_ACCESS_DENIED}, systemText(ERROR_ACCESS_DENIED), "1 sessions started, 1 failed"},
        {{1},
         {"environment", ERROR_NOT_ENOUGH_MEMORY},
         "CreateEnvironmentBlock failed for session 1; refusing to launch with SYSTEM environment",
         "1 sessions started, 1 failed"},
        {{1}, {"start", ERROR_FILE_NOT_FOUND}, systemText(ERROR_FILE_NOT_FOUND), "1 sessions started, 1 failed"},
    };
    for (const auto& c : cases) {
        ClearLauncherState();
        platform = FakeSessionPlatform();
        platform.sessions = {Session(1, WTSActive), Session(2, WTSActive)};
        for (const ULONG sessionId : c.failing) {
            platform.failures[sessionId] = c.failure;
        }
        sessions.emplace(platform.Calls());

        EXPECT_EQ(UserSessionLauncher::Execute(), 0) << c.failure.step;

        const std::string log = ReadTodaysLog();
        EXPECT_THAT(log, HasSubstr("[WARNING] Failed to start launcher in session 1: " + c.message + "\r\n"))
            << c.failure.step;
        EXPECT_THAT(log, HasSubstr("[INFO] Launcher start completed: " + c.summary + "\r\n")) << c.failure.step;
        EXPECT_EQ(platform.queriedSessions.size(), 2u) << "the pass goes on after a failed session";
        const bool startedOne = std::any_of(platform.starts.begin(), platform.starts.end(),
                                            [](const RecordedStart& start) { return start.token != nullptr; });
        EXPECT_EQ(startedOne, c.failing.size() == 1) << c.failure.step;
        if (c.failure.step == "environment") {
            EXPECT_EQ(platform.starts.size(), 1u) << "no process without the user's own environment";
        }
        platform.ExpectEverythingReleasedOnce();
    }
}

TEST_F(UserSessionStartTest, ASessionListThatCannotBeHadStartsNothingAndStillEndsWithZero) {
    // The expected log line below carries this constant as its decimal value, 1722.
    platform.enumerationError = RPC_S_SERVER_UNAVAILABLE;

    EXPECT_EQ(UserSessionLauncher::Execute(), 0);

    EXPECT_TRUE(platform.queriedSessions.empty());
    const std::string log = ReadTodaysLog();
    EXPECT_THAT(log, HasSubstr("[ERROR] WTSEnumerateSessions failed: 1722\r\n"));
    EXPECT_THAT(log, HasSubstr("[INFO] Launcher start completed: 0 sessions started, 0 failed\r\n"));
}

TEST_F(UserSessionStartTest, OnlyTheMachineSettingSwitchesTheModeOff) {
    struct Case {
        HKEY hive;
        DWORD value;
        bool skipped;
    };
    for (const auto& c :
         {Case{HKEY_LOCAL_MACHINE, 1, true}, Case{HKEY_LOCAL_MACHINE, 0, false}, Case{HKEY_CURRENT_USER, 1, false}}) {
        ClearLauncherState();
        platform = FakeSessionPlatform();
        platform.sessions = {Session(1, WTSActive)};
        sessions.emplace(platform.Calls());
        WriteRegistryDword(c.hive, kSettingsKey, L"DisableStartForUsers", c.value);

        EXPECT_EQ(UserSessionLauncher::Execute(), 0);

        EXPECT_EQ(platform.enumerations, c.skipped ? 0 : 1) << c.value;
        EXPECT_EQ(ReadTodaysLog().find("[INFO] Start-for-users disabled via registry "
                                       "(HKLM\\SOFTWARE\\Fenwix\\Launcher\\DisableStartForUsers=1), skipping\r\n") !=
                      std::string::npos,
                  c.skipped);
    }
}

// Wine hands out this session's own token, so the start itself runs for real here.
class RealUserSessionStartTest : public LauncherStateTest {
protected:
    void TearDown() override {
        sessions.reset();
        ::SetEnvironmentVariableW(L"FENWIX_CALLER_ONLY", nullptr);
        LauncherStateTest::TearDown();
    }

    std::optional<Seams::UserSessions> sessions;
};

TEST_F(RealUserSessionStartTest, TheProgramRunsWithTheUsersEnvironmentAndNoArgumentAndEveryHandleIsClosed) {
    // Real calls, watched: what they hand out and what is released.
    std::map<HANDLE, int> closes;
    std::vector<HANDLE> handedOut;
    void* environment = nullptr;
    int destroyed = 0;
    DWORD processId = 0;
    Seams::UserSessionCalls calls;
    calls.queryUserToken = [&](ULONG sessionId, HANDLE* token) {
        const BOOL result = ::WTSQueryUserToken(sessionId, token);
        handedOut.push_back(*token);
        return result;
    };
    calls.duplicateToken = [&](HANDLE token, DWORD access, SECURITY_ATTRIBUTES* attributes,
                               SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type, HANDLE* primary) {
        const BOOL result = ::DuplicateTokenEx(token, access, attributes, level, type, primary);
        handedOut.push_back(*primary);
        return result;
    };
    calls.createEnvironment = [&](void** block, HANDLE token, BOOL inherit) {
        const BOOL result = ::CreateEnvironmentBlock(block, token, inherit);
        environment = *block;
        return result;
    };
    calls.destroyEnvironment = [&](void* block) {
        destroyed += block == environment ? 1 : 100;
        return ::DestroyEnvironmentBlock(block);
    };
    calls.startProcess = [&](HANDLE token, const wchar_t* application, wchar_t* commandLine,
                             SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                             BOOL inherit, DWORD flags, void* block, const wchar_t* directory, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* information) {
        const BOOL result = ::CreateProcessAsUserW(token, application, commandLine, processAttributes, threadAttributes,
                                                   inherit, flags, block, directory, startup, information);
        handedOut.push_back(information->hProcess);
        handedOut.push_back(information->hThread);
        processId = information->dwProcessId;
        return result;
    };
    calls.closeHandle = [&](HANDLE handle) {
        ++closes[handle];
        return ::CloseHandle(handle);
    };
    sessions.emplace(calls);
    const TemporaryDirectory scratch;
    const std::wstring probe = scratch.File(L"Session Probe\\Probe Program.exe");
    Win32::CreateDirectories(Win32::GetDirectoryName(probe));
    ASSERT_TRUE(
        ::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), L"SessionStartProbe.exe").c_str(), probe.c_str(), FALSE));
    ::SetEnvironmentVariableW(L"FENWIX_CALLER_ONLY", L"set by the caller");
    DWORD sessionId = 0;
    ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &sessionId));

    UserSessionLauncher::StartLauncherInSession(sessionId, probe);

    ASSERT_NE(processId, 0u);
    const Win32::UniqueHandle started(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (started) {
        EXPECT_EQ(::WaitForSingleObject(started.get(), 30000), WAIT_OBJECT_0);
    }
    ASSERT_TRUE(WaitUntil([&] { return Win32::FileExists(probe + L".txt"); }, 30000));
    const std::vector<std::string> record = SplitLines(Win32::ReadFile(probe + L".txt"));
    EXPECT_THAT(record, ::testing::Contains("arguments=0"));
    EXPECT_THAT(record, ::testing::Contains("commandLine=\"" + Narrow(probe) + "\""));
    EXPECT_THAT(record, ::testing::Contains("callerVariable="));
    EXPECT_THAT(record, ::testing::Not(::testing::Contains("userProfile=")));
    EXPECT_THAT(ReadTodaysLog(), HasSubstr("[INFO] Started launcher in session " + std::to_string(sessionId) +
                                           " (PID: " + std::to_string(processId) + ")\r\n"));
    ASSERT_EQ(handedOut.size(), 4u);
    for (const HANDLE handle : handedOut) {
        EXPECT_EQ(closes[handle], 1) << handle;
    }
    EXPECT_EQ(closes.size(), 4u);
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests
