#include <gtest/gtest.h>

#include <string>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Payload/RegistryFileParser.h"
#include "Launcher/Win32/Environment.h"
#include "Payload/PayloadTestSupport.h"
#include "Support/LauncherServiceTest.h"

namespace Fenwix::Launcher::Tests::Payload {
namespace {

namespace Parser = Launcher::Payload::RegistryFileParser;
using Base::Text::ToUtf8;

constexpr auto CurrentUser = RegistryHiveType::CurrentUser;
constexpr auto LocalMachine = RegistryHiveType::LocalMachine;

// --- Value texts ---

// "*" in an expected text stands for the file's path.
std::wstring WithPath(std::wstring expected, const std::wstring& path) {
    const std::size_t star = expected.find(L"'*'");
    if (star != std::wstring::npos) {
        expected.replace(star + 1, 1, path);
    }
    return expected;
}

struct ValueCase {
    const char* name;
    // What follows "a"= on the value line.
    std::wstring valueText;
    // The value's description, or the error.
    std::wstring expected;
};

void PrintTo(const ValueCase& value, std::ostream* out) { *out << value.name; }

class ValueForms : public ::testing::TestWithParam<ValueCase> {
protected:
    PayloadFolder folder_;
};

TEST_P(ValueForms, ReadAsTheirTypeOrRefusedWithTheirError) {
    const std::string text =
        std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\T]\r\n\"a\"=" + ToUtf8(GetParam().valueText) + "\r\n";
    const std::wstring path = folder_.Write(L"v.hkcu.reg", text);
    const std::wstring outcome = ParseOutcome(path, CurrentUser);
    const std::wstring prefix = L"Software\\T{";
    const std::wstring value =
        outcome.starts_with(prefix) ? outcome.substr(prefix.size(), outcome.size() - prefix.size() - 1) : outcome;
    EXPECT_EQ(Narrow(value), Narrow(WithPath(GetParam().expected, path)));
}

const std::wstring kFormat = L"FormatException: The input string '";
const std::wstring kUnsupported = L"InvalidOperationException: Unsupported value format: '";
// Value lines are the file's third line.
const std::wstring kNoByte =
    L"InvalidOperationException: Line 3 of '*' holds a byte that is not one or two hexadecimal digits between "
    L"commas: '";
const std::wstring kComment =
    L"InvalidOperationException: Line 3 of '*' holds a comment after a value, which is not read: '";

INSTANTIATE_TEST_SUITE_P(
    Table, ValueForms,
    ::testing::Values(
        ValueCase{"Delete", L"-", L"a=DEL"}, ValueCase{"DeleteWithBlank", L"- ", kUnsupported + L"- '"},
        ValueCase{"QuotedText", L"\"x\"", L"a=SZ:x"}, ValueCase{"EmptyQuotedText", L"\"\"", L"a=SZ:"},
        ValueCase{"SingleQuote", L"\"", kUnsupported + L"\"'"},
        ValueCase{"BlankAfterClosingQuote", L"\"x\" ", kUnsupported + L"\"x\" '"},
        ValueCase{"ThreeBlanksGiveTheLastOne", L"   ", kUnsupported + L" '"},
        ValueCase{"LeadingBlanksSkipped", L"  \"x\"", L"a=SZ:x"},
        ValueCase{"Escapes", L"\"q\\\"b\\\\n\\n\\r\\t\\x\\\"", L"a=SZ:q\"b\\n<LF><CR><TAB>\\x\\"},
        ValueCase{"BackslashAtTheEnd", L"\"x\\\"", L"a=SZ:x\\"},
        ValueCase{"DoubledBackslashes", L"\"C:\\\\dir\\\\file\"", L"a=SZ:C:\\dir\\file"},
        ValueCase{"DwordAllBits", L"dword:ffffffff", L"a=DWORD:-1"},
        ValueCase{"DwordUpperCase", L"DWORD:0000000A", L"a=DWORD:10"},
        ValueCase{"DwordSignBit", L"dword:80000000", L"a=DWORD:-2147483648"},
        ValueCase{"DwordBlanks", L"dword: 1 ", L"a=DWORD:1"},
        ValueCase{"DwordBlankThenDigits", L"dword: 0000000a", L"a=DWORD:10"},
        ValueCase{"DwordLeadingZeros", L"dword:000000000001", L"a=DWORD:1"},
        ValueCase{"DwordNineDigits", L"dword:100000000",
                  L"OverflowException: Value was either too large or too small for an Int32."},
        ValueCase{"DwordPrefix", L"dword:0x1", kFormat + L"0x1' was not in a correct format."},
        ValueCase{"DwordSign", L"dword:-1", kFormat + L"-1' was not in a correct format."},
        ValueCase{"DwordEmpty", L"dword:", kFormat + L"' was not in a correct format."},
        ValueCase{"DwordInnerBlank", L"dword:1 2", kFormat + L"1 2' was not in a correct format."},
        ValueCase{"Binary", L"hex:01,02,0a,FF", L"a=BIN:01 02 0a ff"},
        ValueCase{"BinaryOneDigitBytes", L"hex:1,2,3", L"a=BIN:01 02 03"},
        ValueCase{"BinaryLastByteOfOneDigit", L"hex:01,02,0", L"a=BIN:01 02 00"},
        ValueCase{"BinaryTrailingComma", L"hex:01,", L"a=BIN:01"},
        ValueCase{"BinaryByteOfFourDigits", L"hex:0102", kNoByte + L"0102'"},
        ValueCase{"BinaryByteOfThreeDigits", L"hex:123", kNoByte + L"123'"},
        ValueCase{"BinaryEmptyByte", L"hex:1,,2", kNoByte + L"'"},
        ValueCase{"BinaryBlankInsideAByte", L"hex:01 02", kNoByte + L"01 02'"},
        ValueCase{"ExpandableOneDigitBytes", L"hex(2):41,0,0,0", L"a=EXPAND:A"},
        ValueCase{"DwordWithComment", L"dword:00000001 ; one", kComment + L"dword:00000001 ; one'"},
        ValueCase{"BinaryWithComment", L"hex:01,02 ; two bytes", kComment + L"hex:01,02 ; two bytes'"},
        ValueCase{"BinaryEmpty", L"hex:", L"a=BIN:"},
        ValueCase{"BinaryBlanksRemoved", L"HEX:01, 02 ,03", L"a=BIN:01 02 03"},
        ValueCase{"BinaryTabBeforeDigit", L"hex:\t1", L"a=BIN:01"},
        ValueCase{"BinaryNoNumber", L"hex:zz", kFormat + L"zz' was not in a correct format."},
        ValueCase{"Qword", L"hex(b):01,00,00,00,00,00,00,00", L"a=QWORD:1"},
        ValueCase{"QwordAllBits", L"HEX(B):ff,ff,ff,ff,ff,ff,ff,ff", L"a=QWORD:-1"},
        ValueCase{"QwordTooShort", L"hex(b):01",
                  L"InvalidOperationException: QWORD value must be exactly 8 bytes, got 1"},
        ValueCase{"QwordTooLong", L"hex(b):00,00,00,00,00,00,00,00,00",
                  L"InvalidOperationException: QWORD value must be exactly 8 bytes, got 9"},
        ValueCase{"ExpandableText", L"hex(2):41,00,00,00", L"a=EXPAND:A"},
        ValueCase{"ExpandableOneTerminatorDropped", L"hex(2):41,00,00,00,00,00", L"a=EXPAND:A<NUL>"},
        ValueCase{"ExpandableOddByte", L"hex(2):41,00,42", L"a=EXPAND:A\uFFFD"},
        ValueCase{"ExpandableUnpairedSurrogate", L"hex(2):00,d8,41,00", L"a=EXPAND:\uFFFDA"},
        ValueCase{"ExpandableSurrogatePair", L"hex(2):3d,d8,00,de", L"a=EXPAND:\U0001F600"},
        ValueCase{"ExpandableUpperCase", L"HEX(2):25,00", L"a=EXPAND:%"},
        ValueCase{"MultiText", L"hex(7):61,00,00,00,62,00,00,00,00,00", L"a=MULTI:[a,b]"},
        ValueCase{"MultiEmptyItemsDropped", L"hex(7):00,00,61,00,00,00,00,00,62,00", L"a=MULTI:[a,b]"},
        ValueCase{"MultiEmpty", L"hex(7):00,00", L"a=MULTI:[]"},
        ValueCase{"OtherTypedForm", L"hex(4):01,00,00,00", kUnsupported + L"hex(4):01,00,00,00'"},
        ValueCase{"NoneType", L"hex(0):", kUnsupported + L"hex(0):'"},
        ValueCase{"BareWord", L"text", kUnsupported + L"text'"},
        ValueCase{"InstallDirectoryAnyCase", L"\"%installdirectory%\\\\bin\"", L"a=SZ:C:\\Pkg\\bin"},
        ValueCase{"InstallDirectoryInMulti",
                  L"hex(7):25,00,49,00,4e,00,53,00,54,00,41,00,4c,00,4c,00,44,00,49,00,52,"
                  L"00,45,00,43,00,54,00,4f,00,52,00,59,00,25,00,00,00,00,00",
                  L"a=MULTI:[C:\\Pkg]"},
        ValueCase{"BinaryNotSubstituted", L"hex:25,00", L"a=BIN:25 00"},
        ValueCase{"MachineVariableInUserFile", L"\"%ProgramData%\\\\x\"",
                  L"InvalidOperationException: %PROGRAMDATA% variable is only allowed in .hklm.reg files, but found in "
                  L"'*'"}),
    [](const auto& info) { return info.param.name; });

// --- Whole files ---

struct FileCase {
    const char* name;
    std::string text;
    std::wstring expected;
    RegistryHiveType hive = CurrentUser;
};

void PrintTo(const FileCase& value, std::ostream* out) { *out << value.name; }

class Files : public ::testing::TestWithParam<FileCase> {
protected:
    PayloadFolder folder_;
};

TEST_P(Files, ReadAsTheirSectionsOrRefused) {
    const std::wstring path = folder_.Write(L"file.reg", GetParam().text);
    EXPECT_EQ(Narrow(ParseOutcome(path, GetParam().hive)), Narrow(WithPath(GetParam().expected, path)));
}

const std::string H(kHeader);
const std::wstring kBadHeader =
    L"InvalidOperationException: Invalid .reg file header in '*'. Expected: 'Windows Registry Editor Version 5.00'";
const std::wstring kHiveError = L"InvalidOperationException: Unsupported registry hive in key: '";
// Key lines are the file's second line.
const std::wstring kNoBracket = L"InvalidOperationException: Line 2 of '*' is a key line that does not end with ']': '";

INSTANTIATE_TEST_SUITE_P(
    Table, Files,
    ::testing::Values(
        FileCase{"Empty", "", kBadHeader},
        FileCase{"OldHeader", "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n", kBadHeader},
        FileCase{"HeaderWithTrailingBlank", "Windows Registry Editor Version 5.00 \r\n", kBadHeader},
        FileCase{"HeaderInOtherCase", "windows registry editor version 5.00\r\n", kBadHeader},
        FileCase{"BlankLineBeforeHeader", "\r\n" + H, kBadHeader}, FileCase{"HeaderOnly", H, L""},
        FileCase{"HeaderWithoutLineEnd", "Windows Registry Editor Version 5.00", L""},
        FileCase{"SectionsInFileOrderNotMerged",
                 H + "[HKEY_CURRENT_USER\\Software\\A]\r\n\"x\"=dword:1\r\n[HKEY_CURRENT_USER\\Software\\B]\r\n"
                     "[HKEY_CURRENT_USER\\Software\\A]\r\n\"y\"=\"2\"\r\n",
                 L"Software\\A{x=DWORD:1} | Software\\B{} | Software\\A{y=SZ:2}"},
        FileCase{"HiveIgnoringCaseAndPathKeepingIt", H + "[hkey_current_user\\Software\\MyApp]\r\n",
                 L"Software\\MyApp{}"},
        FileCase{"BlanksAfterTheClosingBracket", H + "[HKEY_CURRENT_USER\\Software\\A]  \t\r\n\"a\"=\"1\"\r\n",
                 L"Software\\A{a=SZ:1}"},
        FileCase{"CommentAfterAKeyLine", H + "[HKEY_CURRENT_USER\\Software\\KC] ; note\r\n\"a\"=\"1\"\r\n",
                 kNoBracket + L"[HKEY_CURRENT_USER\\Software\\KC] ; note'"},
        FileCase{"KeyLineBrokenOverTwoLines", H + "[HKEY_CURRENT_USER\\Software\\Power\r\nSet]\r\n\"a\"=\"1\"\r\n",
                 kNoBracket + L"[HKEY_CURRENT_USER\\Software\\Power'"},
        FileCase{"EmptyKeyNameSegmentsDropped", H + "[HKEY_CURRENT_USER\\\\Software\\\\Policies\\]\r\n",
                 L"Software\\Policies{}"},
        FileCase{"OnlyBackslashesMakeNoSection", H + "[HKEY_CURRENT_USER\\\\\\]\r\n\"a\"=\"x\"\r\n", L""},
        FileCase{"OtherHive", H + "[HKEY_CLASSES_ROOT\\x]\r\n", kHiveError + L"[HKEY_CLASSES_ROOT\\x]'"},
        FileCase{"RootAlone", H + "[HKEY_CURRENT_USER]\r\n", kHiveError + L"[HKEY_CURRENT_USER]'"},
        FileCase{"BracketAlone", H + "[\r\n", kHiveError + L"['"},
        FileCase{"DeletionBracketAlone", H + "[-\r\n", kHiveError + L"[-'"},
        FileCase{"EmptyPathMakesNoSection",
                 H + "[HKEY_CURRENT_USER\\]\r\n\"a\"=\"x\"\r\n\"b\"=bogus\r\n[HKEY_CURRENT_USER\\Software\\B]\r\n",
                 L"Software\\B{}"},
        FileCase{
            "OtherHiveFirst", H + "[HKEY_LOCAL_MACHINE\\x]\r\n",
            L"InvalidOperationException: Hive mismatch in '*'. Expected CurrentUser but found LocalMachine entry."},
        FileCase{"OtherHiveLater", H + "[HKEY_CURRENT_USER\\x]\r\n[HKEY_LOCAL_MACHINE\\x]\r\n",
                 L"InvalidOperationException: Mixed hives detected in '*'. File must contain only HKCU entries."},
        FileCase{"MachineFile", H + "[HKEY_LOCAL_MACHINE\\Software\\M]\r\n@=\"d\"\r\n", L"Software\\M{@=SZ:d}",
                 LocalMachine},
        FileCase{"UserKeyInMachineFile", H + "[HKEY_LOCAL_MACHINE\\x]\r\n[-HKEY_CURRENT_USER\\x]\r\n",
                 L"InvalidOperationException: Mixed hives detected in '*'. File must contain only HKLM entries.",
                 LocalMachine},
        FileCase{"DeletedSectionIgnoresItsLines",
                 H + "[-HKEY_CURRENT_USER\\Software\\A]\r\n\"a\"=bogus\r\n\"b\"=dword:zz\r\n", L"-Software\\A"},
        FileCase{"LinesBeforeTheFirstKeyIgnored", H + "\"a\"=bogus\r\n@=\"x\"\r\n", L""},
        FileCase{"IndentedLinesAreRead",
                 H + "[HKEY_CURRENT_USER\\A]\r\n \"a\"=\"1\"\r\n\t;x\r\n \t[HKEY_CURRENT_USER\\B]\r\n  @=\"2\"\r\n",
                 L"A{a=SZ:1} | B{@=SZ:2}"},
        FileCase{"CommentLinesEndingInABackslashContinueNothing",
                 H + "[HKEY_CURRENT_USER\\A]\r\n; a note \\\r\n\"a\"=\"1\"\r\n  ;\\\r\n\"b\"=\"2\"\r\n",
                 L"A{a=SZ:1;b=SZ:2}"},
        FileCase{"ErrorsNameTheFirstPhysicalLineOfALogicalLine",
                 H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  02\r\n\"b\"=dword:1 ;x\r\n",
                 L"InvalidOperationException: Line 5 of '*' holds a comment after a value, which is not read: "
                 L"'dword:1 ;x'"},
        FileCase{"CommentsAndBlankLines", H + "; note\r\n\r\n  \t\r\n[HKEY_CURRENT_USER\\A]\r\n;\"a\"=bogus\r\n",
                 L"A{}"},
        FileCase{"DefaultValue", H + "[HKEY_CURRENT_USER\\A]\r\n@=\"x\"\r\n@ =\"y\"\r\n", L"A{@=SZ:x}"},
        FileCase{"DefaultValueWithNothing", H + "[HKEY_CURRENT_USER\\A]\r\n@=\r\n", kUnsupported + L"'"},
        FileCase{"NothingAfterEquals", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\r\n\"b\"  =  \"2\"\r\n", L"A{b=SZ:2}"},
        FileCase{"NamesWithEscapedQuotesAndBackslashes",
                 H + "[HKEY_CURRENT_USER\\A]\r\n\"a\\\"b\"=\"1\"\r\n\"c\\\\\"=\"2\"\r\n\"\\\"\\\"\" = \"3\"\r\n",
                 L"A{a\"b=SZ:1;c\\=SZ:2;\"\"=SZ:3}"},
        FileCase{"NameUnescaped", H + "[HKEY_CURRENT_USER\\A]\r\n\"C:\\\\dir\"=\"1\"\r\n\"\"=\"2\"\r\n",
                 L"A{C:\\dir=SZ:1;=SZ:2}"},
        FileCase{"NameKeepsVariables", H + "[HKEY_CURRENT_USER\\A]\r\n\"%PROGRAMFILES%\"=\"1\"\r\n",
                 L"A{%PROGRAMFILES%=SZ:1}"},
        FileCase{"MachineVariableInUserKey", H + "[HKEY_CURRENT_USER\\Software\\%PROGRAMFILES%]\r\n",
                 L"InvalidOperationException: %PROGRAMFILES% variable is only allowed in .hklm.reg files, but found "
                 L"in '*'"},
        FileCase{"UserVariableInMachineFile", H + "[HKEY_LOCAL_MACHINE\\Software\\%LocalAppData%]\r\n",
                 L"InvalidOperationException: %LOCALAPPDATA% variable is only allowed in .hkcu.reg files, but found "
                 L"in '*'",
                 LocalMachine},
        FileCase{"VariableRestrictionBeforeHiveMismatch", H + "[HKEY_LOCAL_MACHINE\\%PROGRAMFILES_X86%]\r\n",
                 L"InvalidOperationException: %PROGRAMFILES_X86% variable is only allowed in .hklm.reg files, but "
                 L"found in '*'"},
        FileCase{"VariableInIgnoredLineNeverTested",
                 H + "[-HKEY_CURRENT_USER\\A]\r\n\"a\"=\"%PROGRAMFILES%\"\r\n;%PROGRAMDATA%\r\n", L"-A"},
        FileCase{"InstallDirectoryInKeyPath", H + "[HKEY_CURRENT_USER\\Software\\%InstallDirectory%]\r\n",
                 L"Software\\C:\\Pkg{}"},
        FileCase{"ContinuedHex", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  02\r\n", L"A{a=BIN:01 02}"},
        FileCase{"ContinuedHexBlanksAfterBackslash", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\  \r\n  02\r\n",
                 L"A{a=BIN:01 02}"},
        FileCase{"ContinuedOverThreeLines", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  02,\\  \r\n  03\r\n",
                 L"A{a=BIN:01 02 03}"},
        FileCase{"ContinuationTakesTheNextLineWhateverItHolds",
                 H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"x\\\r\n[HKEY_CURRENT_USER\\B]\"\r\n",
                 L"A{a=SZ:x[HKEY_CURRENT_USER\\B]}"},
        FileCase{"BlankLineEndsAContinuation", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n\r\n\"b\"=hex:02\r\n",
                 L"A{a=BIN:01;b=BIN:02}"},
        FileCase{"ContinuationAtTheEndOfTheFile", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:01,\\\r\n  02,\\",
                 L"A{a=BIN:01 02}"},
        FileCase{"KeyLineEndingInBackslashIsNoContinuation", H + "[HKEY_CURRENT_USER\\Software\\]\r\n\"a\"=\"1\"\r\n",
                 L"Software{a=SZ:1}"},
        FileCase{"LoneBackslashVanishes", H + "[HKEY_CURRENT_USER\\A]\r\n\\\r\n\"a\"=\"1\"\r\n", L"A{a=SZ:1}"},
        FileCase{"LineEndsOfEveryKind",
                 "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\r\"a\"=\"1\"\r\n"
                 "\"b\"=\"2\"\n\r\"c\"=\"3\"",
                 L"A{a=SZ:1;b=SZ:2;c=SZ:3}"},
        FileCase{"InvalidUtf8BecomesReplacement", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"x\xC3(\xFF\"\r\n",
                 L"A{a=SZ:x\uFFFD(\uFFFD}"},
        FileCase{"FirstErrorEndsTheRead",
                 H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"1\"\r\n\"b\"=dword:zz\r\n[HKEY_CLASSES_ROOT\\x]\r\n",
                 kFormat + L"zz' was not in a correct format."}),
    [](const auto& info) { return info.param.name; });

// --- Encodings ---

TEST(RegistryFileEncodings, EveryByteOrderMarkReadsTheSameFile) {
    const std::wstring text = std::wstring(L"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n") +
                              L"[HKEY_CURRENT_USER\\Software\\Gr\u00FC\u00DFe]\r\n\"\u2713\"=\"\U0001F600\"\r\n";
    const auto encode = [&](bool bigEndian, int unit) {
        std::string bytes;
        const std::u32string points = [&] {
            std::u32string result;
            for (std::size_t i = 0; i < text.size(); ++i) {
                char32_t point = text[i];
                if (point >= 0xD800 && point <= 0xDBFF) {
                    point = 0x10000 + ((point - 0xD800) << 10) + (text[++i] - 0xDC00);
                }
                result += point;
            }
            return result;
        }();
        for (const char32_t point : points) {
            std::u32string units;
            if (unit == 2 && point > 0xFFFF) {
                units = {0xD800 + ((point - 0x10000) >> 10), 0xDC00 + ((point - 0x10000) & 0x3FF)};
            } else {
                units = {point};
            }
            for (const char32_t u : units) {
                for (int b = 0; b < unit; ++b) {
                    const int shift = 8 * (bigEndian ? unit - 1 - b : b);
                    bytes += static_cast<char>((u >> shift) & 0xFF);
                }
            }
        }
        return bytes;
    };
    const std::wstring expected = L"Software\\Gr\u00FC\u00DFe{\u2713=SZ:\U0001F600}";
    const std::string utf8 = ToUtf8(text);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"UTF-8 with mark", utf8},      {"UTF-8 without mark", utf8.substr(3)}, {"UTF-16 LE", encode(false, 2)},
        {"UTF-16 BE", encode(true, 2)}, {"UTF-32 LE", encode(false, 4)},        {"UTF-32 BE", encode(true, 4)},
    };
    PayloadFolder folder;
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(Narrow(ParseOutcome(folder.Write(L"e.hkcu.reg", bytes), CurrentUser)), Narrow(expected)) << name;
    }
}

