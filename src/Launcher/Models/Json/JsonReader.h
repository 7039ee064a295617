#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Models/Json/JsonValueKind.h"
#include "Launcher/Models/JsonElement.h"

namespace Fenwix::Launcher::Models::Json {

// Reads one document into target (storage of root) and throws Base::JsonReadError when the
// document breaks a reading rule. The document must be a single JSON value (an UTF-8 byte-order mark
// before it is skipped), with no comments, no trailing commas, nothing after it and no more than
// MaxDepth levels of objects and arrays.
void ReadDocument(const ValueKind& root, void* target, std::string_view utf8);
void ReadDocument(const ValueKind& root, void* target, std::istream& utf8);

inline constexpr int MaxDepth = 64;

// The reader's state while the JSON parser walks a document: one frame for every open object or
// array whose values are kept, and a counter for the levels of a value being skipped. Kinds push
// frames and raise read errors through it; the parser calls the event functions below.
class ReadState {
public:
    ReadState(const ValueKind& root, void* target);

    void PushObject(const ObjectKindBase& kind, void* record);
    void PushArray(const ArrayKindBase& kind, void* array);
    // container: an empty JSON object or array that receives the values as they are.
    void PushAny(JsonElement& container);

    // "The JSON value at <path> <detail>".
    [[noreturn]] void Fail(std::wstring_view detail) const;
    [[noreturn]] void FailWrongValue(const ValueKind& expected, std::wstring_view found) const;

    // Events of the JSON parser (its SAX interface); each returns true to go on.
    bool null();
    bool boolean(bool value);
    bool number_integer(std::int64_t value);
    bool number_unsigned(std::uint64_t value);
    bool number_float(double value, const std::string& text);
    bool string(std::string& value);
    bool binary(JsonElement::binary_t& value);
    bool start_object(std::size_t elements);
    bool key(std::string& value);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& error);

private:
    enum class FrameType : std::uint8_t { Object, Array, AnyObject, AnyArray };
    struct Frame {
        FrameType type = FrameType::Object;
        const ValueKind* kind = nullptr;  // the ObjectKindBase or ArrayKindBase of the frame
        void* target = nullptr;           // the record, vector or JsonElement being filled
        std::uint32_t seenMembers = 0;
        int member = -1;        // member of the last key; -1 for an unlisted key
        bool hasKey = false;    // a key was read and its value is not finished yet
        std::size_t count = 0;  // array elements begun
        std::string key;
    };

    // Where the next value goes: a kind and its target, an element of a JSON value held as it is,
    // or nowhere (the value of an unlisted key, skipped).
    struct Slot {
        const ValueKind* kind = nullptr;
        void* target = nullptr;
        JsonElement* any = nullptr;
    };
    Slot NextSlot();
    // Hands one scalar value to whatever the innermost frame expects next.
    template <class ToKind, class ToAny>
    bool Scalar(ToKind&& toKind, ToAny&& toAny);
    template <class ToKind>
    bool BeginContainer(ToKind&& toKind, bool isObject);
    JsonElement& NextAnyElement(Frame& frame);
    void EnterLevel();
    void PopFrame();
    [[noreturn]] void FailMissingKeys(const ObjectKindBase& kind, std::uint32_t seenMembers) const;
    [[nodiscard]] std::wstring Path() const;

    const ValueKind& root_;
    void* rootTarget_;
    std::vector<Frame> frames_;
    int depth_ = 0;
    int skipDepth_ = 0;
};

}  // namespace Fenwix::Launcher::Models::Json
