/*
 * Keeps a launcher error's message as UTF-16 and turns any std::exception into a type name and a
 * message. Launcher errors supply both themselves, while others pass through a fixed list of
 * standard types. what() is the UTF-8 view for code that knows only std::exception.
 */
#include "Launcher/Base/Errors.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "Launcher/Base/Text.h"

namespace Fenwix::Launcher::Base {

LauncherError::LauncherError(std::wstring message) : message_(std::move(message)) {}

std::wstring LauncherError::Message() const { return message_; }

const char* LauncherError::what() const noexcept {
    try {
        // The member owns the converted text, so the returned pointer stays valid until the next
        // what() call or the error's end.
        utf8Message_ = Base::Text::ToUtf8(Message());
        return utf8Message_.c_str();
    } catch (...) {
        return "error";
    }
}

WindowsError::WindowsError(std::int32_t errorCode, std::wstring message)
    : LauncherError(std::move(message)), errorCode_(errorCode) {}

ErrorText DescribeException(const std::exception& error) {
    if (const auto* own = dynamic_cast<const LauncherError*>(&error)) {
        return {std::wstring(own->TypeName()), own->Message()};
    }
    // Lenient, because a foreign what() promises no encoding and a strict conversion could throw
    // here.
    const std::wstring message = Base::Text::FromUtf8Lenient(error.what());
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return {L"OutOfMemoryException", message};
    }
    if (dynamic_cast<const std::system_error*>(&error) != nullptr) {
        return {L"SystemException", message};
    }
    if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) {
        return {L"ArgumentOutOfRangeException", message};
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return {L"ArgumentException", message};
    }
    return {L"Exception", message};
}

}  // namespace Fenwix::Launcher::Base