TEST(RegistryFileEncodings, AFileThatCannotBeReadIsAnIoError) {
    PayloadFolder folder;
    EXPECT_EQ(Narrow(ParseOutcome(folder.Path() + L"\\missing.hkcu.reg", CurrentUser)),
              "IOException: Could not read the file '" + Narrow(folder.Path()) + "\\missing.hkcu.reg'");
}

// --- Variables ---

TEST(RegistryFileVariables, KnownFoldersAndTheInstallDirectoryReplaceEveryOccurrenceOnce) {
    PayloadFolder folder;
    const std::string user = H +
                             "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"%LOCALAPPDATA%\\\\x;%localappdata%\"\r\n"
                             "\"b\"=\"%INSTALLDIRECTORY%|%INSTALLDIRECTORY%\"\r\n";
    const std::wstring local = Win32::GetKnownFolderPath(FOLDERID_LocalAppData);
    EXPECT_EQ(Narrow(ParseOutcome(folder.Write(L"u.hkcu.reg", user), CurrentUser, L"D:\\%INSTALLDIRECTORY%")),
              Narrow(L"A{a=SZ:" + local + L"\\x;" + local + L";b=SZ:D:\\%INSTALLDIRECTORY%|D:\\%INSTALLDIRECTORY%}"));

    const std::string machine = H +
                                "[HKEY_LOCAL_MACHINE\\A]\r\n\"a\"=\"%PROGRAMDATA%\"\r\n"
                                "\"b\"=hex(2):25,00,50,00,52,00,4f,00,47,00,52,00,41,00,4d,00,46,00,49,00,4c,00,45,"
                                "00,53,00,25,00,00,00\r\n\"c\"=\"%PROGRAMFILES_X86%\"\r\n";
    EXPECT_EQ(Narrow(ParseOutcome(folder.Write(L"m.hklm.reg", machine), LocalMachine)),
              Narrow(L"A{a=SZ:" + Win32::GetKnownFolderPath(FOLDERID_ProgramData) + L";b=EXPAND:" +
                     Win32::GetKnownFolderPath(FOLDERID_ProgramFiles) + L";c=SZ:" +
                     Win32::GetKnownFolderPath(FOLDERID_ProgramFilesX86) + L"}"));
}

