/*
 * Guarantees console_ is non-null before notices_, declared after it, binds to it.
 */
#include "platform/qt/qt_app_services.h"

#include "platform/qt/stderr_console.h"

namespace vistrel {

QtAppServices::QtAppServices(std::unique_ptr<Console> console)
    : console_(console ? std::move(console) : std::make_unique<StderrConsole>()) {}

}  // namespace vistrel
