#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Launcher/Base/Errors.h"
#include "Launcher/Models/PackageManifest.h"

namespace Fenwix::Launcher::Models {
namespace {

using PackageFileList = std::vector<std::optional<PackageFile>>;

PackageManifest ValidManifest() {
    PackageManifest manifest;
    manifest.PackageId = L"Fenwix.Tool";
    manifest.Version = L"1.0";
    manifest.InstallPath = L"Fenwix\\Tool";
    manifest.Files = PackageFileList{PackageFile{L"bin\\tool.exe", L"AB", FileLocation::PackageContent},
                                     PackageFile{L"Config\\user.hkcu.reg", L"CD", FileLocation::Registry}};
    return manifest;
}

// The manifest with its first file entry replaced.
PackageManifest WithFile(std::optional<std::wstring> name, FileLocation location = FileLocation::PackageContent) {
    PackageManifest manifest = ValidManifest();
    (*manifest.Files)[0] = PackageFile{std::move(name), L"AB", location};
    return manifest;
}

struct ValidationCase {
    const char* name;
    std::function<PackageManifest()> manifest;
    // Empty when the manifest passes.
    std::wstring brokenRule;
};

void PrintTo(const ValidationCase& test, std::ostream* out) { *out << test.name; }

PackageManifest WithPackageId(std::optional<std::wstring> packageId) {
    PackageManifest manifest = ValidManifest();
    manifest.PackageId = std::move(packageId);
    return manifest;
}

PackageManifest WithInstallPath(std::optional<std::wstring> installPath) {
    PackageManifest manifest = ValidManifest();
    manifest.InstallPath = std::move(installPath);
    return manifest;
}

class ManifestValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ManifestValidation, ReportsTheFirstBrokenRule) {
    const PackageManifest manifest = GetParam().manifest();
    if (GetParam().brokenRule.empty()) {
        EXPECT_NO_THROW(manifest.Validate());
        return;
    }
    try {
        manifest.Validate();
        ADD_FAILURE() << "The manifest passed validation";
    } catch (const Base::SecurityError& error) {
        EXPECT_EQ(error.Message(), GetParam().brokenRule);
        EXPECT_EQ(error.TypeName(), L"SecurityException");
    }
}

const std::wstring EmptyId = L"PackageId cannot be empty";
const std::wstring IdSeparators = L"PackageId cannot contain path separators";
const std::wstring IdDots = L"PackageId cannot contain '..' sequences";
const std::wstring EmptyPath = L"InstallPath cannot be empty";
const std::wstring PathDots = L"InstallPath cannot contain '..' sequences";
const std::wstring PathRooted = L"InstallPath must be relative";
const std::wstring PathQuotes = L"InstallPath cannot contain single quotes";
const std::wstring EmptyName = L"File name cannot be empty";
const std::wstring NameDots = L"File name cannot contain '..' sequences";
const std::wstring NameQuotes = L"File name cannot contain single quotes";
const std::wstring NameRooted = L"File name must be relative";
const std::wstring RegistryExtension = L"Registry files must have .hkcu.reg or .hklm.reg extension";

INSTANTIATE_TEST_SUITE_P(
    Rules, ManifestValidation,
    ::testing::Values(
        ValidationCase{"Valid", ValidManifest, L""},
        ValidationCase{"OptionalTextsSet",
                       [] {
                           PackageManifest manifest = ValidManifest();
                           manifest.Launch = L"..\\anything";
                           manifest.Uninstall = L"C:\\x' y";
                           manifest.StartMenuName = L"/";
                           manifest.ShutdownEvent = L"";
                           return manifest;
                       },
                       L""},
        ValidationCase{"IdAbsent", [] { return WithPackageId(std::nullopt); }, EmptyId},
        ValidationCase{"IdEmpty", [] { return WithPackageId(L""); }, EmptyId},
        ValidationCase{"IdBlanks", [] { return WithPackageId(L"  \t"); }, EmptyId},
        ValidationCase{"IdIdeographicSpace", [] { return WithPackageId(L"\u3000\u00A0"); }, EmptyId},
        ValidationCase{"IdInnerBlank", [] { return WithPackageId(L"Fenwix Tool"); }, L""},
        ValidationCase{"IdSlash", [] { return WithPackageId(L"A/B"); }, IdSeparators},
        ValidationCase{"IdBackslash", [] { return WithPackageId(L"A\\B"); }, IdSeparators},
        ValidationCase{"IdDots", [] { return WithPackageId(L"A..B"); }, IdDots},
        ValidationCase{"IdSeparatorBeforeDots", [] { return WithPackageId(L"..\\B"); }, IdSeparators},
        ValidationCase{"IdSingleDots", [] { return WithPackageId(L"A.B.C"); }, L""},
        ValidationCase{"PathAbsent", [] { return WithInstallPath(std::nullopt); }, EmptyPath},
        ValidationCase{"PathBlank", [] { return WithInstallPath(L" "); }, EmptyPath},
        ValidationCase{"PathSubFolder", [] { return WithInstallPath(L"Tools\\App"); }, L""},
        ValidationCase{"PathDotsFirst", [] { return WithInstallPath(L"..\\Tools"); }, PathDots},
        ValidationCase{"PathDriveRelative", [] { return WithInstallPath(L"C:Tools"); }, PathRooted},
        ValidationCase{"PathDriveLowerCase", [] { return WithInstallPath(L"c:\\Tools"); }, PathRooted},
        ValidationCase{"PathBackslash", [] { return WithInstallPath(L"\\Tools"); }, PathRooted},
        ValidationCase{"PathSlash", [] { return WithInstallPath(L"/Tools"); }, PathRooted},
        ValidationCase{"PathDigitColon", [] { return WithInstallPath(L"1:Tools"); }, L""},
        ValidationCase{"PathQuote", [] { return WithInstallPath(L"Tools\\Bob's"); }, PathQuotes},
        ValidationCase{"PathRootedBeforeQuote", [] { return WithInstallPath(L"C:'x"); }, PathRooted},
        ValidationCase{"FilesEmpty",
                       [] {
                           PackageManifest manifest = ValidManifest();
                           manifest.Files.emplace();
                           return manifest;
                       },
                       L""},
        ValidationCase{"FilesAbsent",
                       [] {
                           PackageManifest manifest = ValidManifest();
                           manifest.Files.reset();
                           return manifest;
                       },
                       L"Files list cannot be missing"},
        ValidationCase{"FileEntryAbsent",
                       [] {
                           PackageManifest manifest = ValidManifest();
                           manifest.Files->push_back(std::nullopt);
                           return manifest;
                       },
                       L"File entry cannot be null"},
        ValidationCase{"NameAbsent", [] { return WithFile(std::nullopt); }, EmptyName},
        ValidationCase{"NameBlank", [] { return WithFile(L"\r\n"); }, EmptyName},
        ValidationCase{"NameDots", [] { return WithFile(L"a..b"); }, NameDots},
        ValidationCase{"NameQuote", [] { return WithFile(L"it's.txt"); }, NameQuotes},
        ValidationCase{"NameBackslash", [] { return WithFile(L"\\abs.txt"); }, NameRooted},
        ValidationCase{"NameSlash", [] { return WithFile(L"/abs.txt"); }, NameRooted},
        ValidationCase{"NameDrive", [] { return WithFile(L"D:abs.txt"); }, NameRooted},
        ValidationCase{"RegistryUpperCase", [] { return WithFile(L"Config\\user.HKCU.REG", FileLocation::Registry); },
                       L""},
        ValidationCase{"RegistryMachine", [] { return WithFile(L"m.hklm.reg", FileLocation::Registry); }, L""},
        ValidationCase{"RegistryExtensionOnly", [] { return WithFile(L".hkcu.reg", FileLocation::Registry); }, L""},
        ValidationCase{"RegistryPlainReg", [] { return WithFile(L"user.reg", FileLocation::Registry); },
                       RegistryExtension},
        ValidationCase{"RegistryEightCharacters", [] { return WithFile(L"hkcu.reg", FileLocation::Registry); },
                       RegistryExtension},
        ValidationCase{"RegistryNoFullStop", [] { return WithFile(L"user_hkcu.reg", FileLocation::Registry); },
                       RegistryExtension},
        ValidationCase{"RegistryNameAsContent", [] { return WithFile(L"user.hkcu.reg"); }, L""},
        ValidationCase{"UnnamedLocation", [] { return WithFile(L"data.bin", static_cast<FileLocation>(7)); }, L""},
        ValidationCase{"OnlyTheFirstFault",
                       [] {
                           PackageManifest manifest = WithFile(L"a..b");
                           manifest.PackageId = L"A/B";
                           return manifest;
                       },
                       IdSeparators},
        ValidationCase{"FilesInOrder",
                       [] {
                           PackageManifest manifest = ValidManifest();
                           manifest.Files->push_back(PackageFile{L"x'y", L"AB", FileLocation::PackageContent});
                           manifest.Files->push_back(PackageFile{L"", L"AB", FileLocation::PackageContent});
                           return manifest;
                       },
                       NameQuotes}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Fenwix::Launcher::Models