// --- Bounds ---

TEST(RegistryFileBounds, OverlongLinesAndValuesAreRefusedBeforeAnythingIsReturned) {
    PayloadFolder folder;
    const std::string key = H + "[HKEY_CURRENT_USER\\A]\r\n\"ok\"=\"1\"\r\n";
    const std::size_t limit = Parser::kMaxLineLength;
    struct Case {
        const char* name;
        std::string text;
        std::wstring expectedStart;
    };
    const std::vector<Case> cases = {
        {"one physical line", key + "\"a\"=\"" + std::string(limit, 'x') + "\"\r\n",
         L"InvalidOperationException: Line 4 of '"},
        {"a line continued past the bound",
         key + "\"a\"=hex:" +
             [&] {
                 std::string lines;
                 for (std::size_t i = 0; i < 5; ++i) {
                     lines += std::string(limit / 4, '0') + "\\\r\n  ";
                 }
                 return lines + "00\r\n";
             }(),
         L"InvalidOperationException: A line of '"},
        {"one value", key + "\"big\"=\"" + std::string(Parser::kMaxValueBytes / 2, 'x') + "\"\r\n",
         L"InvalidOperationException: Value 'big' in '"},
    };
    for (const auto& c : cases) {
        const std::wstring outcome = ParseOutcome(folder.Write(L"big.hkcu.reg", c.text), CurrentUser);
        EXPECT_TRUE(outcome.starts_with(c.expectedStart)) << c.name << ": " << Narrow(outcome.substr(0, 200));
    }
    // Just inside both bounds.
    const std::string largest = key + "\"big\"=\"" + std::string(Parser::kMaxValueBytes / 2 - 1, 'x') + "\"\r\n";
    const std::wstring outcome = ParseOutcome(folder.Write(L"big.hkcu.reg", largest), CurrentUser);
    EXPECT_TRUE(outcome.starts_with(L"A{ok=SZ:1;big=SZ:xxx")) << Narrow(outcome.substr(0, 200));
}

