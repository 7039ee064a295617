#pragma once

#include <exception>
#include <string>

namespace Fenwix::Launcher::Base::ExceptionExtensions {

// The depth every caller of GetFullMessage passes.
inline constexpr int FullMessageDepth = 10;

// "Type: message." for the error and each inner error, outermost first, at most maxDepth parts.
[[nodiscard]] std::wstring GetFullMessage(const std::exception_ptr& error, int maxDepth);
[[nodiscard]] std::wstring GetFullMessage(const std::exception& error, int maxDepth);

// The message of the error alone (no type name, no inner errors).
[[nodiscard]] std::wstring GetMessageText(const std::exception& error);

// The same texts for the exception being handled, whatever its type: called inside a catch block,
// so that one "catch (...)" covers errors of every kind. A non-standard exception reads
// "Unknown error" (its full message "Exception: Unknown error.").
[[nodiscard]] std::wstring CurrentMessage();
[[nodiscard]] std::wstring CurrentFullMessage();

// The error as a log text: type and message, then each inner error after " ---> ".
[[nodiscard]] std::wstring ToLogText(const std::exception& error);

}  // namespace Fenwix::Launcher::Base::ExceptionExtensions
