#include "Launcher/Models/Json/JsonReader.h"

#include <algorithm>
#include <iterator>

#include "Launcher/Base/Errors.h"
#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Models::Json {
namespace {

bool IsPlainKey(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

void AppendKey(std::wstring& path, std::string_view key) {
    if (IsPlainKey(key)) {
        path += L'.';
        path += Base::Text::FromUtf8Lenient(key);
    } else {
        path += L"['";
        path += Base::Text::FromUtf8Lenient(key);
        path += L"']";
    }
}

// The parser's message without its "[json.exception.parse_error.101] " prefix.
std::wstring ParserMessage(const nlohmann::detail::exception& error) {
    std::string_view text = error.what();
    if (!text.empty() && text.front() == '[') {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) {
            text.remove_prefix(end + 2);
        }
    }
    return Base::Text::FromUtf8Lenient(text);
}

// Every failure throws from the events; a parser that stops without one still must not pass.
void RequireParsed(bool parsed) {
    if (!parsed) {
        throw Base::JsonReadError(L"The JSON document could not be read");
    }
}

}  // namespace

void ReadDocument(const ValueKind& root, void* target, std::string_view utf8) {
    // The parser takes a zero byte for the end of the input; JSON allows none anywhere.
    if (const auto zero = utf8.find('\0'); zero != std::string_view::npos) {
        throw Base::JsonReadError(L"Invalid JSON: a zero byte at offset " + std::to_wstring(zero));
    }
    ReadState state(root, target);
    RequireParsed(JsonElement::sax_parse(utf8.data(), utf8.data() + utf8.size(), &state));
}

void ReadDocument(const ValueKind& root, void* target, std::istream& utf8) {
    const std::string document{std::istreambuf_iterator<char>(utf8), std::istreambuf_iterator<char>()};
    ReadDocument(root, target, document);
}

ReadState::ReadState(const ValueKind& root, void* target) : root_(root), rootTarget_(target) {
    // Frames never move while a kind holds on to one: the depth limit bounds them.
    frames_.reserve(MaxDepth + 1);
}

void ReadState::PushObject(const ObjectKindBase& kind, void* record) {
    Frame& frame = frames_.emplace_back();
    frame.type = FrameType::Object;
    frame.kind = &kind;
    frame.target = record;
}

void ReadState::PushArray(const ArrayKindBase& kind, void* array) {
    Frame& frame = frames_.emplace_back();
    frame.type = FrameType::Array;
    frame.kind = &kind;
    frame.target = array;
}

void ReadState::PushAny(JsonElement& container) {
    Frame& frame = frames_.emplace_back();
    frame.type = container.is_object() ? FrameType::AnyObject : FrameType::AnyArray;
    frame.target = &container;
}

void ReadState::Fail(std::wstring_view detail) const {
    throw Base::JsonReadError(L"The JSON value at " + Path() + L" " + std::wstring(detail));
}

void ReadState::FailWrongValue(const ValueKind& expected, std::wstring_view found) const {
    Fail(L"must be " + expected.Description() + L", not " + std::wstring(found));
}

void ReadState::FailMissingKeys(const ObjectKindBase& kind, std::uint32_t seenMembers) const {
    std::wstring keys;
    for (const std::string_view key : kind.MissingRequiredKeys(seenMembers)) {
        keys += (keys.empty() ? L"'" : L", '") + Base::Text::FromUtf8Lenient(key) + L"'";
    }
    throw Base::JsonReadError(L"The JSON object " + kind.TypeName() + L" at " + Path() +
                              L" lacks the required key(s) " + keys);
}

std::wstring ReadState::Path() const {
    std::wstring path = L"$";
    for (const Frame& frame : frames_) {
        const bool isObject = frame.type == FrameType::Object || frame.type == FrameType::AnyObject;
        if (isObject && frame.hasKey) {
            AppendKey(path, frame.key);
        } else if (!isObject && frame.count > 0) {
            path += L'[' + std::to_wstring(frame.count - 1) + L']';
        }
    }
    return path;
}

JsonElement& ReadState::NextAnyElement(Frame& frame) {
    auto& container = *static_cast<JsonElement*>(frame.target);
    if (frame.type == FrameType::AnyObject) {
        return container[frame.key];
    }
    ++frame.count;
    container.push_back(nullptr);
    return container.back();
}

ReadState::Slot ReadState::NextSlot() {
    if (frames_.empty()) {
        return {&root_, rootTarget_, nullptr};
    }
    Frame& frame = frames_.back();
    switch (frame.type) {
        case FrameType::Object: {
            if (frame.member < 0) {
                return {};
            }
            const ObjectMember& member = static_cast<const ObjectKindBase*>(frame.kind)->Members()[frame.member];
            return {member.kind, member.address(frame.target), nullptr};
        }
        case FrameType::Array: {
            const auto& array = *static_cast<const ArrayKindBase*>(frame.kind);
            ++frame.count;
            return {&array.Element(), array.Append(frame.target), nullptr};
        }
        case FrameType::AnyObject:
        case FrameType::AnyArray:
            break;
    }
    return {nullptr, nullptr, &NextAnyElement(frame)};
}

