#include "Launcher/Telemetry/TelemetryReporter.h"

namespace Fenwix::Launcher::Telemetry::TelemetryReporter {

// Reports are sent once the service client is part of the build.
void ReportFirstStartup() {}
void ReportUnhandledException(const std::exception_ptr&) {}

}  // namespace Fenwix::Launcher::Telemetry::TelemetryReporter
