#pragma once
// `config …` subcommands for people setting up an agent: write or show the backend settings
// file. The access key is read from standard input, never from the command line (where other
// users could see it), and is never printed.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "link/config.hpp"

namespace corvane::backend {

// args: the words after "config", e.g. {"set", "--url", "http://127.0.0.1:54321", "--key-stdin"}.
//   set [--url URL] [--key-stdin] [--release-url URL] [--file PATH]
//   show [--file PATH]
//   path
// Results go to `out`, errors and warnings about the settings to `err`. `machine_path` replaces
// the machine's settings file (tests). `set` writes the user's file (or `--file`), changing just
// the fields given; it refuses a file it cannot read as settings. The machine's file, given by
// `--file`, stays readable by every user. `in_is_console`: `in` is a Windows console, which the
// agent shares with the prompt that started it, so `--key-stdin` is refused there.
// Returns the process exit code: 0 done, 1 failed, 2 bad usage.
int run_config_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err, const EnvLookup& env = process_env,
                       const std::optional<std::string>& machine_path = std::nullopt,
                       bool in_is_console = false);

// The same with errors on standard error, `in` being this program's standard input.
int run_config_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out);

}  // namespace corvane::backend
