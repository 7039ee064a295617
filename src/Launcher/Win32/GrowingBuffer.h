#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace Fenwix::Launcher::Win32 {

// What one call into a buffer answered.
struct BufferAnswer {
    enum class Kind { Filled, TooSmall, Failed };
    Kind kind = Kind::Failed;
    // Filled: the elements written. TooSmall: the elements the call asked for, 0 when it named none.
    std::size_t size = 0;
    // Failed: the call's error code.
    DWORD error = ERROR_SUCCESS;

    [[nodiscard]] static BufferAnswer Filled(std::size_t written) noexcept { return {Kind::Filled, written, 0}; }
    [[nodiscard]] static BufferAnswer TooSmall(std::size_t needed = 0) noexcept { return {Kind::TooSmall, needed, 0}; }
    [[nodiscard]] static BufferAnswer Failed(DWORD error) noexcept { return {Kind::Failed, 0, error}; }
};

// In elements of the buffer: the size of the first buffer and of the largest one ever offered, and how
// often the call is asked at most (the data may grow between two calls).
struct BufferBounds {
    std::size_t initial = MAX_PATH;
    std::size_t maximum = 32768;
    int attempts = 8;
};

// The data a growing read gave, or the error that ended it: the call's own, or ERROR_INSUFFICIENT_BUFFER
// when the data did not fit within the bounds. Nothing is ever cut to fit.
template <class Container>
struct BufferRead {
    std::optional<Container> data;
    DWORD error = ERROR_SUCCESS;
};

// Offers call(buffer, capacity) a buffer, then a larger one as long as the call answers TooSmall: the
// size it asked for, or twice the last one when it named none.
template <class Container, class Call>
[[nodiscard]] BufferRead<Container> ReadGrowing(Call&& call, BufferBounds bounds = {}) {
    Container buffer(std::min(bounds.initial, bounds.maximum), typename Container::value_type{});
    for (int attempt = 0; attempt < bounds.attempts; ++attempt) {
        const BufferAnswer answer = call(buffer.data(), buffer.size());
        if (answer.kind == BufferAnswer::Kind::Filled) {
            buffer.resize(std::min(answer.size, buffer.size()));
            return {std::move(buffer), ERROR_SUCCESS};
        }
        if (answer.kind == BufferAnswer::Kind::Failed) {
            return {std::nullopt, answer.error};
        }
        const std::size_t next = std::max(answer.size, std::max<std::size_t>(buffer.size() * 2, 1));
        if (buffer.size() >= bounds.maximum || answer.size > bounds.maximum) {
            break;
        }
        buffer.assign(std::min(next, bounds.maximum), typename Container::value_type{});
    }
    return {std::nullopt, ERROR_INSUFFICIENT_BUFFER};
}

// For the text calls that answer with a length (GetTempPathW, GetFullPathNameW, GetModuleFileNameW,
// GetFinalPathNameByHandleW, FormatMessageW and the like): the characters written without the NUL
// when they fit; else the characters needed, or the buffer's size with the text cut, or 0 with
// ERROR_INSUFFICIENT_BUFFER. Any other 0 is a failure, its code in GetLastError.
template <class Call>
[[nodiscard]] BufferRead<std::wstring> ReadGrowingText(Call&& call, BufferBounds bounds = {}) {
    return ReadGrowing<std::wstring>(
        [&](wchar_t* buffer, std::size_t capacity) {
            const DWORD length = call(buffer, static_cast<DWORD>(capacity));
            if (length == 0) {
                const DWORD error = ::GetLastError();
                return error == ERROR_INSUFFICIENT_BUFFER ? BufferAnswer::TooSmall() : BufferAnswer::Failed(error);
            }
            return length < capacity ? BufferAnswer::Filled(length) : BufferAnswer::TooSmall(length);
        },
        bounds);
}

// Registry strings and environment texts may carry their terminating NULs inside the data.
[[nodiscard]] inline std::wstring WithoutTrailingNuls(std::wstring text) {
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace Fenwix::Launcher::Win32
