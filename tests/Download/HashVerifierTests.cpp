#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/Handles.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Download {
namespace {

using Tests::Narrow;

constexpr const wchar_t* kEmptyHash = L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
constexpr const wchar_t* kAbcHash = L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";

std::string PatternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

using Models::FileLocation;
using Models::PackageFile;
using Models::PackageManifest;

PackageManifest ManifestOf(std::vector<PackageFile> files) {
    PackageManifest manifest;
    manifest.Files.emplace();
    for (PackageFile& file : files) {
        manifest.Files->push_back(std::move(file));
    }
    return manifest;
}

class HashVerifierTest : public Tests::LauncherStateTest {
protected:
    std::wstring Write(const std::wstring& name, std::string_view content) {
        const std::wstring path = folder_.File(name);
        Tests::WriteTextFile(path, content);
        return path;
    }

    static bool LogContains(const std::wstring& text) {
        return Tests::ReadTodaysLog().find(Base::Text::ToUtf8(text)) != std::string::npos;
    }

    Tests::TemporaryDirectory folder_;
};

struct VectorCase {
    const char* label;
    std::string content;
    const wchar_t* hash;
};

void PrintTo(const VectorCase& vector, std::ostream* out) { *out << vector.label; }

class KnownVectors : public HashVerifierTest, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(KnownVectors, GiveTheirUpperCaseHexDigest) {
    EXPECT_EQ(Download::HashVerifier::ComputeFileHash(Write(L"data.bin", GetParam().content)), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KnownVectors,
    ::testing::Values(VectorCase{"empty", "", kEmptyHash}, VectorCase{"abc", "abc", kAbcHash},
                      // one page exactly, and one byte more
                      VectorCase{"page", PatternBytes(4096),
                                 L"D67C656E01756650D77717B0839985A056EC28FFE174601D690FC407A2CEFFCA"},
                      VectorCase{"pagePlusOne", PatternBytes(4097),
                                 L"A16560D668B843FB3BE99ACE41DBD18471F342BD3255A1D21204B35E43F74436"},
                      // one read buffer exactly, and one byte more
                      VectorCase{"buffer", PatternBytes(64 * 1024),
                                 L"4B640D85AB3BA30FD02C9FC9DB4A8928F416322AD27022EA58A65AAEE68A4DF2"},
                      VectorCase{"bufferPlusOne", PatternBytes(64 * 1024 + 1),
                                 L"237356E18B503616912ABB8FFAED3A72591E397D4AC294C4637917D48A3F529D"},
                      VectorCase{"millionA", std::string(1'000'000, 'a'),
                                 L"CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
                      VectorCase{"fiveMillionA", std::string(5'000'000, 'a'),
                                 L"7F4A285193573E707FCB6398222C00F044745CD2930E41D28D30DA87D6CA183F"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(HashVerifierTest, ExpectedHashMatchesIgnoringCase) {
    const std::wstring path = Write(L"abc.txt", "abc");

    EXPECT_TRUE(Download::HashVerifier::VerifyFileHash(path, Base::Text::ToLowerInvariant(kAbcHash)));
    EXPECT_TRUE(Download::HashVerifier::VerifyFileHash(path, kAbcHash));
}

TEST_F(HashVerifierTest, MismatchIsFalseWithBothHashesInTheWarning) {
    const std::wstring path = Write(L"abc.txt", "abc");

    EXPECT_FALSE(Download::HashVerifier::VerifyFileHash(path, kEmptyHash));
    EXPECT_TRUE(LogContains(L"[WARNING] Hash verification failed for '" + path + L"': expected '" + kEmptyHash +
                            L"', found '" + kAbcHash + L"'"))
        << Tests::ReadTodaysLog();
}

TEST_F(HashVerifierTest, MissingFileIsFalseWithoutAWarning) {
    const std::wstring path = folder_.File(L"missing.txt");

    EXPECT_FALSE(Download::HashVerifier::VerifyFileHash(path, kEmptyHash));
    EXPECT_FALSE(LogContains(path));
}

TEST_F(HashVerifierTest, MissingFileCannotBeHashed) {
    const std::wstring path = folder_.File(L"missing.txt");

    EXPECT_EQ(Download::HashVerifier::ComputeFileHash(path), std::nullopt);
    EXPECT_TRUE(LogContains(L"[WARNING] Hash computation failed for '" + path + L"': ")) << Tests::ReadTodaysLog();
}

TEST_F(HashVerifierTest, FileOpenForWritingCannotBeHashed) {
    const std::wstring path = Write(L"busy.txt", "abc");
    const Win32::UniqueHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.valid());

    EXPECT_EQ(Download::HashVerifier::ComputeFileHash(path), std::nullopt);
    EXPECT_FALSE(Download::HashVerifier::VerifyFileHash(path, kAbcHash));
    EXPECT_TRUE(LogContains(L"[WARNING] Hash computation failed for '" + path + L"': ")) << Tests::ReadTodaysLog();
}

TEST_F(HashVerifierTest, FileOpenForReadingCanBeHashed) {
    const std::wstring path = Write(L"read.txt", "abc");
    const Win32::UniqueHandle reader(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());

    EXPECT_EQ(Download::HashVerifier::ComputeFileHash(path), kAbcHash);
}

// --- whole packages ---------------------------------------------------------------------------

TEST_F(HashVerifierTest, EveryListedFileWithItsHashPasses) {
    Write(L"abc.txt", "abc");
    Write(L"sub\\empty.txt", "");
    Write(L"user.hkcu.reg", "abc");
    const PackageManifest manifest = ManifestOf({{L"abc.txt", Base::Text::ToLowerInvariant(kAbcHash)},
                                                 {L"sub\\empty.txt", kEmptyHash},
                                                 {L"user.hkcu.reg", kAbcHash, FileLocation::Registry}});

    EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), manifest, true));
    EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(folder_.Path() + L"\\", manifest, true));
}

TEST_F(HashVerifierTest, EmptyListPassesForAnExistingFolder) {
    EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), ManifestOf({}), true));
}

