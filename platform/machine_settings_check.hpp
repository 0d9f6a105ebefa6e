#pragma once
// Reads who owns and who may change the machine settings file and its folder, and applies the
// shared trust rule (machine_settings_trust.h) to them.
#include <string>

namespace corvane::platform {

// Why the machine settings file at `path` must not be followed, or "" when it may be (or when
// it is not there: nothing is read then). Both the file and the folder holding it are checked,
// each itself, never what a link leads to.
std::string machine_settings_problem(const std::string& path);

}  // namespace corvane::platform
