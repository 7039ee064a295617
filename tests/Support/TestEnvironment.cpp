#include "Support/TestEnvironment.h"

#include <objbase.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "Launcher/Base/Text.h"
#include "Launcher/Configuration/LauncherPaths.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Launcher/Win32/Links.h"
#include "Launcher/Win32/Registry.h"

namespace Fenwix::Launcher::Tests {
namespace {

// Combined with the access rights of the keys opened and created here, so they lie in the 64-bit
// view whatever the bitness of the test binary.
constexpr REGSAM kView = KEY_WOW64_64KEY;

std::wstring NewGuidText() {
    GUID guid{};
    ::CoCreateGuid(&guid);
    wchar_t text[64];
    ::StringFromGUID2(guid, text, 64);
    std::wstring result(text);
    // StringFromGUID2 wraps the text in braces; dropping the first and last character leaves 36 of
    // the 38.
    return result.substr(1, result.size() - 2);
}

std::wstring QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote, so they are counted until the next
        // character is known. Before a quote, n of them become 2n+1: one backslash and a quote
        // turn into three backslashes and the quote. Before other characters they stay as they
        // were.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

Win32::UniqueRegistryKey OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
    Win32::UniqueRegistryKey key;
    if (::RegOpenKeyExW(root, path.c_str(), 0, access | kView, key.put()) != ERROR_SUCCESS) {
        return {};
    }
    return key;
}

// Reads what the program writes until it has ended and nothing is left to read. It does not wait for
// the pipe's end: a process the program started may hold the write end for far longer (under Wine a
// fresh "explorer /desktop" started by the program does, for as long as this test process runs).
void ReadPipeUntilExit(HANDLE pipe, HANDLE process, std::string& output) {
    char buffer[4096];
    for (;;) {
        const bool ended = ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            return;
        }
        if (available == 0) {
            if (ended) {
                return;
            }
            ::Sleep(10);
            continue;
        }
        DWORD read = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &read, nullptr) || read == 0) {
            return;
        }
        output.append(buffer, read);
    }
}

}  // namespace

namespace {

// The Unix name of a Windows path inside the prefix, from Wine's own export.
std::string UnixPathOf(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) {
        ADD_FAILURE() << "not running under Wine: no wine_get_unix_file_name";
        return {};
    }
    char* unixPath = convert(path.c_str());
    if (unixPath == nullptr) {
        ADD_FAILURE() << "no Unix name for " << Narrow(path);
        return {};
    }
    std::string result(unixPath);
    ::HeapFree(::GetProcessHeap(), 0, unixPath);
    return result;
}

// Starts a program without a window; its handles are empty (after a test failure) when it cannot start.
PROCESS_INFORMATION StartProgram(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
    std::wstring commandLine = QuoteArgument(executable);
    for (const auto& argument : arguments) {
        commandLine += L" " + QuoteArgument(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &info)) {
        ADD_FAILURE() << "CreateProcess failed for " << Narrow(executable) << ": " << ::GetLastError();
    }
    return info;
}

// Wine starts Unix programs, but gives no handles for them: callers wait for the effect. The process
// handle comes back empty and the thread handle holds whatever value was left there, which may be a
// live handle of this process (a connection of the test service's client, say), so neither is closed.
void StartUnixProgram(const std::wstring& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) {
        wide.push_back(Widen(argument));
    }
    static_cast<void>(StartProgram(program, wide));
}

// Links are removed as links: Wine would delete what a link to a file points to, and cannot remove a
// link to a folder by itself.
bool IsLink(const std::wstring& path, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    const auto final = Win32::GetFinalPath(path);
    const auto parent = Win32::GetFinalPath(Win32::GetDirectoryName(path));
    return final && parent && !Base::Text::EqualsIgnoreCase(*final, Win32::JoinPath(*parent, Win32::GetFileName(path)));
}

// rm -rf removes links as links, the ones whose targets are gone included.
void RemoveUnixTree(const std::wstring& path) {
    StartUnixProgram(L"Z:\\bin\\rm", {"-rf", UnixPathOf(path)});
    EXPECT_TRUE(WaitUntil([&] { return ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000))
        << "could not remove " << Narrow(path);
}

}  // namespace

namespace {

void DeleteEntries(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    if (IsLink(path, attributes)) {
        SymbolicLink::Remove(path);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        for (const auto& entry : Win32::ListDirectory(path)) {
            DeleteEntries(Win32::JoinPath(path, entry.name));
        }
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::RemoveDirectoryW(path.c_str());
        return;
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
}

}  // namespace

void DeleteTree(const std::wstring& path) {
    DeleteEntries(path);
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // A link whose target is gone is invisible to Wine and keeps its folder from being removed.
        RemoveUnixTree(path);
    }
}

