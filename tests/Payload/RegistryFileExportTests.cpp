#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/FileSystem.h"
#include "Launcher/Win32/Registry.h"
#include "Launcher/Win32/TextFile.h"
#include "Payload/PayloadTestSupport.h"
#include "Registry/RegistryTestSupport.h"

namespace Fenwix::Launcher::Tests::Payload {
namespace {

namespace Parser = Launcher::Payload::RegistryFileParser;
namespace Models = Launcher::Models;

const std::wstring kExportKey = L"Software\\FenwixExportTest";

struct AddedValue {
    std::wstring key;  // below kExportKey
    std::optional<std::wstring> name;
    std::wstring type;
    std::wstring data;
};

std::wstring Repeat(std::wstring_view piece, int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::wstring BinaryPattern(int bytes) {
    std::wstring hex;
    for (int i = 0; i < bytes; ++i) {
        wchar_t pair[3];
        std::swprintf(pair, 3, L"%02X", (i * 37 + 11) & 0xFF);
        hex += pair;
    }
    return hex;
}

// Values written with the platform's own reg.exe, the way an administrator would.
const std::vector<AddedValue> kAdded = {
    {L"Sub", L"Str", L"REG_SZ", L"C:\\a\\b \"q\""},
    {L"Sub", L"Unicode", L"REG_SZ", L"Gr\u00FC\u00DFe \u2713"},
    {L"Sub", L"Empty", L"REG_SZ", L""},
    {L"Sub", L"TrailingBackslash", L"REG_SZ", L"C:\\dir\\"},
    {L"Sub", L"LongText", L"REG_SZ", Repeat(L"long text, ", 60)},
    {L"Sub", L"Exp", L"REG_EXPAND_SZ", L"%PATH%;x"},
    {L"Sub", L"LongExp", L"REG_EXPAND_SZ", Repeat(L"%SystemRoot%\\x;", 25)},
    {L"Sub", L"Dw", L"REG_DWORD", L"4294967295"},
    {L"Sub", L"Dw0", L"REG_DWORD", L"0"},
    {L"Sub", L"Qw", L"REG_QWORD", L"0x1122334455667788"},
    {L"Sub", L"Multi", L"REG_MULTI_SZ", L"one\\0two\\0three"},
    {L"Sub", L"LongMulti", L"REG_MULTI_SZ", Repeat(L"item\\0", 40) + L"last"},
    {L"Sub", L"Bin", L"REG_BINARY", BinaryPattern(600)},
    {L"Sub", std::nullopt, L"REG_SZ", L"default"},
    {L"Sub", L"dir\\sub", L"REG_SZ", L"x"},
    {L"Sub", L"with \"quote\"", L"REG_SZ", L"read as well"},
    {L"Sub\\Deep", std::nullopt, L"REG_MULTI_SZ", L"a\\0b"},
};

std::wstring SystemProgram(const wchar_t* name) {
    return Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_System), name);
}

std::string RunOrFail(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    const auto result = RunProcess(program, arguments, 60000);
    EXPECT_EQ(result.exitCode, 0u) << Narrow(program) << ": " << result.output;
    return result.output;
}

// kAdded written with reg.exe and its key exported with regedit.exe, for each test.
class RegistryExport : public LauncherStateTest {
protected:
    void SetUp() override {
        LauncherStateTest::SetUp();
        Win32::Registry::DeleteTree(HKEY_CURRENT_USER, kExportKey);
        for (const auto& value : kAdded) {
            std::vector<std::wstring> arguments = {L"add", L"HKCU\\" + kExportKey + L"\\" + value.key};
            if (value.name) {
                arguments.insert(arguments.end(), {L"/v", *value.name});
            } else {
                arguments.push_back(L"/ve");
            }
            arguments.insert(arguments.end(), {L"/t", value.type, L"/d", value.data, L"/f"});
            RunOrFail(SystemProgram(L"reg.exe"), arguments);
        }
        RunOrFail(SystemProgram(L"reg.exe"), {L"add", L"HKCU\\" + kExportKey + L"\\EmptyKey", L"/f"});
        exportPath_ = folder_.Path() + L"\\export.hkcu.reg";
        RunOrFail(Win32::JoinPath(Win32::GetKnownFolderPath(FOLDERID_Windows), L"regedit.exe"),
                  {L"/E", exportPath_, L"HKEY_CURRENT_USER\\" + kExportKey});
    }
    void TearDown() override {
        Win32::Registry::DeleteTree(HKEY_CURRENT_USER, kExportKey);
        LauncherStateTest::TearDown();
    }

