#include "server/cli.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/json_bounded.hpp"
#include "platform/random.hpp"
#include "server/api_error.hpp"
#include "server/catalogue.hpp"
#include "server/command_cli.hpp"
#include "server/command_keys.hpp"
#include "server/http_server.hpp"
#include "server/jwt.hpp"
#include "server/sqlite_db.hpp"
#include "server/store.hpp"
#include "server/version.hpp"

namespace corvane::server {
namespace {

constexpr int kDefaultPort = 54321;
constexpr std::int64_t kDefaultKeyDays = 3650;

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Positional words and --name value options of one command.
struct Parsed {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;

    std::optional<std::string> get(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
    std::string require(const std::string& name) const {
        auto value = get(name);
        if (!value) throw UsageError("missing --" + name);
        return *value;
    }
};

Parsed parse_args(const std::vector<std::string>& args, std::size_t from,
                  const std::set<std::string>& valued, const std::set<std::string>& flags) {
    Parsed parsed;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            std::string name = arg.substr(2);
            std::optional<std::string> inline_value;
            if (auto eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            if (flags.count(name) != 0 && !inline_value) {
                parsed.flags.insert(name);
                continue;
            }
            if (valued.count(name) == 0) throw UsageError("unknown option --" + name);
            if (parsed.options.count(name) != 0) throw UsageError("--" + name + " given twice");
            if (inline_value) {
                parsed.options[name] = *inline_value;
            } else {
                if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value");
                parsed.options[name] = args[++i];
            }
        } else {
            parsed.words.push_back(arg);
        }
    }
    return parsed;
}

void expect_words(const Parsed& parsed, std::size_t count, const std::string& what) {
    if (parsed.words.size() != count) throw UsageError(what);
}

long parse_number(const std::string& text, const std::string& name, long min, long max) {
    long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
        throw UsageError("--" + name + " must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
    }
    return value;
}

std::string db_path_of(const Parsed& parsed, const CliContext& context) {
    if (auto db = parsed.get("db")) return *db;
    if (auto url = context.env("TESSALY_DATABASE_URL")) return *url;
    return default_db_path(context.env);
}

// Allowed: may create the database; No: changes an existing one; ReadOnly: only reads it.
enum class Create { Allowed, No, ReadOnly };

// Opens the backend database. Commands that only read (or change existing rows) never create
// one: a mistyped --db is an error, not a new empty database. Listing opens it read-only.
std::unique_ptr<Store> open_backend_store(const std::string& path, const CliContext& context,
                                          Create create = Create::No, std::size_t pool_size = 2,
                                          bool poll_cache = true) {
    if (is_postgresql_url(path)) {
        StoreOptions options;
        options.create = create == Create::Allowed;
        options.pool_size = pool_size;
        options.poll_cache = poll_cache;
        try {
            return open_store(path, context.clock, options);
        } catch (const ApiError&) {
            throw;
        } catch (const std::exception& error) {
            throw std::runtime_error(redact_url(path) +
                                     " is not a usable backend database: " + error.what());
        }
    }
    if (create != Create::Allowed && path != ":memory:" && !std::filesystem::exists(path)) {
        throw std::runtime_error("no database at " + path +
                                 " (serve or keygen creates one; check --db)");
    }
    if (create == Create::Allowed) ensure_db_folder(path);
    try {
        StoreOptions options;
        options.read_only = create == Create::ReadOnly;
        return open_store(path, context.clock, options);
    } catch (const ReadOnlyDatabase& error) {
        throw std::runtime_error("cannot change " + path + ": " + error.what());
    } catch (const SqliteError& error) {
        throw std::runtime_error(path + " is not a usable backend database: " + error.what());
    } catch (const ApiError&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + " is not a usable backend database: " + error.what());
    }
}

// The key secret: TESSALY_JWT_SECRET, else --jwt-secret-file, else (SQLite) the file beside
// the database. Instances sharing a PostgreSQL database must share it, so one is required.
std::string secret_of(const Parsed& parsed, const std::string& path, const CliContext& context) {
    if (auto file = parsed.get("jwt-secret-file")) return shared_secret(*file, context.env);
    if (is_postgresql_url(path) && !context.env("TESSALY_JWT_SECRET")) {
        throw UsageError(
            "a PostgreSQL database needs TESSALY_JWT_SECRET or --jwt-secret-file FILE "
            "(the same secret on every instance)");
    }
    return resolve_secret(path, context.env);
}

void print_rows(const Json& rows, std::ostream& out) {
    for (const auto& row : rows) {
        out << row.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace) << '\n';
    }
}

