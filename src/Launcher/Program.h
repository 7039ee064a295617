#pragma once

#include <string>
#include <vector>

namespace Fenwix::Launcher::Program {

struct ParseResult {
    bool shouldExit = false;
    bool updateMode = false;
    bool startForUsers = false;

    bool operator==(const ParseResult&) const = default;
};

// The process entry; arguments without the program path. Returns the exit code.
[[nodiscard]] int Main(const std::vector<std::wstring>& arguments);

// The log folder for the logger's first use: the shared one when running as LocalSystem or for a
// virtualized installation in update mode, else the per-user one. Handed to the logger by Main.
[[nodiscard]] std::wstring ChooseLogDirectory();
void SetupGlobalExceptionHandler();
// Prints the help, version or unknown-argument lines as a side effect.
[[nodiscard]] ParseResult ParseCommandLineArguments(const std::vector<std::wstring>& arguments);
void ShowHelp();
void ShowVersion();
// Sends the first-start report when no package is registered; never fails.
void CheckAndReportFirstStartup();

}  // namespace Fenwix::Launcher::Program