std::vector<std::wstring> TreeEntries(const std::wstring& folder) {
    std::vector<std::wstring> entries;
    if (Win32::DirectoryExists(folder)) {
        for (const auto& entry : Win32::ListDirectoryTree(folder)) {
            entries.push_back(entry.path);
        }
    }
    return entries;
}

void ClearLauncherState() {
    // The launcher's key goes with its whole subtree, but RegDeleteKeyExW removes the parent only
    // when it has no subkeys left, so another component's keys below it survive.
    for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        ::RegDeleteTreeW(root, L"SOFTWARE\\Fenwix\\Launcher");
        ::RegDeleteKeyExW(root, L"SOFTWARE\\Fenwix", kView, 0);
    }
    // Where the test packages' registry payloads write.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix Tests");
    // The folder name is matched exactly: "FenwixTests" in the temp folder, where the
    // TemporaryDirectory objects live, isn't touched, so a test may clear the state while its
    // sandbox exists.
    for (const auto& root : {Win32::GetKnownFolderPath(FOLDERID_LocalAppData),
                             Win32::GetKnownFolderPath(FOLDERID_ProgramData), Win32::GetTempDirectory()}) {
        DeleteTree(Win32::JoinPath(root, L"Fenwix"));
    }
}

// Each object gets its own GUID-named folder, so tests running side by side don't collide. The
// destructor removes that folder and leaves the shared "FenwixTests" parent.
TemporaryDirectory::TemporaryDirectory()
    : path_(Win32::JoinPath(Win32::JoinPath(Win32::GetTempDirectory(), L"FenwixTests"), NewGuidText())) {
    Win32::CreateDirectories(path_);
}

TemporaryDirectory::~TemporaryDirectory() { DeleteTree(path_); }

std::wstring TemporaryDirectory::File(std::wstring_view name) const { return Win32::JoinPath(path_, name); }

void WriteTextFile(const std::wstring& path, std::string_view utf8) {
    Win32::CreateDirectories(Win32::GetDirectoryName(path));
    Win32::WriteFile(path, utf8);
}

std::string ReadBinaryFile(const std::wstring& path) { return Win32::ReadFile(path); }

std::string EncodedWithByteOrderMark(const std::wstring& text, const std::string& encoding) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size, bool bigEndian) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const bool bigEndian = encoding.ends_with("BE");
    const int size = encoding.starts_with("UTF-32") ? 4 : 2;
    put(0xFEFF, size, bigEndian);
    for (const wchar_t unit : text) {
        put(static_cast<std::uint16_t>(unit), size, bigEndian);
    }
    return bytes;
}

// File times are kept in UTC, so the local time is converted first, by the rules of the machine's
// current time zone. A failed assertion here ends this function but not the calling test.
void SetLastWriteTime(const std::wstring& path, const SYSTEMTIME& localTime) {
    SYSTEMTIME utc{};
    ::TzSpecificLocalTimeToSystemTime(nullptr, &localTime, &utc);
    FILETIME fileTime{};
    ::SystemTimeToFileTime(&utc, &fileTime);
    Win32::UniqueHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &fileTime));
}

std::wstring TestBinaryDirectory() { return Win32::GetDirectoryName(Win32::GetExecutablePath()); }

std::wstring LauncherExecutablePath() { return Win32::JoinPath(TestBinaryDirectory(), L"Fenwix.Launcher.exe"); }

ProcessResult RunProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments,
                         std::uint32_t timeoutMilliseconds, bool timeOutExpected) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Win32::UniqueHandle readEnd;
    Win32::UniqueHandle writeEnd;
    if (!::CreatePipe(readEnd.put(), writeEnd.put(), &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return {};
    }
    ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = QuoteArgument(executable);
    for (const auto& argument : arguments) {
        commandLine += L" " + QuoteArgument(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info)) {
        ADD_FAILURE() << "CreateProcess failed for " << Narrow(executable) << ": " << ::GetLastError();
        return {};
    }
    Win32::UniqueHandle process(info.hProcess);
    Win32::UniqueHandle thread(info.hThread);
    writeEnd.reset();

    ProcessResult result;
    std::thread reader([&] { ReadPipeUntilExit(readEnd.get(), process.get(), result.output); });
    if (::WaitForSingleObject(process.get(), timeoutMilliseconds) != WAIT_OBJECT_0) {
        result.timedOut = true;
        if (!timeOutExpected) {
            ADD_FAILURE() << Narrow(commandLine) << " was still running after " << timeoutMilliseconds
                          << " ms and was ended";
        }
        ::TerminateProcess(process.get(), 259);
        ::WaitForSingleObject(process.get(), 10000);
    }
    reader.join();
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.get(), &exitCode);
    result.exitCode = exitCode;
    return result;
}

