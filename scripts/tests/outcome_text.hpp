#pragma once
// What a test compares of a script's outcome: its text, whichever side it is on.
#include <string>

#include "scripts/script_runner.hpp"

namespace corvane::scripts {

inline std::string text_of(const ScriptOutcome& outcome) {
    return outcome.ok() ? outcome.value() : outcome.error();
}

}  // namespace corvane::scripts
