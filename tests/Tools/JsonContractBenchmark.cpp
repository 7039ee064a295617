// Times reading a large package manifest through the JSON contract against a plain parse of the
// same bytes into a generic JSON value. Not a test: run it and read the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Launcher/Models/PackageJsonContext.h"

namespace {

using Fenwix::Launcher::Models::FileLocation;
using Fenwix::Launcher::Models::PackageFile;
using Fenwix::Launcher::Models::PackageJsonContext;
using Fenwix::Launcher::Models::PackageManifest;

// With one entry in each hundred marked as registry data, this gives 9900 program files and 100
// registry files.
constexpr int FileCount = 10000;
// Odd, so the median is a real middle value: index 21 / 2 = 10 of the sorted times has ten on
// either side.
constexpr int Repetitions = 21;

// Derives 64 hexadecimal digits from the seed alone, so each run builds the same document and
// times can be compared between runs. The unsigned arithmetic wraps on overflow by definition.
std::wstring HashText(int seed) {
    constexpr wchar_t Digits[] = L"0123456789ABCDEF";
    std::wstring hash(64, L'0');
    unsigned state = static_cast<unsigned>(seed) * 2654435761U + 1;
    for (wchar_t& digit : hash) {
        state = state * 1103515245U + 12345U;
        // Takes bits 16 to 19 of the state, because the lowest bits of such a generator repeat
        // after a few steps.
        digit = Digits[(state >> 16) & 0xF];
    }
    return hash;
}

std::string ManifestDocument() {
    PackageManifest manifest;
    manifest.PackageId = L"Fenwix.Benchmark";
    manifest.Version = L"1.2.3";
    manifest.InstallPath = L"Fenwix\\Benchmark";
    manifest.Launch = L"bin\\benchmark.exe";
    // The list is optional and starts out absent; it must exist before the loop appends through
    // it.
    manifest.Files.emplace();
    for (int index = 0; index < FileCount; ++index) {
        const bool registry = index % 100 == 0;
        const std::wstring name = registry ? L"registry\\settings" + std::to_wstring(index) + L".hkcu.reg"
                                           : L"bin\\modules\\module" + std::to_wstring(index) + L".dll";
        manifest.Files->push_back(
            PackageFile{name, HashText(index), registry ? FileLocation::Registry : FileLocation::PackageContent});
    }
    // Written by the same contract that is timed later, so the names and layout are the ones it
    // expects to read.
    return PackageJsonContext::Default().PackageManifest().WriteUtf8(manifest);
}

template <class Work>
double Milliseconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because it sorts. Needs at least one value; for an even count it gives the upper of
// the two middle ones.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain() {
    const std::string document = ManifestDocument();
    const auto& contract = PackageJsonContext::Default().PackageManifest();
    std::size_t checksum = 0;
    std::vector<double> contractTimes;
    std::vector<double> plainTimes;
    for (int round = 0; round < Repetitions; ++round) {
        // Both readers take turns within a round, so a slow phase of the machine weighs on both.
        // Adding the entry counts to the printed checksum keeps the compiler from dropping the
        // work; 21 rounds of two reads of 10000 entries make 420000.
        contractTimes.push_back(Milliseconds([&] { checksum += contract.Read(document)->Files->size(); }));
        plainTimes.push_back(Milliseconds([&] { checksum += nlohmann::json::parse(document)["files"].size(); }));
    }
    const double contractMedian = Median(contractTimes);
    const double plainMedian = Median(plainTimes);
    std::printf("Manifest with %d file entries, %zu bytes, median of %d runs (checksum %zu)\n", FileCount,
                document.size(), Repetitions, checksum);
    std::printf("JSON contract read: %8.2f ms\n", contractMedian);
    std::printf("plain JSON parse:   %8.2f ms\n", plainMedian);
    std::printf("ratio:              %8.2f (goal: at most 2.00)\n", contractMedian / plainMedian);
    return 0;
}
