#include "Launcher/Configuration/OperationModeDetector.h"

#include <algorithm>

#include "Launcher/Base/Names.h"
#include "Launcher/Base/Text.h"
#include "Launcher/Win32/Environment.h"

namespace Fenwix::Launcher::Configuration::OperationModeDetector {
namespace {

bool HasArgument(const std::vector<std::wstring>& arguments, std::wstring_view literal) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::wstring& argument) { return Base::Text::EqualsIgnoreCase(argument, literal); });
}

}  // namespace

Models::OperationMode DetermineOperationMode(std::wstring_view executablePath,
                                             const std::vector<std::wstring>& arguments) {
    if (Base::Text::EqualsIgnoreCase(Win32::GetFileNameWithoutExtension(executablePath),
                                     Base::Names::UninstallExecutableName)) {
        return Models::OperationMode::Uninstall;
    }
    if (HasArgument(arguments, Base::Names::UpdateArgument)) {
        return Models::OperationMode::Update;
    }
    if (HasArgument(arguments, Base::Names::VirtualizedUninstallArgument)) {
        return Models::OperationMode::VirtualizedUninstall;
    }
    return Models::OperationMode::Normal;
}

Models::OperationMode GetCurrentOperationMode() {
    return DetermineOperationMode(Win32::GetExecutablePath(), Win32::GetCommandLineArguments());
}

}  // namespace Fenwix::Launcher::Configuration::OperationModeDetector