Json list_table(Store& store, std::string_view name, const QueryParams& params) {
    const Table& t = table(name);
    return store.select(t, parse_read_query(t, params));
}

QueryParams device_filter(const Parsed& parsed, const std::string& column) {
    QueryParams params;
    if (auto device = parsed.get("device")) params.emplace_back(column, "eq." + *device);
    return params;
}

bool valid_slug(const std::string& slug) {
    if (slug.empty() || slug.size() > 64) return false;
    for (char c : slug) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) throw std::runtime_error("cannot read " + path);
    if (!std::filesystem::is_regular_file(status)) {
        throw std::runtime_error(path + " is not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return text.str();
}

// Blocks SIGINT and SIGTERM in this thread (and so in every thread it starts); they are
// then taken with sigwait, outside any signal handler.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

int serve(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 0, "serve takes no positional argument");
    const std::string host = parsed.get("host").value_or("127.0.0.1");
    const int port = static_cast<int>(
        parse_number(parsed.get("port").value_or(std::to_string(kDefaultPort)), "port", 0, 65535));
    ServerOptions options;
    options.log_requests = parsed.flags.count("log-requests") != 0;
    if (auto threads = parsed.get("threads")) {
        options.workers = static_cast<std::size_t>(parse_number(*threads, "threads", 1, 1024));
    }
    const std::string path = db_path_of(parsed, context);
    const std::size_t pool =
        static_cast<std::size_t>(parse_number(parsed.get("pool").value_or("8"), "pool", 1, 256));
    auto store = open_backend_store(path, context, Create::Allowed, pool,
                                    parsed.flags.count("no-poll-cache") == 0);
    const std::string secret = secret_of(parsed, path, context);

    // Each open connection takes a descriptor: use all the system lets this process have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Request bodies (up to the cap) are allocated apart and given back to the system when
    // freed, instead of the threshold growing with them and a flood's memory staying taken.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    BackendServer server(*store, secret, context.clock, options);
    const int bound = server.bind(host, port);

    const sigset_t signals = stop_signals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    std::atomic<bool> stopping{false};
    std::thread runner([&server, &stopping] {
        server.run();
        // Wakes the waiting thread when the server ends by itself.
        if (!stopping.load()) ::kill(::getpid(), SIGUSR1);
    });
    context.out << "[Backend] Listening on http://" << host << ":" << bound << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    stopping.store(true);
    server.stop();
    runner.join();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    context.out << "[Backend] Stopped" << std::endl;
    return 0;
}

int keygen(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 0, "keygen takes no positional argument");
    const long days = parse_number(parsed.get("days").value_or(std::to_string(kDefaultKeyDays)),
                                   "days", 1, 36500);
    const std::string path = db_path_of(parsed, context);
    // The key is only printed for a database that a server can open.
    open_backend_store(path, context, Create::Allowed).reset();
    const std::string secret = secret_of(parsed, path, context);
    context.out << make_anon_key(secret, unix_seconds(context.clock()), days * 86400) << '\n';
    return 0;
}

