#include <iostream>
#include <string>
#include <vector>

#include "server/cli.hpp"

int main(int argc, char** argv) {
    using namespace corvane::server;
    std::vector<std::string> args(argv + 1, argv + argc);
    CliContext context{std::cout, std::cerr, process_env(), system_clock()};
    return run_cli(args, context);
}
