#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Download/HashVerifier.h"
#include "Launcher/Download/ZipArchive.h"
#include "Launcher/Win32/DirectoryTree.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Handles.h"
#include "Support/Seams.h"
#include "Support/TestEnvironment.h"

namespace Fenwix::Launcher::Download {
namespace {

using Tests::TemporaryDirectory;

// The archives are made at build time by tests/Fixtures/make_zip_fixtures.py.
std::wstring FixturePath(const std::string& name) {
    const std::wstring folder =
        Win32::JoinPath(Win32::GetDirectoryName(Tests::TestBinaryDirectory()), L"fixtures\\zip");
    return Win32::JoinPath(folder, Base::Text::FromUtf8(name));
}

// One line per folder ("D", path) and per file ("F", path, size, SHA-256), paths with "/", sorted.
void DescribeFolder(const std::wstring& root, const std::wstring& relative, std::vector<std::string>& lines) {
    for (const Win32::FileEntry& entry :
         Win32::ListDirectory(relative.empty() ? root : Win32::JoinPath(root, relative))) {
        const std::wstring path = relative.empty() ? entry.name : relative + L"/" + entry.name;
        if (entry.isDirectory) {
            lines.push_back("D\t" + Base::Text::ToUtf8(path));
            DescribeFolder(root, path, lines);
            continue;
        }
        std::wstring windowsPath = path;
        std::replace(windowsPath.begin(), windowsPath.end(), L'/', L'\\');
        const auto hash = Download::HashVerifier::ComputeFileHash(Win32::JoinPath(root, windowsPath));
        lines.push_back("F\t" + Base::Text::ToUtf8(path) + "\t" + std::to_string(entry.size) + "\t" +
                        Base::Text::ToUtf8(hash.value_or(L"unreadable")));
    }
}

std::vector<std::string> DescribeTree(const std::wstring& root) {
    std::vector<std::string> lines;
    DescribeFolder(root, L"", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> ExpectedTree(const std::string& archive) {
    const std::wstring listing = FixturePath(archive + ".expected");
    if (!Win32::FileExists(listing)) {
        ADD_FAILURE() << "Missing fixture listing " << Tests::Narrow(listing);
        return {};
    }
    std::vector<std::string> lines;
    for (const std::string& line : Tests::SplitLines(Win32::ReadFile(listing))) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::wstring> NamesIn(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const Win32::FileEntry& entry : Win32::ListDirectory(folder)) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The test name of an archive: its file name without extension.
std::string ArchiveStem(std::string archive) {
    archive.erase(archive.find('.'));
    return archive;
}

// An archive whose extraction fails, and a part of the error text.
struct FailureCase {
    const char* archive;
    std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.archive; }

class ZipArchiveTest : public ::testing::Test {
protected:
    // The full error text of a failed extraction; empty when it did not fail with an IoError.
    std::string ExtractionError(const std::string& archive) {
        try {
            Download::ZipArchive::ExtractToDirectory(FixturePath(archive), destination_);
        } catch (const Base::IoError& error) {
            return Base::Text::ToUtf8(Base::ExceptionExtensions::GetFullMessage(error, 10));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "Not an IoError: " << error.what();
            return error.what();
        }
        return {};
    }

    TemporaryDirectory sandbox_;
    const std::wstring destination_ = sandbox_.File(L"out");
};

// --- archives that extract -------------------------------------------------------------------

class ExtractsCompletely : public ZipArchiveTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExtractsCompletely, WritesExactlyTheArchivedTree) {
    Download::ZipArchive::ExtractToDirectory(FixturePath(GetParam()), destination_);

    ASSERT_TRUE(Win32::DirectoryExists(destination_));
    EXPECT_EQ(DescribeTree(destination_), ExpectedTree(GetParam()));
    EXPECT_EQ(NamesIn(sandbox_.Path()), std::vector<std::wstring>{L"out"}) << "nothing beside the destination";
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ExtractsCompletely,
    ::testing::Values("stored.zip",           // stored entries, an empty file, a file larger than the buffers
                      "deflated.zip",         // text, incompressible data, an empty deflated file, a sub-folder
                      "commented.zip",        // an archive comment holding a decoy end-record signature
                      "empty.zip",            // no entries: an empty folder
                      "zip64_local.zip",      // ZIP64 sizes in the local headers only
                      "zip64_full.zip",       // every size, offset and disk number in ZIP64 extended information
                      "many_entries.zip",     // 65,537 entries, counted in the ZIP64 end record
                      "data_descriptor.zip",  // written to a stream without seeking: data descriptors
                      "utf8_names.zip",       // names flagged as UTF-8
                      "cp437_names.zip",      // legacy names from a DOS host, in code page 437
                      "unix_utf8_names.zip",  // names from a Unix host, UTF-8 without the flag
                      "directories.zip",      // folder entries, empty folders, backslash separators, "." segments
                      "infozip.zip",          // Info-ZIP zip: folder entries, extra fields, a Unix UTF-8 name
                      "infozip_zip64.zip",    // Info-ZIP zip -fz: partial ZIP64 extended information
                      "infozip_stream.zip"),  // Info-ZIP zip writing to a pipe: data descriptors
    [](const auto& info) { return ArchiveStem(info.param); });

TEST_F(ZipArchiveTest, GivesFilesTheArchivedTimeAsLocalTime) {
    Download::ZipArchive::ExtractToDirectory(FixturePath("stored.zip"), destination_);

    Win32::UniqueHandle file(::CreateFileW(Win32::JoinPath(destination_, L"hello.txt").c_str(), GENERIC_READ,
                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    FILETIME utc{};
    FILETIME local{};
    SYSTEMTIME time{};
    ASSERT_TRUE(::GetFileTime(file.get(), nullptr, nullptr, &utc));
    ASSERT_TRUE(::FileTimeToLocalFileTime(&utc, &local));
    ASSERT_TRUE(::FileTimeToSystemTime(&local, &time));
    EXPECT_EQ(std::vector<int>({time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond}),
              std::vector<int>({2024, 5, 17, 13, 45, 30}));
}

TEST_F(ZipArchiveTest, ExtractsIntoAnExistingFolderBesideItsFiles) {
    Tests::WriteTextFile(Win32::JoinPath(destination_, L"other.txt"), "other");

    Download::ZipArchive::ExtractToDirectory(FixturePath("directories.zip"), destination_);

    EXPECT_EQ(Win32::ReadFile(Win32::JoinPath(destination_, L"other.txt")), "other");
    EXPECT_TRUE(Win32::FileExists(Win32::JoinPath(destination_, L"a\\b\\file.txt")));
}

// --- archives refused before anything is written ---------------------------------------------

class RefusedBeforeWriting : public ZipArchiveTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // Where an escaping entry would have gone.
    static void ExpectNothingOutside(const std::wstring& sandbox) {
        const std::wstring parent = Win32::GetDirectoryName(sandbox);
        for (const std::wstring& path :
             {Win32::JoinPath(parent, L"evil.txt"), std::wstring(L"C:\\evil.txt"), std::wstring(L"\\abs.txt"),
              std::wstring(L"C:\\abs.txt"), std::wstring(L"evil.txt")}) {
            EXPECT_FALSE(Win32::FileExists(path)) << Tests::Narrow(path);
        }
    }
};

TEST_P(RefusedBeforeWriting, FailsWithoutCreatingTheFolderOrAnyFile) {
    const std::string error = ExtractionError(GetParam().archive);

    EXPECT_NE(error.find("Failed to extract"), std::string::npos) << error;
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_FALSE(Win32::DirectoryExists(destination_));
    EXPECT_TRUE(NamesIn(sandbox_.Path()).empty());
    ExpectNothingOutside(sandbox_.Path());
}

TEST_F(ZipArchiveTest, RefusesAnArchiveThatWouldLeaveTooLittleRoomOnTheVolume) {
    Tests::Seams::FreeSpace freeSpace([](const std::wstring&) { return std::uint64_t{512} << 20; });
    const std::string error = ExtractionError("beyond_free_space.zip");
    freeSpace.Restore();

    EXPECT_NE(error.find("The archive's files take 1073741824 bytes; the destination's volume has 536870912 bytes "
                         "free, of which 268435456 must stay free"),
              std::string::npos)
        << error;
    EXPECT_FALSE(Win32::DirectoryExists(destination_));
    EXPECT_TRUE(NamesIn(sandbox_.Path()).empty());
}

constexpr const char* kOutside = "would be extracted outside the destination folder";
constexpr const char* kNoEndRecord = "The archive is corrupt: the end of central directory record was not found";

std::string LocalHeaderDiffers(const std::string& entry, const std::string& field) {
    return "The archive is corrupt: the local header of '" + entry + "' differs from its central directory entry in " +
           field;
}

std::string NameNotKept(const std::string& problem) { return "has a name Windows cannot keep: " + problem; }

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedBeforeWriting,
    ::testing::Values(
        FailureCase{"slip_parent.zip", kOutside},            // ../evil.txt
        FailureCase{"slip_parent_backslash.zip", kOutside},  // ..\evil.txt
        FailureCase{"slip_inner.zip", kOutside},             // a/../../evil.txt
        FailureCase{"slip_inner_backslash.zip", kOutside},   // a\..\..\evil.txt
        FailureCase{"slip_drive.zip", kOutside},             // C:\evil.txt
        FailureCase{"slip_drive_relative.zip", kOutside},    // C:evil.txt
        FailureCase{"slip_unc.zip", kOutside},               // \\server\share\x
        FailureCase{"slip_absolute.zip", kOutside},          // /abs.txt
        FailureCase{"slip_stream.zip", kOutside},            // good.txt:hidden
        FailureCase{"slip_device.zip", "'sub/CON' has a name Windows cannot keep: 'CON' is a reserved device name"},
        FailureCase{"name_with_nul.zip", kOutside},
        FailureCase{"name_empty.zip", "The archive is corrupt: an entry has an empty name"},
        FailureCase{"name_not_utf8.zip", "The archive is corrupt: the name of an entry is not valid UTF-8"},
        FailureCase{"zip64_extra_too_short.zip",
                    "The archive is corrupt: the ZIP64 extended information of an entry is too short"},
        FailureCase{"encrypted.zip", "The archive entry 'readme.txt' is encrypted, which is not supported"},
        FailureCase{"bzip2.zip", "The archive entry 'a.txt' uses compression method 12, which is not supported"},
        FailureCase{"not_a_zip.zip", kNoEndRecord}, FailureCase{"zero_bytes.zip", kNoEndRecord},
        FailureCase{"truncated_tail.zip", kNoEndRecord}, FailureCase{"truncated_half.zip", kNoEndRecord},
        FailureCase{"directory_out_of_range.zip", "the central directory lies outside the archive"},
        FailureCase{"spanned.zip", "Split or spanned archives are not supported"},
        FailureCase{"entry_count_too_large.zip", "the central directory is too short for its 1000 entries"},
        FailureCase{"entry_offset_out_of_range.zip", "the data of 'random.bin' lies outside the archive's entries"},
        FailureCase{"stored_size_mismatch.zip",
                    "the stored entry 'bad.txt' has differing compressed and uncompressed sizes"},
        // Local records that a reader of the local headers would see otherwise, or that entries share.
        FailureCase{"local_header_missing.zip", "the local header of 'bad.txt' is missing"},
        FailureCase{"local_name_differs.zip", LocalHeaderDiffers("bad.txt", "its name")},
        FailureCase{"local_method_differs.zip", LocalHeaderDiffers("bad.txt", "its compression method")},
        FailureCase{"local_sizes_differ.zip", LocalHeaderDiffers("bad.txt", "its sizes")},
        // 40 entries of one name on one 20 MB record.
        FailureCase{"repeated_record.zip", "the entries 'bomb.bin' and 'bomb.bin' point at the same local record"},
        // 40 entries of different names on that record.
        FailureCase{"shared_record_names.zip", LocalHeaderDiffers("bomb-00.bin", "its name")},
        // Each entry's data runs through the sound local headers of the later ones to one shared kernel.
        FailureCase{"overlapping_records.zip",
                    "the local record of 'layer-01.bin' lies inside the data of 'layer-00.bin'"},
        // What the files would take, from the sizes the archive declares.
        FailureCase{"beyond_output_limit.zip",
                    "The archive's files take 18790481920 bytes, more than the limit of 17179869184 bytes"},
        // Names that Windows would store under another name, or take as a device.
        FailureCase{"name_trailing_dot.zip", NameNotKept("'a.' ends in a dot or blank, which Windows drops")},
        FailureCase{"name_trailing_blank.zip", NameNotKept("'b ' ends in a dot or blank, which Windows drops")},
        FailureCase{"name_folder_trailing_dot.zip", NameNotKept("'dir.' ends in a dot or blank, which Windows drops")},
        FailureCase{"name_device.zip", NameNotKept("'CON' is a reserved device name")},
        FailureCase{"name_device_extension.zip", NameNotKept("'aux.txt' is a reserved device name")},
        FailureCase{"name_numbered_device.zip", NameNotKept("'COM1.log' is a reserved device name")},
        FailureCase{"name_wildcard.zip", NameNotKept("'what?.txt' contains the character '?'")}),
    [](const auto& info) { return ArchiveStem(info.param.archive); });

TEST_F(ZipArchiveTest, MissingArchiveFailsWithoutCreatingTheFolder) {
    const std::string error = ExtractionError("no_such_archive.zip");

    EXPECT_NE(error.find("Failed to open archive"), std::string::npos) << error;
    EXPECT_FALSE(Win32::DirectoryExists(destination_));
}

// --- damage found in an entry's data ---------------------------------------------------------

class DamagedData : public ZipArchiveTest, public ::testing::WithParamInterface<FailureCase> {};

// Each archive of three entries holds the damaged broken.txt between first.txt and last.txt; the
// spread archives hold 120 files in six folders, written several at once, with one damaged entry
// first, in the middle or last. Both headers of a damaged entry agree, so the damage shows only in its
// data; whichever entries were written meanwhile, nothing of the extraction stays.
TEST_P(DamagedData, LeavesNothingOfTheExtractionBehind) {
    const std::string error = ExtractionError(GetParam().archive);

    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
    EXPECT_FALSE(Win32::DirectoryExists(destination_));
    EXPECT_TRUE(NamesIn(sandbox_.Path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Archives, DamagedData,
    ::testing::Values(
        FailureCase{"flipped.zip", "The archive is corrupt: the compressed data of 'broken.txt' is invalid"},
        FailureCase{"overrun.zip", "the data of 'broken.txt' inflates to more than its declared size"},
        FailureCase{"short_output.zip", "the data of 'broken.txt' inflates to less than its declared size"},
        FailureCase{"early_end.zip", "the compressed data of 'broken.txt' ends early"},
        FailureCase{"trailing_compressed.zip", "the compressed data of 'broken.txt' is longer than its deflate stream"},
        // Sound sizes and deflate streams: only the CRC-32 tells.
        FailureCase{"crc_deflated.zip", "the data of 'broken.txt' does not match its CRC-32"},
        FailureCase{"crc_stored.zip", "the data of 'broken.txt' does not match its CRC-32"},
        FailureCase{"spread_crc_first.zip", "the data of 'd0/f000.txt' does not match its CRC-32"},
        FailureCase{"spread_crc_middle.zip", "the data of 'd5/f059.txt' does not match its CRC-32"},
        FailureCase{"spread_crc_last.zip", "the data of 'd5/f119.txt' does not match its CRC-32"},
        FailureCase{"spread_flipped_first.zip", "the compressed data of 'd0/f000.txt' is invalid"},
        FailureCase{"spread_flipped_middle.zip", "the compressed data of 'd5/f059.txt' is invalid"},
        FailureCase{"spread_flipped_last.zip", "the compressed data of 'd5/f119.txt' is invalid"}),
    [](const auto& info) { return ArchiveStem(info.param.archive); });

// --- failures and links while many entries are written at once ------------------------------

// A failure of the system, or a link put where a file is about to be created, at any position of
// spread_sound.zip: the extraction fails, nothing is written through the link, nothing of the
// extraction stays but the link, and every thread has stopped when the call returns.
TEST_F(ZipArchiveTest, AFailureOrAPlantedLinkAtAnyPositionEndsEveryThreadAndLeavesNothing) {
    constexpr std::size_t kFiles = 120;
    constexpr std::size_t kThreadWindow = 4 * 8;  // four threads, each at most eight entries ahead
    TemporaryDirectory outside;
    Tests::WriteTextFile(outside.File(L"victim.txt"), "must stay");
    struct Case {
        std::size_t position;
        bool plantLink;
    };
    for (const Case& c :
         {Case{0, false}, Case{59, false}, Case{119, false}, Case{0, true}, Case{59, true}, Case{119, true}}) {
        const std::string where = "position " + std::to_string(c.position) + (c.plantLink ? ", link" : ", failure");
        wchar_t name[16];
        std::swprintf(name, 16, L"f%03zu.txt", c.position);
        std::atomic<std::size_t> begun = 0;
        std::unique_ptr<Tests::SymbolicLink> planted;
        std::mutex plantedMutex;
        Tests::Seams::BeforeFile planting([&](const std::wstring& target) {
            ++begun;
            if (!target.ends_with(name)) {
                return;
            }
            if (!c.plantLink) {
                throw Base::IoError(L"planted failure");
            }
            const std::lock_guard lock(plantedMutex);
            planted = std::make_unique<Tests::SymbolicLink>(target, outside.File(L"victim.txt"));
        });
        const std::string error = ExtractionError("spread_sound.zip");
        const std::size_t begunAtReturn = begun;
        ::Sleep(100);
        planting.Restore();

        EXPECT_NE(error.find(c.plantLink ? "Failed to create file" : "planted failure"), std::string::npos)
            << where << ": " << error;
        EXPECT_EQ(begun, begunAtReturn) << where << ": no entry begins after the call returned";
        EXPECT_LE(begunAtReturn, std::min(kFiles, c.position + 1 + kThreadWindow)) << where;
        EXPECT_EQ(Win32::ReadFile(outside.File(L"victim.txt")), "must stay") << where;
        EXPECT_EQ(NamesIn(outside.Path()), std::vector<std::wstring>{L"victim.txt"}) << where;
        if (c.plantLink) {
            const std::wstring folder = Win32::GetDirectoryName(planted->Path());
            EXPECT_EQ(NamesIn(destination_), std::vector<std::wstring>{Win32::GetFileName(folder)}) << where;
            EXPECT_EQ(NamesIn(folder), std::vector<std::wstring>{name}) << where << ": only the link stays";
            planted.reset();
            Win32::DeleteDirectoryTree(destination_);
        } else {
            EXPECT_FALSE(Win32::DirectoryExists(destination_)) << where;
        }
    }
}

// --- existing files and names met twice ----------------------------------------------------------

// With the files written at once neither entry could be told to come first, so the archive is refused
// before anything is written.
TEST_F(ZipArchiveTest, EntriesForOneFileOrAFileWhereAFolderIsNeededAreRefusedBeforeWriting) {
    for (const FailureCase& c :
         {FailureCase{"duplicate.zip", "entries 'same.txt' and 'same.txt' name the same file"},
          FailureCase{"duplicate_case.zip", "'Data/Same.txt' and 'data/SAME.TXT' name the same file"},
          FailureCase{"file_then_folder.zip", "entry 'a' names a file where another entry needs a folder"},
          FailureCase{"folder_then_file.zip", "entry 'dir' names a file where another entry needs a folder"}}) {
        const std::string error = ExtractionError(c.archive);

        EXPECT_NE(error.find(c.message), std::string::npos) << c.archive << ": " << error;
        EXPECT_FALSE(Win32::DirectoryExists(destination_)) << c.archive;
    }
}

TEST_F(ZipArchiveTest, NeverOverwritesAFileAlreadyInTheFolder) {
    Tests::WriteTextFile(Win32::JoinPath(destination_, L"hello.txt"), "original");

    const std::string error = ExtractionError("stored.zip");

    EXPECT_NE(error.find("hello.txt"), std::string::npos) << error;
    EXPECT_EQ(NamesIn(destination_), std::vector<std::wstring>{L"hello.txt"});
    EXPECT_EQ(Win32::ReadFile(Win32::JoinPath(destination_, L"hello.txt")), "original");
}

}  // namespace
}  // namespace Fenwix::Launcher::Download
