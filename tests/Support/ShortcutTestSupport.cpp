#include "Support/ShortcutTestSupport.h"

#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <iterator>

#include "Launcher/Win32/Com.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Tests {
namespace {

// The name prefix is the one thing that keeps the user's real entries out of this deletion, so the
// pattern must not be widened.
void RemoveTestEntries(const std::wstring& folder) {
    if (!Win32::DirectoryExists(folder)) {
        return;
    }
    for (const auto& entry : Win32::ListDirectory(folder, std::wstring(kTestEntryPrefix) + L"*")) {
        DeleteTree(Win32::JoinPath(folder, entry.name));
    }
}

}  // namespace

// GoogleTest finds this by its name and argument type, and prints the fields when a comparison
// fails.
void PrintTo(const ShortcutContents& contents, std::ostream* out) {
    *out << "target \"" << Narrow(contents.target) << "\", folder \"" << Narrow(contents.workingDirectory)
         << "\", icon \"" << Narrow(contents.iconPath) << "\"," << contents.iconIndex << ", arguments \""
         << Narrow(contents.arguments) << "\", description \"" << Narrow(contents.description) << "\"";
}

ShortcutContents ReadShortcut(const std::wstring& path) {
    // Declared before the COM pointers, so it is destroyed after them: they must be released while
    // COM is still initialized.
    const Win32::MultithreadedApartment apartment;
    Win32::UniqueComPointer<IShellLinkW> link;
    Win32::UniqueComPointer<IPersistFile> file;
    ShortcutContents contents;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.put()))) ||
        FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put()))) ||
        FAILED(file.get()->Load(path.c_str(), STGM_READ))) {
        ADD_FAILURE() << "cannot load the shortcut " << Narrow(path);
        return contents;
    }
    wchar_t buffer[MAX_PATH * 4]{};
    const int size = static_cast<int>(std::size(buffer));
    // GetPath answers S_FALSE when the link has no path, which SUCCEEDED would accept. Comparing
    // with S_OK leaves the field at its default, and SLGP_RAWPATH keeps environment variables
    // unexpanded.
    if (link.get()->GetPath(buffer, size, nullptr, SLGP_RAWPATH) == S_OK) {
        contents.target = buffer;
    }
    buffer[0] = L'\0';
    if (link.get()->GetWorkingDirectory(buffer, size) == S_OK) {
        contents.workingDirectory = buffer;
    }
    buffer[0] = L'\0';
    int iconIndex = 0;
    if (link.get()->GetIconLocation(buffer, size, &iconIndex) == S_OK) {
        contents.iconPath = buffer;
        contents.iconIndex = iconIndex;
    }
    buffer[0] = L'\0';
    if (link.get()->GetArguments(buffer, size) == S_OK) {
        contents.arguments = buffer;
    }
    buffer[0] = L'\0';
    if (link.get()->GetDescription(buffer, size) == S_OK) {
        contents.description = buffer;
    }
    return contents;
}

// The fields not named here stay empty or 0, so an equality check also demands a shortcut without
// arguments or description.
ShortcutContents ShortcutTo(const std::wstring& program) {
    return {.target = program, .workingDirectory = Win32::GetDirectoryName(program), .iconPath = program};
}

std::vector<std::string> IssueTexts(const Reports::OperationIssues& issues) {
    std::vector<std::string> texts;
    for (const auto& issue : issues.Items()) {
        texts.push_back(Narrow(issue.Type.value_or(L"") + L": " + issue.Message.value_or(L"")));
    }
    return texts;
}

std::wstring UserProgramsFolder() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_StartMenu), L"Programs");
}

std::wstring CommonProgramsFolder() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_CommonStartMenu), L"Programs");
}

void RemoveTestShortcuts() {
    for (const auto& programs : {UserProgramsFolder(), CommonProgramsFolder()}) {
        RemoveTestEntries(programs);
        // Going up from "Programs" reaches the Start Menu folder, and once more the folder that
        // holds it.
        RemoveTestEntries(Win32::GetDirectoryName(programs));
        RemoveTestEntries(Win32::GetDirectoryName(Win32::GetDirectoryName(programs)));
    }
}

void ShortcutTest::SetUp() {
    LauncherServiceTest::SetUp();
    RemoveTestShortcuts();
}

void ShortcutTest::TearDown() {
    RemoveTestShortcuts();
    LauncherServiceTest::TearDown();
}

std::wstring ShortcutTest::MakeProgram(const std::wstring& relativePath) const {
    const std::wstring path = sandbox_.File(relativePath);
    Win32::CreateDirectories(Win32::GetDirectoryName(path));
    // A failed copy is recorded without ending the test here, and the path is returned all the
    // same.
    EXPECT_TRUE(
        ::CopyFileW(Win32::JoinPath(TestBinaryDirectory(), L"NoVersionProgram.exe").c_str(), path.c_str(), FALSE));
    return path;
}

}  // namespace Fenwix::Launcher::Tests