    PayloadFolder folder_;
    std::wstring exportPath_;
};

std::vector<BYTE> StoredBytes(const Models::Registry::RegistryValueOperation& value) {
    std::vector<BYTE> bytes;
    const auto appendText = [&](const std::wstring& text) {
        for (const wchar_t c : text) {
            bytes.push_back(static_cast<BYTE>(c & 0xFF));
            bytes.push_back(static_cast<BYTE>(c >> 8));
        }
        bytes.insert(bytes.end(), {0, 0});
    };
    if (const auto* text = std::get_if<std::wstring>(&value.Data)) {
        appendText(*text);
    } else if (const auto* items = std::get_if<std::vector<std::wstring>>(&value.Data)) {
        for (const auto& item : *items) {
            appendText(item);
        }
        bytes.insert(bytes.end(), {0, 0});
    } else if (const auto* binary = std::get_if<std::vector<std::uint8_t>>(&value.Data)) {
        bytes.assign(binary->begin(), binary->end());
    } else if (const auto* dword = std::get_if<std::int32_t>(&value.Data)) {
        const auto* raw = reinterpret_cast<const BYTE*>(dword);
        bytes.assign(raw, raw + 4);
    } else if (const auto* qword = std::get_if<std::int64_t>(&value.Data)) {
        const auto* raw = reinterpret_cast<const BYTE*>(qword);
        bytes.assign(raw, raw + 8);
    }
    return bytes;
}

// How reg query prints the data.
std::wstring QueryText(const Models::Registry::RegistryValueOperation& value) {
    wchar_t number[32];
    switch (value.ValueKind) {
        case REG_DWORD:
            std::swprintf(number, 32, L"0x%x", static_cast<unsigned>(std::get<std::int32_t>(value.Data)));
            return number;
        case REG_BINARY: {
            std::wstring hex;
            for (const auto byte : std::get<std::vector<std::uint8_t>>(value.Data)) {
                std::swprintf(number, 32, L"%02X", byte);
                hex += number;
            }
            return hex;
        }
        case REG_MULTI_SZ: {
            std::wstring joined;
            for (const auto& item : std::get<std::vector<std::wstring>>(value.Data)) {
                joined += (joined.empty() ? L"" : L"\\0") + item;
            }
            return joined;
        }
        default:
            return std::get<std::wstring>(value.Data);
    }
}

// "<key>|<name>" -> "<type>|<data>" as reg query lists them.
std::map<std::wstring, std::wstring> QueryListing(const std::string& output) {
    std::map<std::wstring, std::wstring> listing;
    std::wstring key;
    for (const auto& line : SplitLines(output)) {
        const std::wstring text = Widen(line);
        if (text.starts_with(L"HKEY_CURRENT_USER\\")) {
            key = text.substr(18);
        } else if (text.starts_with(L"    ")) {
            const std::size_t typeStart = text.find(L"    ", 4) + 4;
            const std::size_t dataStart = text.find(L"    ", typeStart);
            const std::wstring name = text.substr(4, typeStart - 8);
            listing[key + L"|" + name] = text.substr(typeStart, dataStart - typeStart) + L"|" +
                                         (dataStart == std::wstring::npos ? L"" : text.substr(dataStart + 4));
        }
    }
    return listing;
}

std::wstring TypeName(std::int32_t kind) {
    switch (kind) {
        case REG_SZ:
            return L"REG_SZ";
        case REG_EXPAND_SZ:
            return L"REG_EXPAND_SZ";
        case REG_BINARY:
            return L"REG_BINARY";
        case REG_DWORD:
            return L"REG_DWORD";
        case REG_MULTI_SZ:
            return L"REG_MULTI_SZ";
        default:
            return L"REG_QWORD";
    }
}

bool IsAscii(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
}

TEST_F(RegistryExport, ExportedFileReadsAsExactlyWhatTheRegistryHolds) {
    const std::string bytes = ReadBinaryFile(exportPath_);
    ASSERT_TRUE(bytes.starts_with("\xFF\xFE")) << "the export is UTF-16 LE with its mark";
    ASSERT_NE(bytes.find(std::string("\\\0\r\0\n\0 \0 \0", 10)), std::string::npos) << "long values are continued";

    const auto entry = Parser::Parse(exportPath_, L"", RegistryHiveType::CurrentUser);
    const auto listing = QueryListing(RunOrFail(SystemProgram(L"reg.exe"), {L"query", L"HKCU\\" + kExportKey, L"/s"}));

    std::vector<std::wstring> keys;
    std::size_t valueCount = 0;
    for (const auto& section : entry.KeyOperations) {
        ASSERT_EQ(section.OperationType, Models::Registry::RegistryKeyOperationType::CreateOrOpen);
        keys.push_back(section.KeyPath);
        Win32::UniqueRegistryKey key = Win32::Registry::OpenKey(HKEY_CURRENT_USER, section.KeyPath);
        ASSERT_TRUE(key) << Narrow(section.KeyPath);
        std::vector<std::wstring> names;
        for (const auto& value : *section.Values) {
            const std::wstring name = value.ValueName.value_or(L"");
            names.push_back(name);
            const auto stored = Win32::Registry::QueryValue(key.get(), name);
            ASSERT_TRUE(stored) << Narrow(name);
            EXPECT_EQ(static_cast<std::int32_t>(stored->type), value.ValueKind) << Narrow(name);
            EXPECT_EQ(stored->data, StoredBytes(value)) << Narrow(name);

            const auto listed = listing.find(section.KeyPath + L"|" + value.ValueName.value_or(L"(Default)"));
            ASSERT_NE(listed, listing.end()) << Narrow(name);
            // Wine's reg prints no QWORD data, and non-ASCII text only in the console's code page.
            const std::wstring shown = value.ValueKind == REG_QWORD || !IsAscii(QueryText(value))
                                           ? listed->second.substr(0, listed->second.find(L'|'))
                                           : TypeName(value.ValueKind) + L"|" + QueryText(value);
            EXPECT_EQ(Narrow(listed->second.substr(0, shown.size())), Narrow(shown)) << Narrow(name);
            ++valueCount;
        }
        // Every value of the key was read, the one whose name holds a double quote too.
        std::vector<std::wstring> present = Win32::Registry::EnumerateValueNames(key.get());
        std::sort(present.begin(), present.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, present) << Narrow(section.KeyPath);
    }
    EXPECT_EQ(keys, (std::vector<std::wstring>{kExportKey, kExportKey + L"\\EmptyKey", kExportKey + L"\\Sub",
                                               kExportKey + L"\\Sub\\Deep"}));
    EXPECT_EQ(valueCount, listing.size());
}

// --- Robustness ---

// A file that holds every form the reader knows, to mutate.
const std::string kEveryForm = std::string(kHeader) +
                               "\r\n; comment\r\n[HKEY_CURRENT_USER\\Software\\Fuzz\\%INSTALLDIRECTORY%]\r\n"
                               "@=\"default\"\r\n\"sz\"=\"C:\\\\Pkg\\\\..\\\\x \\\"q\\\" \\n\"\r\n"
                               "\"dw\"=dword:0000000a\r\n\"qw\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                               "\"bin\"=hex:01,02,\\\r\n  03,04\r\n\"exp\"=hex(2):25,00,41,00,00,00\r\n"
                               "\"multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n\"gone\"=-\r\n"
                               "[-HKEY_CURRENT_USER\\Software\\Fuzz\\Old]\r\n[HKEY_CURRENT_USER\\Software\\Fuzz\\"
                               "%LOCALAPPDATA%]\r\n\"file\"=\"file:///C:/Pkg/../y\"\r\n";

// Reads the file every way the launcher reads payloads and records; any outcome but a crash, a hang
// or an error of another kind than the launcher's own passes.
void ReadEveryWay(const std::wstring& path) {
    try {
        (void)Parser::ValidateHiveRestriction(path, RegistryHiveType::CurrentUser);
        const auto entry = Parser::Parse(path, L"C:\\Pkg", RegistryHiveType::CurrentUser);
        (void)Parser::ValidatePathsAfterSubstitution(entry, L"C:\\Pkg");
        const std::string record =
            Base::Text::ToUtf8(Parser::FillInstallDirectory(Win32::ReadAllText(path), L"C:\\Pkg"));
        Win32::WriteFile(path, record);
        (void)Parser::Parse(path, L"", RegistryHiveType::CurrentUser);
    } catch (const Base::LauncherError&) {
    }
}

TEST_F(RegistryExport, EveryPrefixAndThousandsOfMutationsAreReadOrRefusedWithoutACrash) {
    const std::vector<std::string> seeds = {ReadBinaryFile(exportPath_), kEveryForm};
    const std::wstring path = folder_.Path() + L"\\fuzz.hkcu.reg";
    for (const auto& seed : seeds) {
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            Win32::WriteFile(path, std::string_view(seed).substr(0, length));
            try {
                (void)Parser::Parse(path, L"C:\\Pkg", RegistryHiveType::CurrentUser);
            } catch (const Base::LauncherError&) {
            }
        }
    }

