// The normal-mode start pass over registered packages whose programs all run: the time of one pass
// over 100 packages against 10 (median of several passes each), and the commit charge of the process
// after 10 and after many passes over 100 packages. The programs are copies of TestPackageProgram.exe
// below the local application data; they are ended, and the registrations and folders removed, at the
// end.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Launcher/Launch/PackageLauncher.h"
#include "Launcher/Registry/RegistrySettings.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"

namespace {

namespace Win32 = Fenwix::Launcher::Win32;
namespace PackageLauncher = Fenwix::Launcher::Launch::PackageLauncher;
namespace Settings = Fenwix::Launcher::Registry::RegistrySettings;

// Returns the bytes committed by this process. The counters start zeroed, so a failed query yields
// 0.
SIZE_T CommitCharge() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters));
    // Wine reports the commit charge as PagefileUsage and leaves PrivateUsage at 0.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

std::wstring BenchRoot() {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_LocalAppData), L"Fenwix\\Benchmark Packages");
}

void RemovePackagesKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Fenwix\\Launcher\\Packages"); }

// Registered packages whose programs run, ended with the scope.
class RunningPackages {
public:
    explicit RunningPackages(int count) {
        const std::wstring source =
            Win32::JoinPath(Win32::GetDirectoryName(Win32::GetExecutablePath()), L"TestPackageProgram.exe");
        for (int i = 0; i < count; ++i) {
            const std::wstring id = L"Bench.Package" + std::to_wstring(i);
            const std::wstring folder = Win32::JoinPath(BenchRoot(), id);
            const std::wstring program = Win32::JoinPath(folder, L"bin\\bench" + std::to_wstring(i) + L".exe");
            Win32::CreateDirectories(Win32::GetDirectoryName(program));
            ::CopyFileW(source.c_str(), program.c_str(), FALSE);
            Settings::RegisterPackage(id, L"1.0", folder, L"", program, L"", std::nullopt, true, std::nullopt);
            Start(program, Win32::JoinPath(folder, L"record.txt"));
        }
    }
    ~RunningPackages() {
        for (const auto& process : processes_) {
            ::TerminateProcess(process.get(), 1);
            ::WaitForSingleObject(process.get(), 10000);
        }
        RemovePackagesKey();
        try {
            Win32::DeleteDirectoryTree(BenchRoot());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "could not remove the benchmark packages: %s\n", error.what());
        }
    }
    RunningPackages(const RunningPackages&) = delete;
    RunningPackages& operator=(const RunningPackages&) = delete;

private:
    void Start(const std::wstring& program, const std::wstring& record) {
        // The paths are quoted because the root folder's name has a space. The lifetime is one
        // hour, as the program's default of two minutes could run out during the memory passes.
        // The string is not const because CreateProcessW may write to the buffer.
        std::wstring commandLine = L"\"" + program + L"\" --record \"" + record + L"\" --lifetime 3600000";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                              nullptr, &startup, &info)) {
            std::fprintf(stderr, "could not start %ls\n", program.c_str());
            std::exit(1);
        }
        // The thread handle is closed on return; the process handle is kept for the destructor to
        // end and wait on.
        Win32::UniqueHandle thread(info.hThread);
        processes_.emplace_back(info.hProcess);
        // The program creates its record file some time after it starts and writes "ready" once it
        // is set up, so existence is checked before the content.
        while (!Win32::FileExists(record) || Win32::ReadFile(record).find("ready") == std::string::npos) {
            ::Sleep(20);
        }
    }

    std::vector<Win32::UniqueHandle> processes_;
};

// Times one pass and ends the benchmark if that pass started, failed or found corrupted any
// package, since its time would then measure more than checking running programs. The clock stops
// before this check.
double PassMilliseconds() {
    const auto start = std::chrono::steady_clock::now();
    const auto statistics = PackageLauncher::EnsurePackagesRunning(false);
    const auto end = std::chrono::steady_clock::now();
    if (statistics.StartedCount != 0 || statistics.FailedCount != 0 || statistics.CorruptedCount != 0) {
        std::fprintf(stderr, "a pass started or lost a package: every program should already run\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double MedianPass(int passes) {
    std::vector<double> times;
    for (int i = 0; i < passes; ++i) {
        times.push_back(PassMilliseconds());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Unbuffered, so that results show at once even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The optional first argument sets the number of memory passes. It should be at least 10,
    // because the baseline is taken after the tenth.
    const int memoryPasses = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 1000;
    RemovePackagesKey();
    double small = 0;
    {
        // The inner scope ends these ten before the hundred are created. Both sets use the same
        // root folder and the ids from Bench.Package0 on, and the destructor removes the whole
        // root and key. The first pass is left untimed, so one-time setup costs stay out of the
        // median.
        const RunningPackages packages(10);
        (void)PassMilliseconds();
        small = MedianPass(21);
    }
    // Lives until the end of the program, so the hundred programs also run during the memory
    // passes.
    const RunningPackages packages(100);
    (void)PassMilliseconds();
    const double large = MedianPass(21);
    std::printf("one pass over 10 running packages: %.1f ms\n", small);
    std::printf("one pass over 100 running packages: %.1f ms\n", large);
    // Ten times the packages should cost about ten times as much: 4 ms and 40 ms give 10.00x. The
    // goal leaves a tenth on top for growth that is not linear.
    std::printf("ratio: %.2fx (goal: at most 11x)\n", large / small);

    SIZE_T afterTen = 0;
    SIZE_T highest = 0;
    for (int pass = 1; pass <= memoryPasses; ++pass) {
        (void)PassMilliseconds();
        const SIZE_T now = CommitCharge();
        // The baseline is the tenth pass, not the first, so that caches and heaps filled early on
        // do not count as growth.
        if (pass == 10) {
            afterTen = now;
        }
        highest = std::max(highest, now);
    }
    const SIZE_T afterAll = CommitCharge();
    std::printf("commit after 10 passes over 100 packages: %zu\n", static_cast<size_t>(afterTen));
    std::printf("commit after %d passes: %zu (highest between passes: %zu)\n", memoryPasses,
                static_cast<size_t>(afterAll), static_cast<size_t>(highest));
    // Converted to double before subtracting, because the unsigned difference would wrap to a huge
    // number if the commit charge had shrunk.
    std::printf("growth: %+.1f KiB (%.3fx)\n", (static_cast<double>(afterAll) - static_cast<double>(afterTen)) / 1024.0,
                static_cast<double>(afterAll) / static_cast<double>(afterTen));
    return 0;
}
