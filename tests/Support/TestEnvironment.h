#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Win32/Handles.h"

namespace Fenwix::Launcher::Tests {

// Removes the launcher's registry keys (HKCU and HKLM "SOFTWARE\Fenwix", 64-bit view) and its
// folders (local and common application data, temporary folder).
void ClearLauncherState();

// A test that starts and ends with no launcher state on the machine.
class LauncherStateTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLauncherState(); }
    void TearDown() override { ClearLauncherState(); }
};

// A fresh folder under the temporary folder, removed with its content at the end of the scope.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    [[nodiscard]] const std::wstring& Path() const { return path_; }
    [[nodiscard]] std::wstring File(std::wstring_view name) const;

private:
    std::wstring path_;
};

void DeleteTree(const std::wstring& path);
// Every file and folder below a folder, as full paths in listing order, links listed but not entered;
// empty when the folder is missing.
[[nodiscard]] std::vector<std::wstring> TreeEntries(const std::wstring& folder);
void WriteTextFile(const std::wstring& path, std::string_view utf8);
[[nodiscard]] std::string ReadBinaryFile(const std::wstring& path);
// Text as a tool writes it that saves UTF-16 or UTF-32 with a byte-order mark: encoding is "UTF-16 LE",
// "UTF-16 BE", "UTF-32 LE" or "UTF-32 BE"; each UTF-16 unit of the text becomes one unit.
[[nodiscard]] std::string EncodedWithByteOrderMark(const std::wstring& text, const std::string& encoding);
void SetLastWriteTime(const std::wstring& path, const SYSTEMTIME& localTime);

// The folder of the running test program; the launcher and the test tools are built beside it.
[[nodiscard]] std::wstring TestBinaryDirectory();
[[nodiscard]] std::wstring LauncherExecutablePath();

struct ProcessResult {
    std::uint32_t exitCode = 0;
    std::string output;  // standard output and error, as bytes
    bool timedOut = false;
};

struct LaunchOptions {
    // Runs a copy of the launcher under this file name (for example "Uninstall.exe") in a fresh folder.
    std::optional<std::wstring> executableName;
    // Runs the launcher from this folder (a copy is placed there); empty: from the build folder.
    std::optional<std::wstring> directory;
    std::uint32_t timeoutMilliseconds = 120000;
    // The launcher is expected to run until the time-out (normal mode); otherwise reaching it fails.
    bool timeOutExpected = false;
};

// Starts a program with arguments, captures its output and waits; a program still running at the
// time-out is killed, so no process outlives the test, and the test fails naming the program unless
// the time-out was expected.
[[nodiscard]] ProcessResult RunProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments,
                                       std::uint32_t timeoutMilliseconds, bool timeOutExpected = false);
[[nodiscard]] ProcessResult RunLauncher(const std::vector<std::wstring>& arguments, const LaunchOptions& options = {});

// A program started without waiting for it; ended (if still running) and waited for when the object
// goes, so that no process outlives the test.
class BackgroundProcess {
public:
    BackgroundProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // Returns once the program has set the named event, false when it ended or took too long first.
    [[nodiscard]] bool WaitUntilReady(HANDLE readyEvent);

    [[nodiscard]] bool Started() const { return process_.valid(); }
    [[nodiscard]] HANDLE Handle() const { return process_.get(); }
    [[nodiscard]] DWORD Id() const { return id_; }
    // The exit code once the program ended within the time; none while it still runs.
    [[nodiscard]] std::optional<DWORD> WaitForExit(std::uint32_t timeoutMilliseconds) const;
    // Ends it at once, as a crash or the task manager would, and waits until it is gone.
    void Kill() const;

private:
    Win32::UniqueHandle process_;
    DWORD id_ = 0;
};

// A unique name for a named kernel object of one test.
[[nodiscard]] std::wstring UniqueObjectName(std::wstring_view prefix);

// Another process that holds a file open with the share mode "none", "read" or "readwrite" until
// the object goes; the constructor returns once the file is open (a failure is a test failure).
class HeldFile {
public:
    // holder: a copy of the holding program to run instead of the one beside the tests.
    HeldFile(const std::wstring& path, const std::wstring& shareMode, const std::wstring& holder = L"");
    [[nodiscard]] bool Holding() const { return holding_; }
    void Release() { process_.reset(); }

private:
    std::unique_ptr<BackgroundProcess> process_;
    bool holding_ = false;
};

// A symbolic link as a local user of the machine makes one: under Wine a Unix symbolic link inside the
// prefix, since Wine's CreateSymbolicLinkW reports success and makes nothing. Wine shows a link to a
// folder as a reparse point and a link to a file as a plain file, and opens either only as what it
// points to. The link is removed at the end of the scope if it is still there.
class SymbolicLink {
public:
    SymbolicLink(const std::wstring& link, const std::wstring& target);
    ~SymbolicLink();
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;

    [[nodiscard]] const std::wstring& Path() const { return link_; }
    // Removes the link itself, as Windows removes a link; Wine has no call that does.
    static void Remove(const std::wstring& link);
    // True while a link (not what it points to, nor anything else) is there.
    [[nodiscard]] static bool Exists(const std::wstring& link);

private:
    std::wstring link_;
    std::wstring target_;
};

// Ends a process of another owner by id, if it still runs, and waits until it is gone.
void KillProcess(DWORD processId);

// Polls the condition every 50 ms until it holds or the time is up; true when it held.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMilliseconds);

// Output lines without their CR LF.
[[nodiscard]] std::vector<std::string> SplitLines(const std::string& text);

// The per-user daily log file of today, as text; empty when there is none.
[[nodiscard]] std::string ReadTodaysLog();
[[nodiscard]] std::wstring TodaysLogFileName();

// Registry read-back in the 64-bit view.
[[nodiscard]] std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& path,
                                                             const std::wstring& name);
[[nodiscard]] std::optional<DWORD> ReadRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name);
[[nodiscard]] std::vector<std::wstring> ReadRegistryValueNames(HKEY root, const std::wstring& path);
[[nodiscard]] std::vector<std::wstring> ReadRegistrySubKeys(HKEY root, const std::wstring& path);
[[nodiscard]] bool RegistryKeyExists(HKEY root, const std::wstring& path);
void WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
                         DWORD type = REG_SZ);
void WriteRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value);

[[nodiscard]] std::string Narrow(const std::wstring& text);
[[nodiscard]] std::wstring Widen(const std::string& text);

}  // namespace Fenwix::Launcher::Tests
