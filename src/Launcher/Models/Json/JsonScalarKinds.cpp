#include "Launcher/Models/Json/JsonScalarKinds.h"

#include <algorithm>
#include <limits>

#include "Launcher/Base/Text.h"
#include "Launcher/Models/Json/JsonReader.h"
#include "Launcher/Models/Json/JsonWriter.h"

namespace Fenwix::Launcher::Models::Json {
namespace {

constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();

// The parser has checked the bytes already; most texts are ASCII and are widened directly.
void AssignUtf8(std::wstring& target, std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        target.assign(utf8.begin(), utf8.end());
    } else {
        target = Base::Text::FromUtf8(utf8);
    }
}

bool FitsInt32(std::int64_t value) { return value >= Int32Min && value <= Int32Max; }
bool FitsInt32(std::uint64_t value) { return value <= static_cast<std::uint64_t>(Int32Max); }

// Plain integers of either sign, stored when they fit 32 bits.
template <class Stored, class Integer>
void StoreInt32(const ValueKind& kind, ReadState& state, void* target, Integer value) {
    if (!FitsInt32(value)) {
        state.FailWrongValue(kind, L"the number " + std::to_wstring(value));
    }
    *static_cast<Stored*>(target) = static_cast<Stored>(value);
}

bool IsAsciiDigit(wchar_t character) { return character >= L'0' && character <= L'9'; }

// An optional sign, then decimal digits only.
bool IsSignedDecimal(std::wstring_view text) {
    if (!text.empty() && (text.front() == L'+' || text.front() == L'-')) {
        text.remove_prefix(1);
    }
    return !text.empty() && std::all_of(text.begin(), text.end(), IsAsciiDigit);
}

std::optional<std::int32_t> ParseInt32(std::wstring_view text) {
    const bool negative = text.front() == L'-';
    if (text.front() == L'+' || text.front() == L'-') {
        text.remove_prefix(1);
    }
    std::int64_t magnitude = 0;
    for (const wchar_t digit : text) {
        magnitude = magnitude * 10 + (digit - L'0');
        if (magnitude > Int32Max + 1) {
            return std::nullopt;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > Int32Max) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<FileLocation> FileLocationFromText(std::wstring_view text) {
    text = Base::Text::TrimWhiteSpace(text);
    if (IsSignedDecimal(text)) {
        const auto value = ParseInt32(text);
        return value ? std::optional(static_cast<FileLocation>(*value)) : std::nullopt;
    }
    if (Base::Text::EqualsIgnoreCase(text, L"PackageContent")) {
        return FileLocation::PackageContent;
    }
    if (Base::Text::EqualsIgnoreCase(text, L"Registry")) {
        return FileLocation::Registry;
    }
    return std::nullopt;
}

void WriteElement(JsonWriter& writer, const JsonElement& element) {
    switch (element.type()) {
        case JsonElement::value_t::boolean:
            writer.Boolean(element.get<bool>());
            break;
        case JsonElement::value_t::number_integer:
            writer.Integer(element.get<std::int64_t>());
            break;
        case JsonElement::value_t::number_unsigned:
            writer.Unsigned(element.get<std::uint64_t>());
            break;
        case JsonElement::value_t::number_float:
            writer.Raw(element.dump());
            break;
        case JsonElement::value_t::string:
            writer.Utf8String(element.get_ref<const std::string&>());
            break;
        case JsonElement::value_t::object: {
            writer.Raw('{');
            bool first = true;
            for (const auto& [key, value] : element.items()) {
                writer.Raw(first ? "" : ",");
                first = false;
                writer.Utf8String(key);
                writer.Raw(':');
                WriteElement(writer, value);
            }
            writer.Raw('}');
            break;
        }
        case JsonElement::value_t::array: {
            writer.Raw('[');
            bool first = true;
            for (const auto& value : element) {
                writer.Raw(first ? "" : ",");
                first = false;
                WriteElement(writer, value);
            }
            writer.Raw(']');
            break;
        }
        default:
            writer.Null();
            break;
    }
}

}  // namespace

void BooleanKind::ReadBoolean(ReadState&, void* target, bool value) const { *static_cast<bool*>(target) = value; }

void BooleanKind::Write(JsonWriter& writer, const void* value) const {
    writer.Boolean(*static_cast<const bool*>(value));
}

void Int32Kind::ReadInteger(ReadState& state, void* target, std::int64_t value) const {
    StoreInt32<Storage>(*this, state, target, value);
}

void Int32Kind::ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const {
    StoreInt32<Storage>(*this, state, target, value);
}

void Int32Kind::Write(JsonWriter& writer, const void* value) const {
    writer.Integer(*static_cast<const std::int32_t*>(value));
}

void StringKind::ReadString(ReadState&, void* target, std::string& utf8) const {
    AssignUtf8(*static_cast<std::wstring*>(target), utf8);
}

void StringKind::Write(JsonWriter& writer, const void* value) const {
    writer.String(*static_cast<const std::wstring*>(value));
}

void FileLocationKind::ReadInteger(ReadState& state, void* target, std::int64_t value) const {
    StoreInt32<Storage>(*this, state, target, value);
}

void FileLocationKind::ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const {
    StoreInt32<Storage>(*this, state, target, value);
}

void FileLocationKind::ReadString(ReadState& state, void* target, std::string& utf8) const {
    const std::wstring text = Base::Text::FromUtf8(utf8);
    const auto location = FileLocationFromText(text);
    if (!location) {
        state.FailWrongValue(*this, L"the string '" + text + L"'");
    }
    *static_cast<FileLocation*>(target) = *location;
}

void FileLocationKind::Write(JsonWriter& writer, const void* value) const {
    switch (const auto location = *static_cast<const FileLocation*>(value)) {
        case FileLocation::PackageContent:
            writer.Raw("\"PackageContent\"");
            break;
        case FileLocation::Registry:
            writer.Raw("\"Registry\"");
            break;
        default:
            writer.Integer(static_cast<std::int32_t>(location));
            break;
    }
}

void AnyJsonKind::ReadNull(ReadState&, void* target) const { static_cast<Storage*>(target)->emplace(nullptr); }

void AnyJsonKind::ReadBoolean(ReadState&, void* target, bool value) const {
    static_cast<Storage*>(target)->emplace(value);
}

void AnyJsonKind::ReadInteger(ReadState&, void* target, std::int64_t value) const {
    static_cast<Storage*>(target)->emplace(value);
}

void AnyJsonKind::ReadUnsigned(ReadState&, void* target, std::uint64_t value) const {
    static_cast<Storage*>(target)->emplace(value);
}

void AnyJsonKind::ReadFloat(ReadState&, void* target, double value, std::string_view) const {
    static_cast<Storage*>(target)->emplace(value);
}

void AnyJsonKind::ReadString(ReadState&, void* target, std::string& utf8) const {
    static_cast<Storage*>(target)->emplace(std::move(utf8));
}

void AnyJsonKind::BeginObject(ReadState& state, void* target) const {
    state.PushAny(static_cast<Storage*>(target)->emplace(JsonElement::object()));
}

void AnyJsonKind::BeginArray(ReadState& state, void* target) const {
    state.PushAny(static_cast<Storage*>(target)->emplace(JsonElement::array()));
}

void AnyJsonKind::Write(JsonWriter& writer, const void* value) const {
    const auto& element = *static_cast<const Storage*>(value);
    if (element) {
        WriteElement(writer, *element);
    } else {
        writer.Null();
    }
}

}  // namespace Fenwix::Launcher::Models::Json