TEST_F(HashVerifierTest, MissingFolderFailsEvenWithAnEmptyList) {
    const std::wstring missing = folder_.File(L"missing");

    EXPECT_FALSE(Download::HashVerifier::VerifyAllFiles(missing, ManifestOf({}), true));
    EXPECT_TRUE(LogContains(L"[WARNING] Verification skipped, directory not found: '" + missing + L"'"));
}

TEST_F(HashVerifierTest, ManifestWithoutFileListOrWithAnEmptyEntryIsAnError) {
    PackageManifest withEmptyEntry = ManifestOf({});
    withEmptyEntry.Files->push_back(std::nullopt);

    EXPECT_THROW((void)Download::HashVerifier::VerifyAllFiles(folder_.Path(), PackageManifest{}, true),
                 Base::ArgumentError);
    EXPECT_THROW((void)Download::HashVerifier::VerifyAllFiles(folder_.Path(), withEmptyEntry, true),
                 Base::ArgumentError);
}

TEST_F(HashVerifierTest, MissingFileFailsWithItsPath) {
    const PackageManifest manifest = ManifestOf({{L"gone.txt", kAbcHash}});

    EXPECT_FALSE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), manifest, true));
    EXPECT_TRUE(LogContains(L"[WARNING] Verification failed, file not found: '" + folder_.File(L"gone.txt") + L"'"));
}

TEST_F(HashVerifierTest, FirstWrongFileEndsTheCheck) {
    const std::wstring wrong = Write(L"wrong.txt", "not abc");
    const PackageManifest manifest = ManifestOf({{L"wrong.txt", kAbcHash}, {L"gone.txt", kAbcHash}});

    EXPECT_FALSE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), manifest, true));
    const std::string log = Tests::ReadTodaysLog();
    const auto mismatch = log.find(Narrow(L"Hash verification failed for '" + wrong + L"'"));
    const auto summary = log.find(Narrow(L"[WARNING] Verification failed, file hash doesn't match: '" + wrong + L"'"));
    EXPECT_NE(mismatch, std::string::npos) << log;
    EXPECT_NE(summary, std::string::npos) << log;
    EXPECT_LT(mismatch, summary);
    EXPECT_EQ(log.find("gone.txt"), std::string::npos) << "later entries are not examined";
}

TEST_F(HashVerifierTest, PayloadFilesAreCheckedOnlyWhenAskedFor) {
    Write(L"abc.txt", "abc");
    const PackageManifest manifest =
        ManifestOf({{L"abc.txt", kAbcHash}, {L"user.hkcu.reg", kAbcHash, FileLocation::Registry}});

    EXPECT_TRUE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), manifest, false));
    EXPECT_FALSE(Download::HashVerifier::VerifyAllFiles(folder_.Path(), manifest, true));
}

}  // namespace
}  // namespace Fenwix::Launcher::Download