void KillProcess(DWORD processId) {
    const Win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    // A wait of 0 tells whether the process still runs. It needs the SYNCHRONIZE right, as does
    // the wait after the termination; a process that can't be opened is passed over.
    if (process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process.get(), 259);
        ::WaitForSingleObject(process.get(), 10000);
    }
}

SymbolicLink::SymbolicLink(const std::wstring& link, const std::wstring& target) : link_(link), target_(target) {
    StartUnixProgram(L"Z:\\bin\\ln", {"-s", UnixPathOf(target), UnixPathOf(link)});
    EXPECT_TRUE(WaitUntil([&] { return Exists(link); }, 10000)) << "no link at " << Narrow(link);
}

SymbolicLink::~SymbolicLink() {
    // A link whose target went (deleted through it, say) is invisible to Wine and would stand in the way
    // of later tests: a stand-in target makes it visible again for its removal.
    bool standIn = false;
    if (!Exists(link_) && ::GetFileAttributesW(target_.c_str()) == INVALID_FILE_ATTRIBUTES) {
        standIn = ::CreateDirectoryW(target_.c_str(), nullptr) != FALSE;
    }
    if (Exists(link_)) {
        Remove(link_);
    }
    if (standIn) {
        ::RemoveDirectoryW(target_.c_str());
    }
}

void SymbolicLink::Remove(const std::wstring& link) {
    StartUnixProgram(L"Z:\\bin\\rm", {"-f", UnixPathOf(link)});
    EXPECT_TRUE(WaitUntil([&] { return !Exists(link); }, 10000)) << "the link stays at " << Narrow(link);
}

bool SymbolicLink::Exists(const std::wstring& link) {
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && IsLink(link, attributes);
}

bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMilliseconds) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMilliseconds;
    // The condition is tested before the deadline, so it runs at least once even with a timeout of
    // 0, and once more after the last sleep.
    while (!condition()) {
        if (::GetTickCount64() >= deadline) {
            return false;
        }
        ::Sleep(50);
    }
    return true;
}

ProcessResult RunLauncher(const std::vector<std::wstring>& arguments, const LaunchOptions& options) {
    if (!options.executableName && !options.directory) {
        return RunProcess(LauncherExecutablePath(), arguments, options.timeoutMilliseconds, options.timeOutExpected);
    }
    std::optional<TemporaryDirectory> scratch;
    std::wstring directory;
    if (options.directory) {
        directory = *options.directory;
        Win32::CreateDirectories(directory);
    } else {
        scratch.emplace();
        directory = scratch->Path();
    }
    const std::wstring copy = Win32::JoinPath(directory, options.executableName.value_or(L"Fenwix.Launcher.exe"));
    if (!::CopyFileW(LauncherExecutablePath().c_str(), copy.c_str(), FALSE)) {
        ADD_FAILURE() << "Could not copy the launcher to " << Narrow(copy);
        return {};
    }
    ProcessResult result = RunProcess(copy, arguments, options.timeoutMilliseconds, options.timeOutExpected);
    ::DeleteFileW(copy.c_str());
    return result;
}

BackgroundProcess::BackgroundProcess(const std::wstring& executable, const std::vector<std::wstring>& arguments) {
    const PROCESS_INFORMATION info = StartProgram(executable, arguments);
    const Win32::UniqueHandle thread(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
}

BackgroundProcess::~BackgroundProcess() { Kill(); }

bool BackgroundProcess::WaitUntilReady(HANDLE readyEvent) {
    // The order matters: only the event, at index 0, yields WAIT_OBJECT_0. A process that ends
    // early wakes the wait at index 1 and gives false at once instead of after 30 seconds. If both
    // are signaled, the lower index wins.
    const HANDLE waits[] = {readyEvent, process_.get()};
    return Started() && ::WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
}

// None means either that the process never started or that it still runs when the time is up; a
// timeout of 0 just polls.
std::optional<DWORD> BackgroundProcess::WaitForExit(std::uint32_t timeoutMilliseconds) const {
    if (!Started() || ::WaitForSingleObject(process_.get(), timeoutMilliseconds) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process_.get(), &exitCode);
    return exitCode;
}

// Does nothing to a process that already ended, so its own exit code is kept. The handle stays
// open, so WaitForExit works afterwards and the destructor may call this again.
void BackgroundProcess::Kill() const {
    if (Started() && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.get(), 259);
        ::WaitForSingleObject(process_.get(), 10000);
    }
}

