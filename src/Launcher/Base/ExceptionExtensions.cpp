/*
 * Flattens an exception and the errors nested in it into one text. A recursive walk describes each
 * level and hands it to a visitor, which appends to the result and decides whether to go deeper.
 * The entry points that start from an exception_ptr or the current exception rethrow it first,
 * since only a catch clause reveals its type.
 */
#include "Launcher/Base/ExceptionExtensions.h"

#include <functional>
#include <string_view>
#include <vector>

#include "Launcher/Base/Errors.h"

namespace Fenwix::Launcher::Base::ExceptionExtensions {
namespace {

// Strips periods and white space so that GetFullMessage can add exactly one period: "Access
// denied.\r\n" becomes "Access denied".
std::wstring TrimMessageEnd(std::wstring_view message) {
    std::size_t end = message.size();
    while (end > 0) {
        const wchar_t c = message[end - 1];
        if (c != L'.' && c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') {
            break;
        }
        --end;
    }
    return std::wstring(message.substr(0, end));
}

// Visits the error and its nested inner errors, outermost first, until the visitor says stop.
void WalkChain(const std::exception& error, const std::function<bool(const ErrorText&)>& visit) {
    if (!visit(DescribeException(error))) {
        return;
    }
    // std::throw_with_nested throws a type derived from both the error and std::nested_exception,
    // so this cross-cast finds the inner error. The pointer is null when nothing was being handled
    // at the throw, and rethrowing null is undefined.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || nested->nested_ptr() == nullptr) {
        return;
    }
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
        // Recursing inside the handler keeps the inner exception alive while its reference is in
        // use.
        WalkChain(inner, visit);
    } catch (...) {
        visit({L"Exception", L"Unknown error"});
    }
}

}  // namespace

std::wstring GetFullMessage(const std::exception& error, int maxDepth) {
    std::wstring result;
    int parts = 0;
    WalkChain(error, [&](const ErrorText& text) {
        // Matters only for a maxDepth of zero or less, where even the first part is refused.
        if (parts >= maxDepth) {
            return false;
        }
        if (parts > 0) {
            result += L' ';
        }
        result += text.typeName + L": " + TrimMessageEnd(text.message) + L".";
        ++parts;
        // Stops before the next inner error is rethrown: with maxDepth 2 the walk ends after the
        // second part.
        return parts < maxDepth;
    });
    return result;
}

std::wstring GetFullMessage(const std::exception_ptr& error, int maxDepth) {
    if (error == nullptr || maxDepth <= 0) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return GetFullMessage(caught, maxDepth);
    } catch (...) {
        return L"Exception: Unknown error.";
    }
}

std::wstring GetMessageText(const std::exception& error) { return DescribeException(error).message; }

std::wstring CurrentMessage() {
    const std::exception_ptr error = std::current_exception();
    if (error == nullptr) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return GetMessageText(caught);
    } catch (...) {
        return L"Unknown error";
    }
}

std::wstring CurrentFullMessage() { return GetFullMessage(std::current_exception(), FullMessageDepth); }

std::wstring ToLogText(const std::exception& error) {
    std::wstring result;
    WalkChain(error, [&](const ErrorText& text) {
        if (!result.empty()) {
            result += L" ---> ";
        }
        result += text.typeName + L": " + text.message;
        return true;
    });
    return result;
}

}  // namespace Fenwix::Launcher::Base::ExceptionExtensions
