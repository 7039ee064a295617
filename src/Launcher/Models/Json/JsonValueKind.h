#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix::Launcher::Models::Json {

class JsonWriter;
class ReadState;

// How one kind of value travels in a document: the reader hands every JSON token meant for a value
// of this kind to it, together with the address of the value being built; the writer asks it to
// write a stored value. A kind accepts only the tokens it overrides; any other token is a read
// error. Each concrete kind names the C++ type it stores as Storage.
class ValueKind {
public:
    // description: what a value of this kind must look like, for read errors ("a string").
    explicit ValueKind(std::wstring description) : description_(std::move(description)) {}
    ValueKind(const ValueKind&) = delete;
    ValueKind& operator=(const ValueKind&) = delete;
    virtual ~ValueKind() = default;

    [[nodiscard]] const std::wstring& Description() const noexcept { return description_; }

    virtual void ReadNull(ReadState& state, void* target) const;
    virtual void ReadBoolean(ReadState& state, void* target, bool value) const;
    virtual void ReadInteger(ReadState& state, void* target, std::int64_t value) const;
    virtual void ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const;
    virtual void ReadFloat(ReadState& state, void* target, double value, std::string_view text) const;
    virtual void ReadString(ReadState& state, void* target, std::string& utf8) const;
    virtual void BeginObject(ReadState& state, void* target) const;
    virtual void BeginArray(ReadState& state, void* target) const;

    virtual void Write(JsonWriter& writer, const void* value) const = 0;

private:
    std::wstring description_;
};

template <class Kind, class Value>
concept KindStoring = std::derived_from<Kind, ValueKind> && std::same_as<typename Kind::Storage, Value>;

// Absent values: JSON null leaves the optional empty, anything else is read by the inner kind into
// the optional's value.
class NullableKindBase : public ValueKind {
public:
    explicit NullableKindBase(const ValueKind& inner) : ValueKind(inner.Description() + L" or null"), inner_(inner) {}

    void ReadNull(ReadState& state, void* target) const override;
    void ReadBoolean(ReadState& state, void* target, bool value) const override;
    void ReadInteger(ReadState& state, void* target, std::int64_t value) const override;
    void ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const override;
    void ReadFloat(ReadState& state, void* target, double value, std::string_view text) const override;
    void ReadString(ReadState& state, void* target, std::string& utf8) const override;
    void BeginObject(ReadState& state, void* target) const override;
    void BeginArray(ReadState& state, void* target) const override;
    void Write(JsonWriter& writer, const void* value) const override;

private:
    virtual void Reset(void* target) const = 0;
    virtual void* Emplace(void* target) const = 0;
    // nullptr when empty.
    [[nodiscard]] virtual const void* Get(const void* value) const = 0;

    const ValueKind& inner_;
};

template <class Value>
class NullableKind final : public NullableKindBase {
public:
    using Storage = std::optional<Value>;
    template <KindStoring<Value> Inner>
    explicit NullableKind(const Inner& inner) : NullableKindBase(static_cast<const ValueKind&>(inner)) {}

private:
    void Reset(void* target) const override { Cast(target).reset(); }
    void* Emplace(void* target) const override { return &Cast(target).emplace(); }
    const void* Get(const void* value) const override {
        const auto& optional = *static_cast<const Storage*>(value);
        return optional ? &*optional : nullptr;
    }
    static Storage& Cast(void* target) { return *static_cast<Storage*>(target); }
};

// A JSON array read into a vector, element by element through the element kind.
class ArrayKindBase : public ValueKind {
public:
    explicit ArrayKindBase(const ValueKind& element) : ValueKind(L"an array"), element_(element) {}

    [[nodiscard]] const ValueKind& Element() const noexcept { return element_; }
    void BeginArray(ReadState& state, void* target) const override;
    void Write(JsonWriter& writer, const void* value) const override;

