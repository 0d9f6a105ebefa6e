#pragma once
// The tessaly-backend command line: serve, keygen and the admin commands.

#include <iosfwd>
#include <string>
#include <vector>

#include "server/clock.hpp"
#include "server/secret.hpp"

namespace corvane::server {

struct CliContext {
    std::ostream& out;
    std::ostream& err;
    EnvLookup env;
    Clock clock;
};

// The tessaly-backend command line (arguments without the program name). Returns the exit
// code: 0 done, 1 failed, 2 usage error.
int run_cli(const std::vector<std::string>& args, CliContext& context);

std::string usage_text();

}  // namespace corvane::server