int scripts_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty()) throw UsageError("scripts needs add, list or disable");
    const std::string& action = parsed.words[0];
    const std::string path = db_path_of(parsed, context);
    if (action == "list") {
        expect_words(parsed, 1, "scripts list takes no other argument");
        print_rows(list_table(*open_backend_store(path, context, Create::ReadOnly), "scripts", {}),
                   context.out);
        return 0;
    }
    if (action == "disable") {
        expect_words(parsed, 2, "usage: scripts disable SLUG");
        if (!open_backend_store(path, context)->disable_script(parsed.words[1])) {
            context.err << "error: no script with slug " << parsed.words[1] << '\n';
            return 1;
        }
        context.out << "Disabled " << parsed.words[1] << '\n';
        return 0;
    }
    if (action != "add") throw UsageError("unknown scripts action " + action);
    expect_words(parsed, 1, "scripts add takes options only");
    const std::string slug = parsed.require("slug");
    if (!valid_slug(slug)) {
        throw UsageError("--slug must be 1 to 64 characters of a-z, 0-9, '_' or '-'");
    }
    const std::string category = parsed.require("category");
    if (!is_known_category(category)) {
        throw UsageError("--category must be maintenance, network, printer, security or custom");
    }
    const std::string language = parsed.require("language");
    if (!is_known_language(language)) {
        throw UsageError("--language must be powershell, batch or python");
    }
    const auto code = parsed.get("code");
    const auto file = parsed.get("file");
    if (code.has_value() == file.has_value()) {
        throw UsageError("give exactly one of --code and --file");
    }
    Json row;
    row["slug"] = slug;
    row["name"] = parsed.require("name");
    row["description"] = parsed.get("description").value_or("");
    row["category"] = category;
    row["code"] = code ? *code : read_file(*file);
    row["language"] = language;
    auto store = open_backend_store(path, context, Create::Allowed);
    const Table& scripts = table("scripts");
    std::vector<const Column*> id{scripts.find("id")};
    if (store->script_id(slug)) {
        context.err << "error: a script with slug " << slug << " already exists\n";
        return 1;
    }
    const Json inserted = store->insert(scripts, row, Writer::Admin, &id);
    context.out << inserted[0]["id"].get<std::string>() << '\n';
    return 0;
}

// commands keygen: a signing key pair; nothing goes to the database.
int command_keygen(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 1, "commands keygen takes options only");
    auto line = make_command_key(parsed.require("out"));
    if (!line) {
        context.err << "error: " << line.error() << '\n';
        return 1;
    }
    context.out << line.value() << '\n';
    return 0;
}

// commands result ID: the result row an agent reported.
int command_result_command(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 2, "usage: commands result ID");
    auto store = open_backend_store(db_path_of(parsed, context), context, Create::ReadOnly);
    auto result = command_result(*store, parsed.words[1]);
    if (!result) {
        context.err << "error: no result for command " << parsed.words[1] << '\n';
        return 1;
    }
    print_rows(Json::array({*result}), context.out);
    return 0;
}