    virtual void Clear(void* array) const = 0;
    // The address of a new default element at the end.
    virtual void* Append(void* array) const = 0;
    [[nodiscard]] virtual std::size_t Count(const void* array) const = 0;
    [[nodiscard]] virtual const void* At(const void* array, std::size_t index) const = 0;

private:
    const ValueKind& element_;
};

template <class Item>
class ArrayKind final : public ArrayKindBase {
public:
    using Storage = std::vector<Item>;
    template <KindStoring<Item> ElementKind>
    explicit ArrayKind(const ElementKind& element) : ArrayKindBase(static_cast<const ValueKind&>(element)) {}

    void Clear(void* array) const override { Cast(array).clear(); }
    void* Append(void* array) const override { return &Cast(array).emplace_back(); }
    std::size_t Count(const void* array) const override { return Cast(array).size(); }
    const void* At(const void* array, std::size_t index) const override { return &Cast(array)[index]; }

private:
    static Storage& Cast(void* array) { return *static_cast<Storage*>(array); }
    static const Storage& Cast(const void* array) { return *static_cast<const Storage*>(array); }
};

// One member of an object type: its key, how its value travels, whether the key must occur, and
// where the value lives in the record.
struct ObjectMember {
    std::string key;
    std::string writtenKey;  // "\"key\":", escaped once
    const ValueKind* kind = nullptr;
    bool required = false;
    void* (*address)(void* object) = nullptr;
    const void* (*constAddress)(const void* object) = nullptr;
};

template <class Pointer>
struct MemberPointerTraits;
template <class Owner, class Value>
struct MemberPointerTraits<Value Owner::*> {
    using OwnerType = Owner;
    using ValueType = Value;
};

enum class Presence { Optional, Required };

template <auto Pointer, class Kind>
requires KindStoring<Kind, typename MemberPointerTraits<decltype(Pointer)>::ValueType>
[[nodiscard]] ObjectMember Member(std::string key, const Kind& kind, Presence presence = Presence::Optional) {
    using Owner = typename MemberPointerTraits<decltype(Pointer)>::OwnerType;
    ObjectMember member;
    member.key = std::move(key);
    member.kind = &kind;
    member.required = presence == Presence::Required;
    member.address = [](void* object) -> void* { return &(static_cast<Owner*>(object)->*Pointer); };
    member.constAddress = [](const void* object) -> const void* {
        return &(static_cast<const Owner*>(object)->*Pointer);
    };
    return member;
}

// A JSON object read into a record: keys matched exactly, unlisted keys skipped, required keys
// checked when the object closes.
class ObjectKindBase : public ValueKind {
public:
    ObjectKindBase(std::wstring typeName, std::vector<ObjectMember> members);

    [[nodiscard]] const std::wstring& TypeName() const noexcept { return typeName_; }
    [[nodiscard]] const std::vector<ObjectMember>& Members() const noexcept { return members_; }
    // The member index for a key, or -1 for an unlisted key.
    [[nodiscard]] int FindMember(std::string_view key) const noexcept;
    [[nodiscard]] bool HasAllRequired(std::uint32_t seenMembers) const noexcept {
        return (seenMembers & requiredMask_) == requiredMask_;
    }
    // The required keys whose bit is missing from seenMembers.
    [[nodiscard]] std::vector<std::string_view> MissingRequiredKeys(std::uint32_t seenMembers) const;

    void BeginObject(ReadState& state, void* target) const override;
    void Write(JsonWriter& writer, const void* value) const override;

    // Puts the record back to its state before reading (absent-key values).
    virtual void Reset(void* object) const = 0;

private:
    std::wstring typeName_;
    std::vector<ObjectMember> members_;
    std::uint32_t requiredMask_ = 0;
};

template <class Record>
class ObjectKind final : public ObjectKindBase {
public:
    using Storage = Record;
    using ObjectKindBase::ObjectKindBase;

    void Reset(void* object) const override { *static_cast<Record*>(object) = Record{}; }
};

}  // namespace Fenwix::Launcher::Models::Json
