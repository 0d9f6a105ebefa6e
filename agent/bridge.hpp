#pragma once
// The command bridge: the only way the UI reaches the machine. A registry of named commands,
// each with its argument names, decoded in order, and where it runs.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/executors.hpp"
#include "platform/result.hpp"

namespace corvane::agent {

using Json = nlohmann::ordered_json;

// Exactly one per invocation: a success value, or an error value (always a JSON string here).
struct CommandReply {
    bool ok = true;
    Json value;
    static CommandReply success(Json v) { return {true, std::move(v)}; }
    static CommandReply error(std::string text) { return {false, Json(std::move(text))}; }
};

using ReplyFn = std::function<void(CommandReply)>;

enum class RunMode {
    Quick,  // one at a time, in arrival order, on the serial worker
    Task,   // on the task pool, concurrently with anything else
};

// Serves a command from its decoded text arguments, in registration order.
using CommandProc = std::function<CommandReply(const std::vector<std::string>& args)>;

// Decodes `arg_names` from `args` as JSON strings, in order, stopping at the first failure.
// On failure, the bridge's invalid-argument text.
platform::Result<std::vector<std::string>, std::string> decode_text_args(
    const std::string& command, const std::vector<std::string>& arg_names, const Json& args);

class CommandBridge {
  public:
    CommandBridge(Executor& quick, Executor& tasks) : quick_(quick), tasks_(tasks) {}

    void register_command(std::string name, RunMode mode, std::vector<std::string> arg_names,
                          CommandProc proc);

    // Replies exactly once: at once for an unknown name, otherwise from the command's executor.
    // A command that throws is answered with an error text instead of taking the agent down.
    void dispatch_command(const std::string& name, const Json& args, ReplyFn reply);

  private:
    struct Command {
        RunMode mode;
        std::vector<std::string> arg_names;
        CommandProc proc;
    };
    Executor& quick_;
    Executor& tasks_;
    std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace corvane::agent