int commands_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty()) throw UsageError("commands needs queue, list, result or keygen");
    const std::string& action = parsed.words[0];
    if (action == "keygen") return command_keygen(parsed, context);
    if (action == "result") return command_result_command(parsed, context);
    const std::string path = db_path_of(parsed, context);
    if (action == "list") {
        expect_words(parsed, 1, "commands list takes options only");
        auto store = open_backend_store(path, context, Create::ReadOnly);
        print_rows(with_exit_codes(*store, list_table(*store, "agent_commands",
                                                      device_filter(parsed, "device_id"))),
                   context.out);
        return 0;
    }
    if (action != "queue") throw UsageError("unknown commands action " + action);
    expect_words(parsed, 1, "commands queue takes options only");
    Json row;
    row["device_id"] = parsed.require("device");
    row["command_type"] = parsed.require("type");
    std::optional<Json> params;
    if (auto text = parsed.get("params")) {
        auto value = platform::parse_json_bounded<Json>(*text);
        if (!value.ok()) throw UsageError("--params must be valid JSON (at most 64 levels deep)");
        params = std::move(value.value);
    }
    auto store = open_backend_store(path, context, Create::Allowed);
    if (auto slug = parsed.get("script")) {
        auto id = store->script_id(*slug);
        if (!id) {
            context.err << "error: no script with slug " << *slug << '\n';
            return 1;
        }
        row["script_id"] = *id;
    }
    if (params) row["parameters"] = *params;
    if (auto key = parsed.get("sign-key")) {
        // The id is chosen here, since the signature covers it.
        if (params) throw UsageError("--params cannot be given with --sign-key");
        if (row["command_type"] != "run_script") {
            throw UsageError("only run_script commands are signed");
        }
        const auto slug = parsed.get("script");
        if (!slug) throw UsageError("a signed command needs --script");
        const auto lifetime = parse_expiry(parsed.get("expires").value_or("1h"));
        if (!lifetime) throw UsageError("--expires must be 1s to 24h, such as 30m, 2h or 1d");
        const Table& scripts = table("scripts");
        const Json script =
            store->select(scripts, parse_read_query(scripts, {{"slug", "eq." + *slug}}))[0];
        row["id"] = platform::random_uuid_v4();
        auto signed_params = signed_script_parameters(row["id"].get<std::string>(), script, *key,
                                                      parsed.get("target").value_or("*"),
                                                      unix_seconds(context.clock()) + *lifetime);
        if (!signed_params) {
            context.err << "error: " << signed_params.error() << '\n';
            return 1;
        }
        row["parameters"] = signed_params.value();
    } else if (parsed.get("target") || parsed.get("expires")) {
        throw UsageError("--target and --expires go with --sign-key");
    }
    const Table& commands = table("agent_commands");
    std::vector<const Column*> id{commands.find("id")};
    const Json inserted = store->insert(commands, row, Writer::Admin, &id);
    context.out << inserted[0]["id"].get<std::string>() << '\n';
    return 0;
}

int releases_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty()) throw UsageError("releases needs publish or list");
    const std::string path = db_path_of(parsed, context);
    if (parsed.words[0] == "list") {
        expect_words(parsed, 1, "releases list takes no other argument");
        print_rows(list_table(*open_backend_store(path, context, Create::ReadOnly), "releases", {}),
                   context.out);
        return 0;
    }
    if (parsed.words[0] != "publish")
        throw UsageError("unknown releases action " + parsed.words[0]);
    expect_words(parsed, 2, "usage: releases publish VERSION --notes TEXT");
    const std::string version = parsed.words[1];
    if (!parse_version(version)) {
        throw UsageError("VERSION must be dot-separated numbers such as 2.1.0");
    }
    Json row;
    row["version"] = version;
    row["notes"] = parsed.require("notes");
    auto store = open_backend_store(path, context, Create::Allowed);
    // "3.0" and "3.0.0" are one version: publishing it twice in either spelling is refused.
    for (const auto& release : list_table(*store, "releases", {})) {
        const std::string existing = release["version"].get<std::string>();
        const auto existing_version = parse_version(existing);
        if (existing_version && compare_versions(*existing_version, *parse_version(version)) == 0) {
            context.err << "error: release " << version << " is already published"
                        << (existing == version ? "" : " (as " + existing + ")") << '\n';
            return 1;
        }
    }
    store->insert(table("releases"), row, Writer::Admin, nullptr);
    context.out << "Published " << version << '\n';
    return 0;
}

int simple_listing(const std::string& command, const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 0, command + " takes options only");
    auto store = open_backend_store(db_path_of(parsed, context), context, Create::ReadOnly);
    if (command == "devices") {
        print_rows(list_table(*store, "devices", {}), context.out);
    } else if (command == "heartbeats") {
        print_rows(list_table(*store, "heartbeats", device_filter(parsed, "device_token")),
                   context.out);
    } else if (command == "security-logs") {
        print_rows(list_table(*store, "security_logs", device_filter(parsed, "device_token")),
                   context.out);
    } else {
        print_rows(list_table(*store, "support_requests", {}), context.out);
    }
    return 0;
}

