#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Launcher/Reports/OperationIssues.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests {

// What a .lnk file holds, read back through the shell link object.
struct ShortcutContents {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring iconPath;
    std::int32_t iconIndex = 0;
    std::wstring arguments;
    std::wstring description;
    bool operator==(const ShortcutContents&) const = default;
};
void PrintTo(const ShortcutContents& contents, std::ostream* out);
[[nodiscard]] ShortcutContents ReadShortcut(const std::wstring& path);
// What the launcher's shortcut to a program holds: the program, started in its folder, its first icon.
[[nodiscard]] ShortcutContents ShortcutTo(const std::wstring& program);

// Each issue as "type: message", UTF-8, oldest first.
[[nodiscard]] std::vector<std::string> IssueTexts(const Reports::OperationIssues& issues);

// The "Programs" folders of the user's and of the common Start Menu.
[[nodiscard]] std::wstring UserProgramsFolder();
[[nodiscard]] std::wstring CommonProgramsFolder();

// Everything the tests leave in the Programs folders: the entries whose names start with
// "FenwixTest", and what stands beside the Start Menu folders under that name.
inline constexpr wchar_t kTestEntryPrefix[] = L"FenwixTest";
void RemoveTestShortcuts();

// A test that starts and ends with no launcher state and no test entries in the Programs folders,
// with a sandbox folder for the programs the shortcuts point at.
class ShortcutTest : public LauncherServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // A real program (a copy of a test tool) at a path below the sandbox.
    [[nodiscard]] std::wstring MakeProgram(const std::wstring& relativePath) const;

    TemporaryDirectory sandbox_;
    Reports::OperationIssues issues_;
};

}  // namespace Fenwix::Launcher::Tests
