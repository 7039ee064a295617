#pragma once

#include <exception>

namespace Fenwix::Launcher::Telemetry::TelemetryReporter {

// Reports never fail their caller.
void ReportFirstStartup();
void ReportUnhandledException(const std::exception_ptr& error);

}  // namespace Fenwix::Launcher::Telemetry::TelemetryReporter