std::wstring UniqueObjectName(std::wstring_view prefix) { return std::wstring(prefix) + NewGuidText(); }

HeldFile::HeldFile(const std::wstring& path, const std::wstring& shareMode, const std::wstring& holder) {
    const std::wstring readyName = UniqueObjectName(L"FenwixTests-FileHeld-");
    // Created before the holder starts, so the name exists when the program receives it. It is a
    // manual-reset event, initially unset.
    const Win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    const std::wstring program = holder.empty() ? Win32::JoinPath(TestBinaryDirectory(), L"FileHolder.exe") : holder;
    process_ = std::make_unique<BackgroundProcess>(
        program, std::vector<std::wstring>{path, shareMode, readyName, std::to_wstring(::GetCurrentProcessId())});
    holding_ = process_->WaitUntilReady(ready.get());
    EXPECT_TRUE(holding_) << "the holder did not open " << Narrow(path);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // getline splits at \n and leaves the \r of a Windows line ending. "a\r\n\r\nb\r\n" gives
        // "a", "" and "b": blank lines are kept, but the final line break adds none.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::wstring TodaysLogFileName() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t name[64];
    // Zero-padded from the local date, as in launcher-2031-03-07.log. The name is worked out at
    // each call, so it changes at midnight.
    swprintf(name, 64, L"launcher-%04u-%02u-%02u.log", now.wYear, now.wMonth, now.wDay);
    return name;
}

std::string ReadTodaysLog() {
    const std::wstring path = Win32::JoinPath(Configuration::LauncherPaths::LogPerUserDirectory(), TodaysLogFileName());
    return Win32::FileExists(path) ? Win32::ReadFile(path) : std::string();
}

std::optional<std::wstring> ReadRegistryString(HKEY root, const std::wstring& path, const std::wstring& name) {
    const auto key = OpenKey(root, path, KEY_QUERY_VALUE);
    if (!key) {
        return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and fetches just type and size. Values other than strings
    // count as absent, and REG_EXPAND_SZ text comes back unexpanded.
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    // Room for one more character than stored. "abc" with its terminator takes 8 bytes, so the
    // buffer gets 5 characters; the second query reports 8 bytes again, which cuts it to 4, and
    // the loop below drops the terminator.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    // The registry doesn't guarantee a terminator, so the nulls actually present are removed
    // instead of a fixed one.
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
}

std::optional<DWORD> ReadRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name) {
    const auto key = OpenKey(root, path, KEY_QUERY_VALUE);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (!key ||
        ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::wstring> ReadRegistryValueNames(HKEY root, const std::wstring& path) {
    const auto key = OpenKey(root, path, KEY_QUERY_VALUE);
    // A missing key gives the same empty list as a key without values; RegistryKeyExists tells
    // them apart.
    return key ? Win32::Registry::EnumerateValueNames(key.get()) : std::vector<std::wstring>();
}

std::vector<std::wstring> ReadRegistrySubKeys(HKEY root, const std::wstring& path) {
    const auto key = OpenKey(root, path, KEY_ENUMERATE_SUB_KEYS);
    return key ? Win32::Registry::EnumerateSubKeys(key.get()) : std::vector<std::wstring>();
}

bool RegistryKeyExists(HKEY root, const std::wstring& path) { return OpenKey(root, path, KEY_QUERY_VALUE).valid(); }

// Creates the key, with missing parents, when needed. The type parameter lets a test store
// REG_EXPAND_SZ as well.
void WriteRegistryString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value,
                         DWORD type) {
    Win32::UniqueRegistryKey key;
    ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null: "abc" is written as 8 bytes.
    ASSERT_EQ(::RegSetValueExW(key.get(), name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void WriteRegistryDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
    Win32::UniqueRegistryKey key;
    ASSERT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kView, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        ::RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
        ERROR_SUCCESS);
}

std::string Narrow(const std::wstring& text) { return Base::Text::ToUtf8(text); }
std::wstring Widen(const std::string& text) { return Base::Text::FromUtf8Lenient(text); }

}  // namespace Fenwix::Launcher::Tests
