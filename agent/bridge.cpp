#include "agent/bridge.hpp"

#include <exception>

namespace corvane::agent {
namespace {

// How a JSON value is named in a type-mismatch description.
std::string describe_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::string invalid_args(const std::string& arg, const std::string& command,
                         const std::string& inner) {
    return "invalid args `" + arg + "` for command `" + command + "`: " + inner;
}

}  // namespace

platform::Result<std::vector<std::string>, std::string> decode_text_args(
    const std::string& command, const std::vector<std::string>& arg_names, const Json& args) {
    std::vector<std::string> values;
    values.reserve(arg_names.size());
    for (const auto& name : arg_names) {
        if (!args.is_object()) {
            return invalid_args(
                name, command,
                "invalid type: " + describe_value(args) + ", expected a map of arguments");
        }
        const auto it = args.find(name);
        if (it == args.end()) {
            return invalid_args(name, command,
                                "command " + command + " missing required key " + name);
        }
        if (!it->is_string()) {
            return invalid_args(name, command,
                                "invalid type: " + describe_value(*it) + ", expected a string");
        }
        values.push_back(it->get<std::string>());
    }
    return values;
}

void CommandBridge::register_command(std::string name, RunMode mode,
                                     std::vector<std::string> arg_names, CommandProc proc) {
    commands_[std::move(name)] = Command{mode, std::move(arg_names), std::move(proc)};
}

void CommandBridge::dispatch_command(const std::string& name, const Json& args, ReplyFn reply) {
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        reply(CommandReply::error("command " + name + " not found"));
        return;
    }
    const Command& command = it->second;
    Executor& executor = command.mode == RunMode::Quick ? quick_ : tasks_;
    executor.post([&command, name, args, reply = std::move(reply)] {
        auto decoded = decode_text_args(name, command.arg_names, args);
        if (!decoded) {
            reply(CommandReply::error(std::move(decoded).error()));
            return;
        }
        CommandReply result;
        try {
            result = command.proc(decoded.value());
        } catch (const std::exception& e) {
            result = CommandReply::error(std::string("command ") + name + " failed: " + e.what());
        } catch (...) {
            result = CommandReply::error(std::string("command ") + name + " failed");
        }
        reply(std::move(result));
    });
}

}  // namespace corvane::agent
