#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Launcher/Models/FileLocation.h"
#include "Launcher/Models/Json/JsonValueKind.h"
#include "Launcher/Models/JsonElement.h"

namespace Fenwix::Launcher::Models::Json {

class BooleanKind final : public ValueKind {
public:
    using Storage = bool;
    BooleanKind() : ValueKind(L"true or false") {}
    void ReadBoolean(ReadState& state, void* target, bool value) const override;
    void Write(JsonWriter& writer, const void* value) const override;
};

// Plain integers (no fraction, no exponent) within 32 bits.
class Int32Kind final : public ValueKind {
public:
    using Storage = std::int32_t;
    Int32Kind() : ValueKind(L"a 32-bit integer") {}
    void ReadInteger(ReadState& state, void* target, std::int64_t value) const override;
    void ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const override;
    void Write(JsonWriter& writer, const void* value) const override;
};

class StringKind final : public ValueKind {
public:
    using Storage = std::wstring;
    StringKind() : ValueKind(L"a string") {}
    void ReadString(ReadState& state, void* target, std::string& utf8) const override;
    void Write(JsonWriter& writer, const void* value) const override;
};

// A member name (any case, blanks around it allowed), a number in a string, or a number.
class FileLocationKind final : public ValueKind {
public:
    using Storage = FileLocation;
    FileLocationKind() : ValueKind(L"a FileLocation name or 32-bit integer") {}
    void ReadInteger(ReadState& state, void* target, std::int64_t value) const override;
    void ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const override;
    void ReadString(ReadState& state, void* target, std::string& utf8) const override;
    void Write(JsonWriter& writer, const void* value) const override;
};

// Any JSON value; an empty optional is a missing key, a JSON null is held as a null value.
class AnyJsonKind final : public ValueKind {
public:
    using Storage = std::optional<JsonElement>;
    AnyJsonKind() : ValueKind(L"any JSON value") {}
    void ReadNull(ReadState& state, void* target) const override;
    void ReadBoolean(ReadState& state, void* target, bool value) const override;
    void ReadInteger(ReadState& state, void* target, std::int64_t value) const override;
    void ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const override;
    void ReadFloat(ReadState& state, void* target, double value, std::string_view text) const override;
    void ReadString(ReadState& state, void* target, std::string& utf8) const override;
    void BeginObject(ReadState& state, void* target) const override;
    void BeginArray(ReadState& state, void* target) const override;
    void Write(JsonWriter& writer, const void* value) const override;
};

}  // namespace Fenwix::Launcher::Models::Json