    const std::vector<std::string> pieces = {"\\",
                                             "\"",
                                             "[",
                                             "]",
                                             "=",
                                             "\r\n",
                                             ",",
                                             "%",
                                             "-",
                                             "@=",
                                             "\\\r\n",
                                             "hex(b):",
                                             "dword:",
                                             "hex(7):",
                                             "00,d8",
                                             "ff,fe",
                                             " ",
                                             "\t",
                                             ";",
                                             "[-HKEY_LOCAL_MACHINE\\",
                                             "%PROGRAMFILES%",
                                             "%INSTALLDIRECTORY%",
                                             std::string("\0", 1),
                                             "\xFF",
                                             "\xC3",
                                             "\xEF\xBB\xBF"};
    std::mt19937 random(20260309);
    for (int round = 0; round < 4000; ++round) {
        std::string bytes = seeds[round % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int edit = 0; edit < edits && !bytes.empty(); ++edit) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
                case 0:
                    bytes[at] = static_cast<char>(random() & 0xFF);
                    break;
                case 1:
                    bytes.insert(at, pieces[random() % pieces.size()]);
                    break;
                case 2:
                    bytes.erase(at, 1 + random() % 16);
                    break;
                default:
                    bytes.insert(at, bytes.substr(at, 1 + random() % 64));
                    break;
            }
        }
        Win32::WriteFile(path, bytes);
        ASSERT_NO_FATAL_FAILURE(ReadEveryWay(path)) << round;
    }
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests::Payload
