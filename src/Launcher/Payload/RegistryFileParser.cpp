#include "Launcher/Payload/RegistryFileParser.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/ExceptionExtensions.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Base/TextDecoder.h"
#include "Launcher/Folders/PathHelper.h"
#include "Launcher/Logging/Logger.h"
#include "Launcher/Win32/Environment.h"
#include "Launcher/Win32/TextFile.h"

namespace Fenwix::Launcher::Payload::RegistryFileParser {
namespace {

using Models::Registry::RegistryFileEntry;
using Models::Registry::RegistryHiveType;
using Models::Registry::RegistryKeyOperation;
using Models::Registry::RegistryKeyOperationType;
using Models::Registry::RegistryValueData;
using Models::Registry::RegistryValueOperation;
namespace Text = Base::Text;

constexpr std::wstring_view kHeader = L"Windows Registry Editor Version 5.00";
constexpr std::wstring_view kInstallDirectoryVariable = L"%INSTALLDIRECTORY%";
constexpr std::wstring_view kCurrentUserRoot = L"HKEY_CURRENT_USER\\";
constexpr std::wstring_view kLocalMachineRoot = L"HKEY_LOCAL_MACHINE\\";

// --- Ordinal comparison ignoring case against ASCII patterns ---

wchar_t UpperAscii(wchar_t character) noexcept {
    return character >= L'a' && character <= L'z' ? static_cast<wchar_t>(character - (L'a' - L'A')) : character;
}

// Compares the simple upper-case forms, as Text::EqualsIgnoreCase does, without a call per ASCII
// character.
bool CharacterEqualsIgnoreCase(wchar_t character, wchar_t asciiCharacter) {
    if (character < 0x80) {
        return UpperAscii(character) == UpperAscii(asciiCharacter);
    }
    const std::wstring upper = Text::ToUpperInvariant(std::wstring_view(&character, 1));
    return upper.size() == 1 && upper[0] == UpperAscii(asciiCharacter);
}

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view asciiPrefix) {
    if (text.size() < asciiPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < asciiPrefix.size(); ++i) {
        if (!CharacterEqualsIgnoreCase(text[i], asciiPrefix[i])) {
            return false;
        }
    }
    return true;
}

// Variables begin with "%", which has no other case, so only the places of a "%" are compared.
std::size_t FindVariable(std::wstring_view text, std::wstring_view variable, std::size_t from) {
    for (std::size_t at = text.find(L'%', from); at != std::wstring_view::npos; at = text.find(L'%', at + 1)) {
        if (StartsWithIgnoreCase(text.substr(at), variable)) {
            return at;
        }
    }
    return std::wstring_view::npos;
}

// Replaces every occurrence, found ignoring case; text inserted is not searched again.
std::wstring ReplaceVariable(std::wstring_view text, std::wstring_view variable, std::wstring_view replacement) {
    std::wstring result;
    std::size_t from = 0;
    for (std::size_t at = FindVariable(text, variable, 0); at != std::wstring_view::npos;
         at = FindVariable(text, variable, from)) {
        result.append(text.substr(from, at - from));
        result.append(replacement);
        from = at + variable.size();
    }
    result.append(text.substr(from));
    return result;
}

std::wstring ReplaceExactly(std::wstring_view text, std::wstring_view target, std::wstring_view replacement) {
    std::wstring result;
    std::size_t from = 0;
    for (std::size_t at = text.find(target); at != std::wstring_view::npos; at = text.find(target, from)) {
        result.append(text.substr(from, at - from));
        result.append(replacement);
        from = at + target.size();
    }
    result.append(text.substr(from));
    return result;
}

std::wstring_view TrimStart(std::wstring_view text) noexcept {
    while (!text.empty() && Text::IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    return text;
}

std::wstring_view TrimEnd(std::wstring_view text) noexcept {
    while (!text.empty() && Text::IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// --- Reading rules ---

// Payload files, and the undo records this launcher writes, are read as the registry editor's import
// reads them. Records that an earlier release wrote carry no marker and are read by the rules they
// were applied with, so that undoing them deletes exactly what was written.
enum class ReadingRules { Current, EarlierRelease };

constexpr std::wstring_view kRecordMarker = L"; Undo record of the Fenwix Launcher, format 2";

// What the reading of one file needs besides its lines.
struct ReadContext {
    const std::wstring& filePath;
    const std::wstring& installDirectory;
    RegistryHiveType expectedHive;
    ReadingRules rules = ReadingRules::Current;
    // The first physical line of the logical line being read.
    std::size_t lineNumber = 0;
};

// Refuses the file, naming the line being read.
[[noreturn]] void RefuseLine(const ReadContext& context, std::wstring_view what) {
    throw Base::InvalidOperationError(L"Line " + std::to_wstring(context.lineNumber) + L" of '" + context.filePath +
                                      L"' " + std::wstring(what));
}

// --- Logical lines ---

// Joins a line ending in a backslash with the lines after it. Only value data is continued: a key
// line or (under the current rules) a comment ending in a backslash continues nothing.
class LogicalLineJoiner {
public:
    LogicalLineJoiner(const std::wstring& filePath, std::size_t maxLength, ReadingRules rules)
        : filePath_(filePath), maxLength_(maxLength), rules_(rules) {}

    [[nodiscard]] bool IsJoining() const noexcept { return !buffer_.empty(); }

    // True when the line completes a logical line, which is then in logical.
    bool Push(std::wstring& line, std::wstring& logical) {
        if (buffer_.empty()) {
            const std::wstring_view trimmed = TrimEnd(line);
            const std::wstring_view start = TrimStart(line);
            const bool comment = rules_ == ReadingRules::Current && start.starts_with(L';');
            if (trimmed.ends_with(L'\\') && !start.starts_with(L'[') && !comment) {
                Append(trimmed.substr(0, trimmed.size() - 1));
                return false;
            }
            logical.swap(line);
            return true;
        }
        const std::wstring_view rest = TrimStart(line);
        const std::wstring_view trimmed = TrimEnd(rest);
        if (trimmed.ends_with(L'\\')) {
            Append(trimmed.substr(0, trimmed.size() - 1));
            return false;
        }
        Append(rest);
        logical.swap(buffer_);
        buffer_.clear();
        return true;
    }

    bool Finish(std::wstring& logical) {
        if (buffer_.empty()) {
            return false;
        }
        logical.swap(buffer_);
        buffer_.clear();
        return true;
    }

private:
    void Append(std::wstring_view piece) {
        if (buffer_.size() + piece.size() > maxLength_) {
            throw Base::InvalidOperationError(L"A line of '" + filePath_ +
                                              L"' continued over several lines is longer than " +
                                              std::to_wstring(maxLength_) + L" characters");
        }
        buffer_.append(piece);
    }

    const std::wstring& filePath_;
    std::size_t maxLength_;
    ReadingRules rules_;
    std::wstring buffer_;
};

// Calls visit with each logical line of the file and the number of its first physical line, until it
// returns false.
void ForEachLogicalLine(const std::wstring& filePath, ReadingRules rules,
                        const std::function<bool(const std::wstring&, std::size_t)>& visit) {
    Win32::TextLineReader reader(filePath, kMaxLineLength);
    LogicalLineJoiner joiner(filePath, kMaxLineLength, rules);
    std::wstring line;
    std::wstring logical;
    std::size_t number = 0;
    std::size_t first = 1;
    while (reader.ReadLine(line)) {
        ++number;
        if (!joiner.IsJoining()) {
            first = number;
        }
        if (joiner.Push(line, logical) && !visit(logical, first)) {
            return;
        }
    }
    if (joiner.Finish(logical)) {
        visit(logical, first);
    }
}

// --- Numbers and bytes ---

bool IsNumberWhiteSpace(wchar_t character) noexcept {
    return character == L' ' || (character >= L'\t' && character <= L'\r');
}

std::wstring_view TrimNumberWhiteSpace(std::wstring_view text) noexcept {
    while (!text.empty() && IsNumberWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsNumberWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int HexDigitValue(wchar_t character) noexcept {
    if (character >= L'0' && character <= L'9') {
        return character - L'0';
    }
    if (character >= L'a' && character <= L'f') {
        return character - L'a' + 10;
    }
    if (character >= L'A' && character <= L'F') {
        return character - L'A' + 10;
    }
    return -1;
}

// Hexadecimal digits between optional white space, at most eight significant, as a two's-complement
// 32-bit value.
std::int32_t ParseHexNumber(std::wstring_view text) {
    const std::wstring_view digits = TrimNumberWhiteSpace(text);
    std::uint32_t value = 0;
    int significant = 0;
    for (const wchar_t character : digits) {
        const int digit = HexDigitValue(character);
        if (digit < 0) {
            significant = -1;
            break;
        }
        if (significant > 0 || digit != 0) {
            ++significant;
            value = (value << 4) | static_cast<std::uint32_t>(digit);
        }
    }
    if (digits.empty() || significant < 0) {
        throw Base::FormatError(L"The input string '" + std::wstring(text) + L"' was not in a correct format.");
    }
    if (significant > 8) {
        throw Base::OverflowError(L"Value was either too large or too small for an Int32.");
    }
    return static_cast<std::int32_t>(value);
}

std::uint8_t ParseByte(std::wstring_view digits) {
    const int high = digits.size() == 2 ? HexDigitValue(digits[0]) : 0;
    const int low = HexDigitValue(digits.back());
    return high >= 0 && low >= 0 ? static_cast<std::uint8_t>((high << 4) | low)
                                 : static_cast<std::uint8_t>(ParseHexNumber(digits));
}

// Bytes as the registry editor reads them: one or two hexadecimal digits each, between commas, with
// blanks around them and a comma after the last one allowed.
std::vector<std::uint8_t> ParseByteList(std::wstring_view text, const ReadContext& context) {
    std::vector<std::uint8_t> bytes;
    if (TrimNumberWhiteSpace(text).empty()) {
        return bytes;
    }
    bytes.reserve(text.size() / 3 + 1);
    for (std::size_t from = 0; from <= text.size();) {
        const std::size_t comma = std::min(text.find(L',', from), text.size());
        const std::wstring_view piece = TrimNumberWhiteSpace(text.substr(from, comma - from));
        if (piece.empty() && comma == text.size() && !bytes.empty()) {
            break;
        }
        if (piece.empty() || piece.size() > 2) {
            RefuseLine(context, L"holds a byte that is not one or two hexadecimal digits between commas: '" +
                                    std::wstring(piece) + L"'");
        }
        bytes.push_back(ParseByte(piece));
        from = comma + 1;
    }
    return bytes;
}

// The reading of earlier releases: commas and blanks removed, then pairs of digits.
std::vector<std::uint8_t> ParseHexPairs(std::wstring_view text) {
    std::wstring digits;
    digits.reserve(text.size());
    for (const wchar_t character : text) {
        if (character != L',' && character != L' ') {
            digits += character;
        }
    }
    std::vector<std::uint8_t> bytes(digits.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigitValue(digits[2 * i]);
        const int low = HexDigitValue(digits[2 * i + 1]);
        bytes[i] = high >= 0 && low >= 0
                       ? static_cast<std::uint8_t>((high << 4) | low)
                       : static_cast<std::uint8_t>(ParseHexNumber(std::wstring_view(digits).substr(2 * i, 2)));
    }
    return bytes;
}

std::vector<std::uint8_t> ParseHexBytes(std::wstring_view text, const ReadContext& context) {
    return context.rules == ReadingRules::Current ? ParseByteList(text, context) : ParseHexPairs(text);
}

std::string_view AsChars(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::wstring DecodeUtf16LeString(const std::vector<std::uint8_t>& bytes) {
    std::string_view characters = AsChars(bytes);
    if (characters.size() >= 2 && characters.ends_with(std::string_view("\0\0", 2))) {
        characters.remove_suffix(2);
    }
    return Text::DecodeUtf16LittleEndian(characters);
}

std::vector<std::wstring> DecodeMultiSzString(const std::vector<std::uint8_t>& bytes) {
    const std::wstring text = Text::DecodeUtf16LittleEndian(AsChars(bytes));
    std::vector<std::wstring> items;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find(L'\0', from);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        if (end > from) {
            items.emplace_back(text, from, end - from);
        }
        from = end + 1;
    }
    return items;
}

// The size the registry stores for the data.
std::size_t StoredSize(const RegistryValueData& data) {
    struct Visitor {
        std::size_t operator()(std::monostate) const { return 0; }
        std::size_t operator()(const std::wstring& text) const { return (text.size() + 1) * sizeof(wchar_t); }
        std::size_t operator()(std::int32_t) const { return sizeof(std::int32_t); }
        std::size_t operator()(std::int64_t) const { return sizeof(std::int64_t); }
        std::size_t operator()(const std::vector<std::uint8_t>& bytes) const { return bytes.size(); }
        std::size_t operator()(const std::vector<std::wstring>& items) const {
            // The items joined by one NUL, then two NULs.
            std::size_t characters = items.empty() ? 2 : items.size() + 1;
            for (const auto& item : items) {
                characters += item.size();
            }
            return characters * sizeof(wchar_t);
        }
    };
    return std::visit(Visitor{}, data);
}

// --- Escapes and variables ---

std::wstring UnescapeString(std::wstring_view text) {
    std::wstring result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size()) {
            const wchar_t next = text[i + 1];
            const wchar_t* const mapped = next == L'"'    ? L"\""
                                          : next == L'\\' ? L"\\"
                                          : next == L'n'  ? L"\n"
                                          : next == L'r'  ? L"\r"
                                          : next == L't'  ? L"\t"
                                                          : nullptr;
            if (mapped != nullptr) {
                result += *mapped;
                ++i;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

struct Variable {
    std::wstring_view name;
    std::optional<RegistryHiveType> allowedHive;
    const KNOWNFOLDERID* folder;
};

const std::array<Variable, 5> kVariables = {{
    {kInstallDirectoryVariable, std::nullopt, nullptr},
    {L"%LOCALAPPDATA%", RegistryHiveType::CurrentUser, &FOLDERID_LocalAppData},
    {L"%PROGRAMDATA%", RegistryHiveType::LocalMachine, &FOLDERID_ProgramData},
    {L"%PROGRAMFILES%", RegistryHiveType::LocalMachine, &FOLDERID_ProgramFiles},
    {L"%PROGRAMFILES_X86%", RegistryHiveType::LocalMachine, &FOLDERID_ProgramFilesX86},
}};

std::wstring_view FileKind(RegistryHiveType hive) noexcept {
    return hive == RegistryHiveType::LocalMachine ? L".hklm.reg" : L".hkcu.reg";
}

std::wstring_view ShortHiveName(RegistryHiveType hive) noexcept {
    return hive == RegistryHiveType::LocalMachine ? L"HKLM" : L"HKCU";
}

std::wstring SubstituteVariables(std::wstring text, const ReadContext& context) {
    for (const Variable& variable : kVariables) {
        if (FindVariable(text, variable.name, 0) == std::wstring::npos) {
            continue;
        }
        if (variable.allowedHive && *variable.allowedHive != context.expectedHive) {
            throw Base::InvalidOperationError(std::wstring(variable.name) + L" variable is only allowed in " +
                                              std::wstring(FileKind(*variable.allowedHive)) +
                                              L" files, but found in '" + context.filePath + L"'");
        }
        const std::wstring replacement =
            variable.folder == nullptr ? context.installDirectory : Win32::GetKnownFolderPath(*variable.folder);
        text = ReplaceVariable(text, variable.name, replacement);
    }
    return text;
}

// --- Value lines ---

RegistryValueOperation SetOperation(std::optional<std::wstring> name, RegistryValueData data, std::int32_t kind) {
    return {std::move(name), std::move(data), RegistryKeyOperationType::CreateOrOpen, kind};
}

std::int64_t ReadQword(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 8) {
        throw Base::InvalidOperationError(L"QWORD value must be exactly 8 bytes, got " + std::to_wstring(bytes.size()));
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return static_cast<std::int64_t>(value);
}

// A number or bytes followed by a comment would otherwise fail as a malformed number.
void RefuseComment(std::wstring_view text, const ReadContext& context) {
    if (context.rules == ReadingRules::Current && text.find(L';') != std::wstring_view::npos) {
        RefuseLine(context, L"holds a comment after a value, which is not read: '" + std::wstring(text) + L"'");
    }
}

RegistryValueOperation ParseTypedValue(std::optional<std::wstring> name, std::wstring_view text,
                                       const ReadContext& context) {
    if (text == L"-") {
        return {std::move(name), std::monostate{}, RegistryKeyOperationType::Delete, 0};
    }
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
        return SetOperation(std::move(name),
                            SubstituteVariables(UnescapeString(text.substr(1, text.size() - 2)), context),
                            Models::Registry::kRegSz);
    }
    if (StartsWithIgnoreCase(text, L"dword:") || StartsWithIgnoreCase(text, L"hex")) {
        RefuseComment(text, context);
    }
    if (StartsWithIgnoreCase(text, L"dword:")) {
        return SetOperation(std::move(name), ParseHexNumber(text.substr(6)), Models::Registry::kRegDword);
    }
    if (StartsWithIgnoreCase(text, L"hex(b):")) {
        return SetOperation(std::move(name), ReadQword(ParseHexBytes(text.substr(7), context)),
                            Models::Registry::kRegQword);
    }
    if (StartsWithIgnoreCase(text, L"hex(2):")) {
        return SetOperation(std::move(name),
                            SubstituteVariables(DecodeUtf16LeString(ParseHexBytes(text.substr(7), context)), context),
                            Models::Registry::kRegExpandSz);
    }
    if (StartsWithIgnoreCase(text, L"hex(7):")) {
        std::vector<std::wstring> items = DecodeMultiSzString(ParseHexBytes(text.substr(7), context));
        for (auto& item : items) {
            item = SubstituteVariables(std::move(item), context);
        }
        return SetOperation(std::move(name), std::move(items), Models::Registry::kRegMultiSz);
    }
    if (StartsWithIgnoreCase(text, L"hex:")) {
        return SetOperation(std::move(name), ParseHexBytes(text.substr(4), context), Models::Registry::kRegBinary);
    }
    throw Base::InvalidOperationError(L"Unsupported value format: '" + std::wstring(text) + L"'");
}

RegistryValueOperation ParseValueAssignment(std::optional<std::wstring> name, std::wstring_view text,
                                            const ReadContext& context) {
    RegistryValueOperation operation = ParseTypedValue(std::move(name), text, context);
    if (StoredSize(operation.Data) > kMaxValueBytes) {
        throw Base::InvalidOperationError(L"Value '" + operation.ValueName.value_or(L"(Default)") + L"' in '" +
                                          context.filePath + L"' holds more than " + std::to_wstring(kMaxValueBytes) +
                                          L" bytes");
    }
    return operation;
}

struct ValueLine {
    std::wstring_view name;
    std::wstring_view valueText;
};

// Where the quoted name that opens a value line ends. The registry editor escapes a double quote
// or a backslash in a name with a backslash; earlier releases ended the name at the first quote.
std::size_t NameEnd(std::wstring_view line, ReadingRules rules) {
    if (rules == ReadingRules::EarlierRelease) {
        return line.find(L'"', 1);
    }
    for (std::size_t at = 1; at < line.size(); ++at) {
        if (line[at] == L'"') {
            return at;
        }
        if (line[at] == L'\\') {
            ++at;
        }
    }
    return std::wstring_view::npos;
}

// The one pattern a named value line must match as a whole: a quoted name, "=" between optional
// white space, and at least one character of value text.
std::optional<ValueLine> MatchValueLine(std::wstring_view line, ReadingRules rules) {
    if (line.empty() || line.front() != L'"') {
        return std::nullopt;
    }
    const std::size_t close = NameEnd(line, rules);
    if (close == std::wstring_view::npos) {
        return std::nullopt;
    }
    std::size_t at = close + 1;
    while (at < line.size() && Text::IsWhiteSpace(line[at])) {
        ++at;
    }
    if (at == line.size() || line[at] != L'=' || at + 1 == line.size()) {
        return std::nullopt;
    }
    std::size_t value = at + 1;
    while (value < line.size() && Text::IsWhiteSpace(line[value])) {
        ++value;
    }
    // The value needs one character: white space alone gives up its last one.
    if (value == line.size()) {
        value = line.size() - 1;
    }
    return ValueLine{line.substr(1, close - 1), line.substr(value)};
}

std::optional<RegistryValueOperation> ParseValueLine(std::wstring_view line, const ReadContext& context) {
    if (line.starts_with(L"@=")) {
        return ParseValueAssignment(std::nullopt, line.substr(2), context);
    }
    const auto match = MatchValueLine(line, context.rules);
    if (!match) {
        return std::nullopt;
    }
    std::wstring name = UnescapeString(match->name);
    if (context.rules == ReadingRules::Current && name.size() > kMaxValueNameLength) {
        RefuseLine(context, L"names a value whose name has " + std::to_wstring(name.size()) +
                                L" characters; the registry allows at most " + std::to_wstring(kMaxValueNameLength));
    }
    return ParseValueAssignment(std::move(name), match->valueText, context);
}

// --- Key lines ---

struct KeyLine {
    std::wstring path;
    RegistryKeyOperationType type;
    RegistryHiveType hive;
};

// The key text between the brackets. Blanks after "]" are not part of the key; a line that does not
// end with "]" (a comment after the key, a key broken over two lines) is refused, since reading it
// would name another key. Earlier releases cut off the line's last character, whatever it was.
KeyLine ParseKeyLine(std::wstring_view line, const ReadContext& context) {
    const auto type =
        line.starts_with(L"[-") ? RegistryKeyOperationType::Delete : RegistryKeyOperationType::CreateOrOpen;
    const std::size_t skip = type == RegistryKeyOperationType::Delete ? 2 : 1;
    const auto unsupported = [&] {
        return Base::InvalidOperationError(L"Unsupported registry hive in key: '" + std::wstring(line) + L"'");
    };
    if (context.rules == ReadingRules::Current) {
        line = TrimEnd(line);
    }
    if (line.size() < skip + 1) {
        throw unsupported();
    }
    if (context.rules == ReadingRules::Current && !line.ends_with(L']')) {
        RefuseLine(context, L"is a key line that does not end with ']': '" + std::wstring(line) + L"'");
    }
    const std::wstring_view keyText = line.substr(skip, line.size() - skip - 1);
    if (StartsWithIgnoreCase(keyText, kCurrentUserRoot)) {
        return {std::wstring(keyText.substr(kCurrentUserRoot.size())), type, RegistryHiveType::CurrentUser};
    }
    if (StartsWithIgnoreCase(keyText, kLocalMachineRoot)) {
        return {std::wstring(keyText.substr(kLocalMachineRoot.size())), type, RegistryHiveType::LocalMachine};
    }
    throw unsupported();
}

// --- One file ---

// Takes the logical lines of one file in order and builds its entry.
class EntryBuilder {
public:
    explicit EntryBuilder(const ReadContext& context) : context_(context) {
        entry_.FilePath = context.filePath;
        entry_.Hive = context.expectedHive;
    }

    // Lines are read without their indentation, as the registry editor reads them; earlier releases
    // took an indented line for a value line that matched nothing.
    void TakeLine(const std::wstring& rawLine, std::size_t lineNumber) {
        context_.lineNumber = lineNumber;
        const std::wstring_view line = context_.rules == ReadingRules::Current ? TrimStart(rawLine) : rawLine;
        if (!sawHeader_) {
            if (rawLine != kHeader) {
                ThrowHeaderError();
            }
            sawHeader_ = true;
        } else if (TrimStart(line).empty() || line.front() == L';') {
            return;
        } else if (line.front() == L'[') {
            TakeKeyLine(line);
        } else if (!keyPath_.empty() && type_ == RegistryKeyOperationType::CreateOrOpen) {
            if (auto value = ParseValueLine(line, context_)) {
                values_.push_back(std::move(*value));
            }
        }
    }

    RegistryFileEntry Finish() {
        if (!sawHeader_) {
            ThrowHeaderError();
        }
        Flush();
        return std::move(entry_);
    }

private:
    [[noreturn]] void ThrowHeaderError() const {
        throw Base::InvalidOperationError(L"Invalid .reg file header in '" + context_.filePath + L"'. Expected: '" +
                                          std::wstring(kHeader) + L"'");
    }

    void TakeKeyLine(std::wstring_view line) {
        Flush();
        KeyLine key = ParseKeyLine(line, context_);
        keyPath_ = NormalizeKeyPath(SubstituteVariables(std::move(key.path), context_));
        type_ = key.type;
        if (!firstHive_) {
            firstHive_ = key.hive;
        } else if (*firstHive_ != key.hive) {
            throw Base::InvalidOperationError(L"Mixed hives detected in '" + context_.filePath +
                                              L"'. File must contain only " +
                                              std::wstring(ShortHiveName(context_.expectedHive)) + L" entries.");
        }
        if (key.hive != context_.expectedHive) {
            throw Base::InvalidOperationError(L"Hive mismatch in '" + context_.filePath + L"'. Expected " +
                                              std::wstring(Models::Registry::HiveTypeName(context_.expectedHive)) +
                                              L" but found " + std::wstring(Models::Registry::HiveTypeName(key.hive)) +
                                              L" entry.");
        }
        entry_.Hive = *firstHive_;
        if (context_.rules == ReadingRules::Current) {
            RefuseWhatTheRegistryCannotHold(keyPath_);
        }
    }

    void RefuseWhatTheRegistryCannotHold(std::wstring_view path) const {
        std::size_t levels = path.empty() ? 0 : 1;
        std::size_t segmentStart = 0;
        for (std::size_t at = 0; at <= path.size(); ++at) {
            if (at < path.size() && path[at] != L'\\') {
                continue;
            }
            if (at - segmentStart > kMaxKeyNameLength) {
                RefuseLine(context_, L"names a key whose name has " + std::to_wstring(at - segmentStart) +
                                         L" characters; the registry allows at most " +
                                         std::to_wstring(kMaxKeyNameLength));
            }
            levels += at < path.size() ? 1 : 0;
            segmentStart = at + 1;
        }
        if (levels > kMaxKeyLevels) {
            RefuseLine(context_, L"names a key " + std::to_wstring(levels) +
                                     L" levels deep; the registry holds at most " + std::to_wstring(kMaxKeyLevels));
        }
    }

    void Flush() {
        if (!keyPath_.empty()) {
            RegistryKeyOperation operation{keyPath_, std::nullopt, type_};
            if (type_ == RegistryKeyOperationType::CreateOrOpen) {
                values_.shrink_to_fit();
                operation.Values = std::move(values_);
            }
            entry_.KeyOperations.push_back(std::move(operation));
        }
        values_ = {};
    }

    ReadContext context_;
    RegistryFileEntry entry_;
    bool sawHeader_ = false;
    std::wstring keyPath_;
    RegistryKeyOperationType type_ = RegistryKeyOperationType::CreateOrOpen;
    std::vector<RegistryValueOperation> values_;
    std::optional<RegistryHiveType> firstHive_;
};

// --- Path checks ---

bool IsLetter(wchar_t character) {
    WORD type = 0;
    return ::GetStringTypeW(CT_CTYPE1, &character, 1, &type) && (type & C1_ALPHA) != 0;
}

bool LooksLikeFilePath(std::wstring_view text) {
    return (text.size() >= 3 && IsLetter(text[0]) && text[1] == L':' && (text[2] == L'\\' || text[2] == L'/')) ||
           (text.size() >= 8 && StartsWithIgnoreCase(text, L"file:///")) || text.starts_with(L"\\\\");
}

std::wstring ExtractPathFromValue(std::wstring_view text) {
    if (text.size() < 8 || !StartsWithIgnoreCase(text, L"file:///")) {
        return std::wstring(text);
    }
    std::wstring path(text.substr(8));
    for (auto& character : path) {
        if (character == L'/') {
            character = L'\\';
        }
    }
    return path;
}

// True when the text passes; false after logging why not.
bool CheckPathValue(const std::wstring& text, const std::wstring& installDirectory) {
    if (!LooksLikeFilePath(text)) {
        return true;
    }
    const std::wstring candidate = ExtractPathFromValue(text);
    if (candidate.empty() || candidate.find(L"..") == std::wstring::npos) {
        return true;
    }
    try {
        if (Folders::PathHelper::IsPathUnderDirectory(candidate, installDirectory) ||
            Folders::PathHelper::ArePathsEqual(candidate, installDirectory)) {
            return true;
        }
    } catch (const std::exception& error) {
        Logging::Logger::Error(L"Invalid path in registry value: '" + text + L"'. Error: " +
                               Base::ExceptionExtensions::GetMessageText(error));
        return false;
    }
    Logging::Logger::Error(L"Path traversal detected in registry value: '" + text + L"' escapes install directory '" +
                           installDirectory + L"'");
    return false;
}

RegistryFileEntry ParseWith(const ReadContext& context) {
    EntryBuilder builder(context);
    ForEachLogicalLine(context.filePath, context.rules, [&](const std::wstring& line, std::size_t number) {
        builder.TakeLine(line, number);
        return true;
    });
    return builder.Finish();
}

bool IsMarkedRecord(const std::wstring& filePath) {
    Win32::TextLineReader reader(filePath, kMaxLineLength);
    std::wstring line;
    return reader.ReadLine(line) && reader.ReadLine(line) && line == kRecordMarker;
}

}  // namespace

RegistryFileEntry Parse(const std::wstring& filePath, const std::wstring& installDirectory,
                        RegistryHiveType expectedHive) {
    return ParseWith({filePath, installDirectory, expectedHive});
}

RegistryFileEntry ParseRecord(const std::wstring& filePath, RegistryHiveType expectedHive) {
    const std::wstring noDirectory;
    return ParseWith({filePath, noDirectory, expectedHive,
                      IsMarkedRecord(filePath) ? ReadingRules::Current : ReadingRules::EarlierRelease});
}

std::wstring NormalizeKeyPath(std::wstring_view path) {
    std::wstring normalized;
    normalized.reserve(path.size());
    for (std::size_t from = 0; from <= path.size();) {
        const std::size_t end = std::min(path.find(L'\\', from), path.size());
        if (end > from) {
            normalized.append(normalized.empty() ? L"" : L"\\").append(path.substr(from, end - from));
        }
        from = end + 1;
    }
    return normalized;
}

bool ValidateHiveRestriction(const std::wstring& filePath, RegistryHiveType expectedHive) {
    const RegistryHiveType other =
        expectedHive == RegistryHiveType::CurrentUser ? RegistryHiveType::LocalMachine : RegistryHiveType::CurrentUser;
    const std::wstring root(other == RegistryHiveType::LocalMachine ? kLocalMachineRoot : kCurrentUserRoot);
    const std::wstring disallowed = L"[" + root.substr(0, root.size() - 1);
    const std::wstring disallowedDeletion = L"[-" + root.substr(0, root.size() - 1);
    bool passed = true;
    ForEachLogicalLine(filePath, ReadingRules::Current, [&](const std::wstring& rawLine, std::size_t) {
        const std::wstring_view line = TrimStart(rawLine);
        if (StartsWithIgnoreCase(line, disallowed) || StartsWithIgnoreCase(line, disallowedDeletion)) {
            Logging::Logger::Error(L"Hive restriction violation in '" + filePath + L"': found disallowed " +
                                   std::wstring(ShortHiveName(other)) + L" entry");
            passed = false;
        }
        return passed;
    });
    return passed;
}

bool ValidatePathsAfterSubstitution(const RegistryFileEntry& entry, const std::wstring& installDirectory) {
    try {
        for (const auto& key : entry.KeyOperations) {
            if (!key.Values) {
                continue;
            }
            for (const auto& value : *key.Values) {
                const auto* text = std::get_if<std::wstring>(&value.Data);
                if (text != nullptr && !CheckPathValue(*text, installDirectory)) {
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception& error) {
        Logging::Logger::Error(L"Path check of registry values failed: " +
                               Base::ExceptionExtensions::GetMessageText(error));
        return false;
    }
}

std::wstring FillInstallDirectory(std::wstring_view text, std::wstring_view installDirectory) {
    const std::wstring doubled = ReplaceExactly(installDirectory, L"\\", L"\\\\");
    const std::wstring noPath;
    LogicalLineJoiner joiner(noPath, std::wstring::npos, ReadingRules::Current);
    std::wstring result;
    result.reserve(text.size() + kRecordMarker.size() + 2);
    std::wstring line;
    std::wstring logical;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t lineEnd = std::min(text.find_first_of(L"\r\n", from), text.size());
        std::size_t next = lineEnd;
        if (next < text.size()) {
            next += text.compare(next, 2, L"\r\n") == 0 ? 2 : 1;
        }
        line.assign(text.substr(from, lineEnd - from));
        const std::wstring_view start = TrimStart(line);
        const std::size_t nameEnd =
            start.starts_with(L'"') ? NameEnd(start, ReadingRules::Current) : std::wstring::npos;
        if (!joiner.IsJoining() && start.starts_with(L'[')) {
            result += ReplaceVariable(line, kInstallDirectoryVariable, installDirectory);
        } else if (!joiner.IsJoining() && nameEnd != std::wstring::npos) {
            const std::size_t valueStart = line.size() - start.size() + nameEnd + 1;
            result.append(line, 0, valueStart);
            result += ReplaceExactly(std::wstring_view(line).substr(valueStart), kInstallDirectoryVariable, doubled);
        } else {
            result += ReplaceExactly(line, kInstallDirectoryVariable, doubled);
        }
        const std::wstring_view lineBreak = text.substr(lineEnd, next - lineEnd);
        result.append(lineBreak);
        if (from == 0) {
            // The marker follows the header, so that the record is read by the rules it was applied with.
            result.append(lineBreak.empty() ? L"\r\n" : L"").append(kRecordMarker).append(lineBreak);
        }
        (void)joiner.Push(line, logical);
        from = next;
    }
    return result;
}

}  // namespace Fenwix::Launcher::Payload::RegistryFileParser
