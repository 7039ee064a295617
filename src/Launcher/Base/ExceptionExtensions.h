#pragma once

#include <exception>
#include <string>

namespace Fenwix::Launcher::Base::ExceptionExtensions {

// "Type: message." for the error and each inner error, outermost first, at most maxDepth parts.
[[nodiscard]] std::wstring GetFullMessage(const std::exception_ptr& error, int maxDepth);
[[nodiscard]] std::wstring GetFullMessage(const std::exception& error, int maxDepth);

// The message of the error alone (no type name, no inner errors).
[[nodiscard]] std::wstring GetMessageText(const std::exception& error);
// The same for the error being handled: only inside a catch block; "Unknown error" for an error that
// is no std::exception.
[[nodiscard]] std::wstring GetCurrentMessageText();

// The error as a log text: type and message, then each inner error after " ---> ".
[[nodiscard]] std::wstring ToLogText(const std::exception& error);

}  // namespace Fenwix::Launcher::Base::ExceptionExtensions
