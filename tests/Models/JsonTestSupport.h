#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "Launcher/Base/Errors.h"
#include "Launcher/Models/PackageJsonContext.h"

namespace Fenwix::Launcher::Tests {

inline const Models::PackageJsonContext& Contract() { return Models::PackageJsonContext::Default(); }

// The message of the JSON read error that read() raises; a test failure when it raises none or
// anything else.
template <class Read>
std::wstring ReadErrorOf(Read&& read) {
    try {
        read();
    } catch (const Base::JsonReadError& error) {
        return error.Message();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "Expected a JSON read error, got: " << error.what();
        return {};
    }
    ADD_FAILURE() << "Expected a JSON read error, the document was accepted";
    return {};
}

}  // namespace Fenwix::Launcher::Tests
