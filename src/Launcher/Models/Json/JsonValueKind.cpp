#include "Launcher/Models/Json/JsonValueKind.h"

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Models/Json/JsonReader.h"
#include "Launcher/Models/Json/JsonWriter.h"

namespace Fenwix::Launcher::Models::Json {

void ValueKind::ReadNull(ReadState& state, void*) const { state.FailWrongValue(*this, L"null"); }

void ValueKind::ReadBoolean(ReadState& state, void*, bool value) const {
    state.FailWrongValue(*this, value ? L"true" : L"false");
}

void ValueKind::ReadInteger(ReadState& state, void*, std::int64_t value) const {
    state.FailWrongValue(*this, L"the number " + std::to_wstring(value));
}

void ValueKind::ReadUnsigned(ReadState& state, void*, std::uint64_t value) const {
    state.FailWrongValue(*this, L"the number " + std::to_wstring(value));
}

void ValueKind::ReadFloat(ReadState& state, void*, double, std::string_view text) const {
    state.FailWrongValue(*this, L"the number " + Base::Text::FromUtf8Lenient(text));
}

void ValueKind::ReadString(ReadState& state, void*, std::string&) const { state.FailWrongValue(*this, L"a string"); }

void ValueKind::BeginObject(ReadState& state, void*) const { state.FailWrongValue(*this, L"an object"); }

void ValueKind::BeginArray(ReadState& state, void*) const { state.FailWrongValue(*this, L"an array"); }

void NullableKindBase::ReadNull(ReadState&, void* target) const { Reset(target); }

void NullableKindBase::ReadBoolean(ReadState& state, void* target, bool value) const {
    inner_.ReadBoolean(state, Emplace(target), value);
}

void NullableKindBase::ReadInteger(ReadState& state, void* target, std::int64_t value) const {
    inner_.ReadInteger(state, Emplace(target), value);
}

void NullableKindBase::ReadUnsigned(ReadState& state, void* target, std::uint64_t value) const {
    inner_.ReadUnsigned(state, Emplace(target), value);
}

void NullableKindBase::ReadFloat(ReadState& state, void* target, double value, std::string_view text) const {
    inner_.ReadFloat(state, Emplace(target), value, text);
}

void NullableKindBase::ReadString(ReadState& state, void* target, std::string& utf8) const {
    inner_.ReadString(state, Emplace(target), utf8);
}

void NullableKindBase::BeginObject(ReadState& state, void* target) const { inner_.BeginObject(state, Emplace(target)); }

void NullableKindBase::BeginArray(ReadState& state, void* target) const { inner_.BeginArray(state, Emplace(target)); }

void NullableKindBase::Write(JsonWriter& writer, const void* value) const {
    if (const void* present = Get(value)) {
        inner_.Write(writer, present);
    } else {
        writer.Null();
    }
}

void ArrayKindBase::BeginArray(ReadState& state, void* target) const {
    Clear(target);
    state.PushArray(*this, target);
}

void ArrayKindBase::Write(JsonWriter& writer, const void* value) const {
    writer.Raw('[');
    const std::size_t count = Count(value);
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) {
            writer.Raw(',');
        }
        element_.Write(writer, At(value, index));
    }
    writer.Raw(']');
}

ObjectKindBase::ObjectKindBase(std::wstring typeName, std::vector<ObjectMember> members)
    : ValueKind(L"an object of type " + typeName), typeName_(std::move(typeName)), members_(std::move(members)) {
    if (members_.size() > 32) {
        throw Base::InvalidOperationError(L"A JSON object type holds at most 32 members: " + typeName_);
    }
    for (std::size_t index = 0; index < members_.size(); ++index) {
        ObjectMember& member = members_[index];
        member.writtenKey = EscapedString(Base::Text::FromUtf8(member.key)) + ":";
        if (member.required) {
            requiredMask_ |= 1U << index;
        }
    }
}

int ObjectKindBase::FindMember(std::string_view key) const noexcept {
    for (std::size_t index = 0; index < members_.size(); ++index) {
        if (members_[index].key == key) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

std::vector<std::string_view> ObjectKindBase::MissingRequiredKeys(std::uint32_t seenMembers) const {
    std::vector<std::string_view> missing;
    for (std::size_t index = 0; index < members_.size(); ++index) {
        if (members_[index].required && (seenMembers & (1U << index)) == 0) {
            missing.emplace_back(members_[index].key);
        }
    }
    return missing;
}

void ObjectKindBase::BeginObject(ReadState& state, void* target) const {
    Reset(target);
    state.PushObject(*this, target);
}

void ObjectKindBase::Write(JsonWriter& writer, const void* value) const {
    writer.Raw('{');
    for (std::size_t index = 0; index < members_.size(); ++index) {
        if (index > 0) {
            writer.Raw(',');
        }
        writer.Raw(members_[index].writtenKey);
        members_[index].kind->Write(writer, members_[index].constAddress(value));
    }
    writer.Raw('}');
}

}  // namespace Fenwix::Launcher::Models::Json