TEST(RegistryFileBounds, KeysAndNamesTheRegistryCannotHoldAreRefusedWithTheLimit) {
    PayloadFolder folder;
    const auto levels = [](std::size_t count) {
        std::string path = "Software";
        for (std::size_t i = 1; i < count; ++i) {
            path += "\\k";
        }
        return path;
    };
    struct Case {
        const char* name;
        std::string key;  // below HKEY_CURRENT_USER
        std::size_t valueNameLength;
        std::wstring expected;  // the start of the outcome
    };
    const std::wstring refused = L"InvalidOperationException: Line ";
    const std::vector<Case> cases = {
        {"512 levels", levels(512), 1, L"Software\\k\\k"},
        {"513 levels", levels(513), 1,
         refused + L"2 of '*' names a key 513 levels deep; the registry holds at most 512"},
        {"64,000 levels", levels(64000), 1,
         refused + L"2 of '*' names a key 64000 levels deep; the registry holds at most 512"},
        {"512 levels with the install directory's two", levels(510) + "\\%INSTALLDIRECTORY%", 1, L"Software\\k\\k"},
        {"513 levels with the install directory's two", levels(511) + "\\%INSTALLDIRECTORY%", 1,
         refused + L"2 of '*' names a key 513 levels deep; the registry holds at most 512"},
        {"a key name of 255 characters", "Software\\" + std::string(255, 'k'), 1, L"Software\\kkk"},
        {"a key name of 256 characters", "Software\\" + std::string(256, 'k') + "\\x", 1,
         refused + L"2 of '*' names a key whose name has 256 characters; the registry allows at most 255"},
        {"a value name of 16383 characters", "Software\\A", 16383, L"Software\\A{nnn"},
        {"a value name of 16384 characters", "Software\\A", 16384,
         refused + L"3 of '*' names a value whose name has 16384 characters; the registry allows at most 16383"},
    };
    for (const auto& c : cases) {
        const std::wstring path =
            folder.Write(L"limits.hkcu.reg", std::string(kHeader) + "[HKEY_CURRENT_USER\\" + c.key + "]\r\n\"" +
                                                 std::string(c.valueNameLength, 'n') + "\"=\"x\"\r\n");
        const std::wstring outcome = ParseOutcome(path, CurrentUser);
        const std::wstring expected = WithPath(c.expected, path);
        EXPECT_EQ(Narrow(outcome.substr(0, expected.size())), Narrow(expected)) << c.name;
    }
}