template <class ToKind, class ToAny>
bool ReadState::Scalar(ToKind&& toKind, ToAny&& toAny) {
    if (skipDepth_ > 0) {
        return true;
    }
    const Slot slot = NextSlot();
    if (slot.kind != nullptr) {
        toKind(*slot.kind, slot.target);
    } else if (slot.any != nullptr) {
        toAny(*slot.any);
    }
    if (!frames_.empty()) {
        frames_.back().hasKey = false;
    }
    return true;
}

void ReadState::EnterLevel() {
    if (++depth_ > MaxDepth) {
        throw Base::JsonReadError(L"The JSON document at " + Path() + L" nests deeper than " +
                                  std::to_wstring(MaxDepth) + L" levels of objects and arrays");
    }
}

template <class ToKind>
bool ReadState::BeginContainer(ToKind&& toKind, bool isObject) {
    EnterLevel();
    if (skipDepth_ > 0) {
        ++skipDepth_;
        return true;
    }
    const Slot slot = NextSlot();
    if (slot.kind != nullptr) {
        toKind(*slot.kind, slot.target);
    } else if (slot.any != nullptr) {
        *slot.any = isObject ? JsonElement::object() : JsonElement::array();
        PushAny(*slot.any);
    } else {
        // The value of an unlisted key.
        ++skipDepth_;
    }
    return true;
}

void ReadState::PopFrame() {
    frames_.pop_back();
    if (!frames_.empty()) {
        frames_.back().hasKey = false;
    }
}

bool ReadState::null() {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadNull(*this, target); },
                  [](JsonElement& element) { element = nullptr; });
}

bool ReadState::boolean(bool value) {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadBoolean(*this, target, value); },
                  [&](JsonElement& element) { element = value; });
}

bool ReadState::number_integer(std::int64_t value) {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadInteger(*this, target, value); },
                  [&](JsonElement& element) { element = value; });
}

bool ReadState::number_unsigned(std::uint64_t value) {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadUnsigned(*this, target, value); },
                  [&](JsonElement& element) { element = value; });
}

bool ReadState::number_float(double value, const std::string& text) {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadFloat(*this, target, value, text); },
                  [&](JsonElement& element) { element = value; });
}

bool ReadState::string(std::string& value) {
    return Scalar([&](const ValueKind& kind, void* target) { kind.ReadString(*this, target, value); },
                  [&](JsonElement& element) { element = std::move(value); });
}

bool ReadState::binary(JsonElement::binary_t&) {
    // Only binary formats produce this event; JSON text never does.
    throw Base::JsonReadError(L"The JSON document holds a binary value at " + Path());
}

bool ReadState::start_object(std::size_t) {
    return BeginContainer([&](const ValueKind& kind, void* target) { kind.BeginObject(*this, target); }, true);
}

bool ReadState::start_array(std::size_t) {
    return BeginContainer([&](const ValueKind& kind, void* target) { kind.BeginArray(*this, target); }, false);
}

bool ReadState::key(std::string& value) {
    if (skipDepth_ > 0) {
        return true;
    }
    Frame& frame = frames_.back();
    // The parser clears its buffer before the next token, so the key's storage can be taken over.
    frame.key.swap(value);
    frame.hasKey = true;
    if (frame.type == FrameType::Object) {
        frame.member = static_cast<const ObjectKindBase*>(frame.kind)->FindMember(frame.key);
        if (frame.member >= 0) {
            frame.seenMembers |= 1U << frame.member;
        }
    }
    return true;
}

bool ReadState::end_object() {
    --depth_;
    if (skipDepth_ > 0) {
        --skipDepth_;
        return true;
    }
    const Frame& frame = frames_.back();
    const auto* kind = frame.type == FrameType::Object ? static_cast<const ObjectKindBase*>(frame.kind) : nullptr;
    const std::uint32_t seenMembers = frame.seenMembers;
    PopFrame();
    if (kind != nullptr && !kind->HasAllRequired(seenMembers)) {
        FailMissingKeys(*kind, seenMembers);
    }
    return true;
}

bool ReadState::end_array() {
    --depth_;
    if (skipDepth_ > 0) {
        --skipDepth_;
        return true;
    }
    PopFrame();
    return true;
}

bool ReadState::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    throw Base::JsonReadError(L"Invalid JSON at " + Path() + L": " + ParserMessage(error));
}

}  // namespace Fenwix::Launcher::Models::Json
