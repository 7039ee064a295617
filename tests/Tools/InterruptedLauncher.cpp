// The launcher, ended at once (as a crash or the task manager would end it) when its in-place update
// reaches a given point:
//   InterruptedLauncher.exe backup|copy|manifest|payload|registered|registry <count> <launcher arguments...>
// "backup" ends it after <count> files were backed up, "copy" after <count> new files were copied in,
// "manifest" after the new manifest was copied, "payload" once the registry payload was applied and
// "registered" once the package was registered (<count> 1 for these), "registry" before the registry
// write <count> (counted from 0) of a payload commit without a transacted registry. Exit code 99 when it
// ended there; otherwise the launcher's own exit code, or 2 for bad arguments.
#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Install/SmartUpdateAnalyzer.h"
#include "Launcher/Payload/BufferedRegistryTransaction.h"
#include "Launcher/Program.h"
#include "Support/Seams.h"

namespace {

using Fenwix::Launcher::Install::SmartUpdateAnalyzer::UpdateStep;
namespace Seams = Fenwix::Launcher::Tests::Seams;

constexpr UINT kInterrupted = 99;

bool StepNamed(const std::wstring& name, UpdateStep& step) {
    if (name == L"backup") {
        step = UpdateStep::FileBackedUp;
    } else if (name == L"copy") {
        step = UpdateStep::FileInstalled;
    } else if (name == L"manifest") {
        step = UpdateStep::ManifestCopied;
    } else if (name == L"payload") {
        step = UpdateStep::PayloadApplied;
    } else if (name == L"registered") {
        step = UpdateStep::Registered;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    UpdateStep step{};
    const bool registry = argc >= 3 && std::wstring(argv[1]) == L"registry";
    if (argc < 3 || (!registry && !StepNamed(argv[1], step))) {
        return 2;
    }
    const std::size_t count = std::wcstoul(argv[2], nullptr, 10);
    std::optional<Seams::CommitWrites> writes;
    std::optional<Seams::UpdateSteps> steps;
    if (registry) {
        writes.emplace([count](std::size_t done) {
            if (done >= count) {
                ::TerminateProcess(::GetCurrentProcess(), kInterrupted);
            }
        });
    } else {
        steps.emplace([step, count](UpdateStep reached, std::size_t done) {
            if (reached == step && done >= count) {
                ::TerminateProcess(::GetCurrentProcess(), kInterrupted);
            }
        });
    }
    std::vector<std::wstring> arguments;
    for (int i = 3; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return Fenwix::Launcher::Program::Main(arguments);
}