// --- Undo records ---

// A record this launcher writes reads as its payload did; one without the marker line, as an earlier
// release wrote them, reads by the rules that release applied it with.
TEST(RegistryRecords, RecordsAreReadByTheRulesTheyWereAppliedWith) {
    PayloadFolder folder;
    const std::string body = H +
                             "[HKEY_CURRENT_USER\\Software\\A] \r\n\"a\"=\"%INSTALLDIRECTORY%\"\r\n \"b\"=\"2\"\r\n"
                             "\"c\\\"d\"=\"3\"\r\n\"e\"=hex:1,2,3\r\n[HKEY_CURRENT_USER\\Software\\\\B\\]\r\n"
                             "; note \\\r\n\"f\"=\"4\"\r\n";
    const std::wstring record = folder.Write(
        L"new.hkcu.reg.applied", ToUtf8(Parser::FillInstallDirectory(Base::Text::FromUtf8(body), L"C:\\Pkg")));
    EXPECT_EQ(Narrow(Describe(Parser::ParseRecord(record, CurrentUser))),
              "Software\\A{a=SZ:C:\\Pkg;b=SZ:2;c\"d=SZ:3;e=BIN:01 02 03} | Software\\B{f=SZ:4}");
    EXPECT_EQ(Narrow(Describe(Parser::Parse(record, L"", CurrentUser))),
              Narrow(Describe(Parser::ParseRecord(record, CurrentUser))));

    const std::string earlier =
        H + "[HKEY_CURRENT_USER\\Software\\A] \r\n\"a\"=\"C:\\\\Pkg\"\r\n" + body.substr(body.find(" \"b"));
    const std::wstring old = folder.Write(L"old.hkcu.reg.applied", earlier);
    EXPECT_EQ(Narrow(Describe(Parser::ParseRecord(old, CurrentUser))),
              "Software\\A]{a=SZ:C:\\Pkg;e=BIN:12} | Software\\B{}");
}