int dispatch(const std::vector<std::string>& args, CliContext& context) {
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        context.out << usage_text();
        return 0;
    }
    if (command == "serve") {
        return serve(
            parse_args(args, 1, {"db", "port", "host", "threads", "pool", "jwt-secret-file"},
                       {"log-requests", "no-poll-cache"}),
            context);
    }
    if (command == "keygen")
        return keygen(parse_args(args, 1, {"db", "days", "jwt-secret-file"}, {}), context);
    if (command == "scripts") {
        return scripts_command(
            parse_args(
                args, 1,
                {"db", "slug", "name", "category", "language", "code", "file", "description"}, {}),
            context);
    }
    if (command == "commands") {
        return commands_command(parse_args(args, 1,
                                           {"db", "device", "type", "script", "params", "out",
                                            "sign-key", "target", "expires"},
                                           {}),
                                context);
    }
    if (command == "releases") {
        return releases_command(parse_args(args, 1, {"db", "notes"}, {}), context);
    }
    if (command == "devices" || command == "support-requests") {
        return simple_listing(command, parse_args(args, 1, {"db"}, {}), context);
    }
    if (command == "heartbeats" || command == "security-logs") {
        return simple_listing(command, parse_args(args, 1, {"db", "device"}, {}), context);
    }
    throw UsageError("unknown command " + command);
}

}  // namespace

std::string usage_text() {
    return "Usage: tessaly-backend COMMAND [OPTIONS]\n"
           "\n"
           "Every command takes --db PATH (default $XDG_DATA_HOME/corvane-tessaly/backend.db)\n"
           "or --db postgresql://user@host:port/db (also from TESSALY_DATABASE_URL).\n"
           "serve, keygen, scripts add, commands queue and releases publish create the\n"
           "database when it does not exist; the other commands need an existing one.\n"
           "The key secret comes from TESSALY_JWT_SECRET, else from --jwt-secret-file FILE,\n"
           "else (SQLite only) from the file <db>.jwt-secret.\n"
           "\n"
           "  serve [--port N] [--host 127.0.0.1] [--threads N] [--pool N] [--log-requests]\n"
           "        [--jwt-secret-file FILE] [--no-poll-cache]\n"
           "  keygen [--days N] [--jwt-secret-file FILE]  print an access key (role anon)\n"
           "  scripts add --slug S --name N --category C --language L\n"
           "              (--code TEXT | --file PATH) [--description D]\n"
           "  scripts list\n"
           "  scripts disable SLUG\n"
           "  commands queue --device TOKEN --type T [--script SLUG] [--params JSON]\n"
           "  commands queue --device TOKEN --type run_script --script SLUG --sign-key FILE\n"
           "                 [--target HOST] [--expires 1h]  signed: runs on agents pinning the "
           "key\n"
           "  commands list [--device TOKEN]  with each command's status and exit code\n"
           "  commands result ID  the result an agent reported (exit code, output, times)\n"
           "  commands keygen --out FILE  a signing key pair: FILE (private) and FILE.pub\n"
           "  devices\n"
           "  heartbeats [--device TOKEN]\n"
           "  security-logs [--device TOKEN]\n"
           "  support-requests\n"
           "  releases publish VERSION --notes TEXT\n"
           "  releases list\n";
}

int run_cli(const std::vector<std::string>& args, CliContext& context) {
    try {
        return dispatch(args, context);
    } catch (const UsageError& error) {
        context.err << "error: " << error.what() << "\n\n" << usage_text();
        return 2;
    } catch (const ApiError& error) {
        context.err << "error: " << error.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        context.err << "error: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace corvane::server
