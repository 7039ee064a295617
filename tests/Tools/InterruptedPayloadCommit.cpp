// Applies or reverts a package's registry payload as the launcher does (per-user installation), and
// stops at a chosen point of the commit, where the test ends it as a crash or the task manager would:
//   InterruptedPayloadCommit.exe <event> apply <package id> <version> <staging folder> <install directory> <point>
//   InterruptedPayloadCommit.exe <event> revert <package id> <version> <point>
// The apply takes every *.hkcu.reg file of the staging folder. <point> is "write:<n>" (before the
// commit's registry write n, counted from 0) or a step of the commit: "journal", "records", "written",
// "marked" or "cleaned". At the point it sets the named event and waits for ever. Exit code 0 when
// the operation finished without reaching the point, 1 when it failed, 2 for bad arguments.
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Payload/BufferedRegistryTransaction.h"
#include "Launcher/Payload/RegistryFileManager.h"
#include "Launcher/Win32/FileSystem.h"
#include "Support/Seams.h"

namespace {

namespace Launcher = Fenwix::Launcher;
namespace Manager = Launcher::Payload::RegistryFileManager;
using Launcher::Models::InstallationType;
using Manager::CommitStep;
namespace Seams = Launcher::Tests::Seams;

std::wstring readyEvent;
// Where the commit waits, for the life of the process.
std::optional<Seams::CommitWrites> writes;
std::optional<Seams::CommitSteps> commitSteps;

[[noreturn]] void WaitHere() {
    const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent.c_str());
    ::SetEvent(ready);
    for (;;) {
        ::Sleep(INFINITE);
    }
}

bool SetPoint(const std::wstring& point) {
    if (point.starts_with(L"write:")) {
        const std::size_t at = std::wcstoul(point.c_str() + 6, nullptr, 10);
        writes.emplace([at](std::size_t done) {
            if (done == at) {
                WaitHere();
            }
        });
        return true;
    }
    static const std::map<std::wstring, CommitStep> steps = {
        {L"journal", CommitStep::JournalWritten}, {L"records", CommitStep::RecordsWritten},
        {L"written", CommitStep::AllWritten},     {L"marked", CommitStep::MarkedCommitted},
        {L"cleaned", CommitStep::CleanedUp},
    };
    const auto step = steps.find(point);
    if (step == steps.end()) {
        return false;
    }
    commitSteps.emplace([wanted = step->second](CommitStep reached) {
        if (reached == wanted) {
            WaitHere();
        }
    });
    return true;
}

Launcher::Models::PackageManifest Manifest(const std::wstring& packageId, const std::wstring& version,
                                           const std::wstring& staging) {
    Launcher::Models::PackageManifest manifest;
    manifest.PackageId = packageId;
    manifest.Version = version;
    manifest.Files.emplace();
    for (const auto& entry : Fenwix::Launcher::Win32::ListDirectory(staging, L"*.hkcu.reg")) {
        manifest.Files->push_back(
            Launcher::Models::PackageFile{entry.name, L"0", Launcher::Models::FileLocation::Registry});
    }
    return manifest;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    readyEvent = argv[1];
    const std::vector<std::wstring> arguments(argv + 2, argv + argc);
    const bool apply = arguments.size() == 6 && arguments[0] == L"apply";
    const bool revert = arguments.size() == 4 && arguments[0] == L"revert";
    if ((!apply && !revert) || !SetPoint(arguments.back())) {
        return 2;
    }
    try {
        if (revert) {
            Manager::RevertRegistryFiles(arguments[1], arguments[2], InstallationType::PerUser, nullptr);
            return 0;
        }
        return Manager::ApplyRegistryFiles(Manifest(arguments[1], arguments[2], arguments[3]), arguments[3],
                                           arguments[4], InstallationType::PerUser, nullptr)
                   ? 0
                   : 1;
    } catch (...) {
        return 1;
    }
}