// --- The two checks before an installation ---

class RegistryFileChecks : public LauncherServiceTest {
protected:
    PayloadFolder folder_;
};

TEST_F(RegistryFileChecks, HiveRestrictionFindsTheOtherHiveInRawLines) {
    struct Case {
        std::string text;
        RegistryHiveType hive;
        const char* found;  // none: passes
    };
    const std::vector<Case> cases = {
        {H + "[HKEY_CURRENT_USER\\A]\r\n", CurrentUser, nullptr},
        {H + "[HKEY_LOCAL_MACHINE\\x]\r\n", CurrentUser, "HKLM"},
        {H + "[-hkey_local_machine\\x]\r\n", CurrentUser, "HKLM"},
        {H + " \t[HKEY_LOCAL_MACHINE\\x]\r\n", CurrentUser, "HKLM"},
        {H + "\"a\"=\"x\\\r\n[HKEY_LOCAL_MACHINE\\x]\"\r\n", CurrentUser, nullptr},
        {H + "[HKEY_CURRENT_USER\\x]\r\n", LocalMachine, "HKCU"},
        {H + "[HKEY_LOCAL_MACHINE\\x]\r\n", LocalMachine, nullptr},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::wstring path = folder_.Write(L"h" + std::to_wstring(i) + L".reg", cases[i].text);
        EXPECT_EQ(Parser::ValidateHiveRestriction(path, cases[i].hive), cases[i].found == nullptr) << i;
        const std::string line = "[ERROR] Hive restriction violation in '" + Narrow(path) + "': found disallowed " +
                                 (cases[i].found ? cases[i].found : "") + " entry";
        EXPECT_EQ(LogLinesWith(line).size(), cases[i].found ? 1u : 0u) << i;
    }
    EXPECT_THROW((void)Parser::ValidateHiveRestriction(folder_.Path() + L"\\missing.reg", CurrentUser), Base::IoError);
}

