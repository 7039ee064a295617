#include "Launcher/Reports/OperationIssues.h"

#include <algorithm>

namespace Fenwix::Launcher::Reports {
namespace {

constexpr std::size_t QuotedMessages = 3;

}  // namespace

std::wstring FormatTimestamp(const Win32::LocalTime& time) {
    const SYSTEMTIME& clock = time.time;
    return Win32::FormatDate(clock) + L" " + Win32::TwoDigits(clock.wHour) + L":" + Win32::TwoDigits(clock.wMinute) +
           L":" + Win32::TwoDigits(clock.wSecond) + L"." + Win32::TwoDigits(clock.wMilliseconds / 10) +
           Win32::FormatOffset(time.offsetMinutes);
}

std::wstring CurrentTimestamp() { return FormatTimestamp(Win32::GetLocalNow()); }

void OperationIssues::Add(std::wstring_view type, std::wstring_view message) {
    items_.push_back({std::wstring(type), std::wstring(message), CurrentTimestamp()});
}

std::optional<std::wstring> OperationIssues::GetSummary() const {
    if (items_.empty()) {
        return std::nullopt;
    }
    std::wstring summary;
    const std::size_t quoted = std::min(items_.size(), QuotedMessages);
    for (std::size_t index = 0; index < quoted; ++index) {
        if (index > 0) {
            summary += L", ";
        }
        summary += items_[index].Message.value_or(L"");
    }
    if (items_.size() > QuotedMessages) {
        summary += L" (+" + std::to_wstring(items_.size() - QuotedMessages) + L" more)";
    }
    return summary;
}

}  // namespace Fenwix::Launcher::Reports