TEST_F(RegistryFileChecks, PathsLeavingTheInstallDirectoryAreFound) {
    struct Case {
        std::string quotedValue;  // as written in the file
        bool passes;
    };
    const std::vector<Case> cases = {
        {"\"C:\\\\Pkg\\\\..\\\\Other\"", false},
        {"\"C:\\\\Pkg\\\\sub\\\\..\\\\x\"", true},
        {"\"C:\\\\Windows\\\\x\"", true},
        {"\"C:\\\\Pkg\\\\..\"", false},
        {"\"C:\\\\Other\\\\..\\\\Pkg\"", true},
        {"\"file:///C:/Pkg/../Other\"", false},
        {"\"FILE:///C:/Pkg/sub/../x\"", true},
        {"\"\\\\\\\\server\\\\share\\\\..\\\\x\"", false},
        {"\"..\\\\..\\\\x\"", true},
        {"\"%INSTALLDIRECTORY%\\\\..\\\\x\"", false},
        {"hex(2):43,00,3a,00,5c,00,2e,00,2e,00,5c,00,78,00,00,00", false},
        {"hex(7):43,00,3a,00,5c,00,2e,00,2e,00,5c,00,78,00,00,00,00,00", true},
        {"\"1:\\\\..\\\\x\"", true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::wstring path = folder_.Write(
            L"p.hkcu.reg", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"fine\"\r\n\"b\"=" + cases[i].quotedValue + "\r\n");
        const auto entry = Parser::Parse(path, L"C:\\Pkg", CurrentUser);
        EXPECT_EQ(Parser::ValidatePathsAfterSubstitution(entry, L"C:\\Pkg"), cases[i].passes) << cases[i].quotedValue;
    }
    EXPECT_EQ(LogLinesWith("[ERROR] Path traversal detected in registry value: 'C:\\Pkg\\..\\Other' escapes install "
                           "directory 'C:\\Pkg'")
                  .size(),
              1u);
}

TEST_F(RegistryFileChecks, APathThePlatformRejectsFailsTheCheck) {
    const std::wstring path =
        folder_.Write(L"n.hkcu.reg", H + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex(2):43,00,3a,00,5c,00,2e,00,2e,00,00,00,"
                                         "78,00,00,00\r\n");
    const auto entry = Parser::Parse(path, L"C:\\Pkg", CurrentUser);
    EXPECT_FALSE(Parser::ValidatePathsAfterSubstitution(entry, L"C:\\Pkg"));
    EXPECT_EQ(LogLinesWith("[ERROR] Invalid path in registry value: 'C:\\..").size(), 1u);
}

}  // namespace
}  // namespace Fenwix::Launcher::Tests::Payload
