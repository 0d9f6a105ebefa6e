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
#include "server/alerts.hpp"
#include "server/api_error.hpp"
#include "server/catalogue.hpp"
#include "server/cli_table.hpp"
#include "server/command_cli.hpp"
#include "server/command_keys.hpp"
#include "server/device_state.hpp"
#include "server/heartbeat.hpp"
#include "server/http_server.hpp"
#include "server/jwt.hpp"
#include "server/key_revocations.hpp"
#include "server/sqlite_db.hpp"
#include "server/store.hpp"
#include "server/store_ops.hpp"
#include "server/upkeep.hpp"
#include "server/version.hpp"
#include "server/webhook.hpp"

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

// A setting: the option when given, else the environment variable, else nothing.
std::optional<std::string> setting(const Parsed& parsed, const std::string& option,
                                   const CliContext& context, const char* variable) {
    if (auto value = parsed.get(option)) return value;
    return context.env(variable);
}

OfflinePolicy offline_policy(const Parsed& parsed, const CliContext& context) {
    OfflinePolicy policy;
    if (auto text = setting(parsed, "offline-margin", context, "TESSALY_OFFLINE_MARGIN")) {
        const auto margin = parse_offline_margin(*text);
        if (!margin) {
            throw UsageError(
                "--offline-margin (TESSALY_OFFLINE_MARGIN) must be a number of seconds from 0 "
                "to 86400");
        }
        policy.margin = *margin;
    }
    return policy;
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
        throw std::runtime_error("no database at " + redact_url(path) +
                                 " (serve or keygen creates one; check --db)");
    }
    if (create == Create::Allowed) ensure_db_folder(path);
    try {
        StoreOptions options;
        options.read_only = create == Create::ReadOnly;
        return open_store(path, context.clock, options);
    } catch (const ReadOnlyDatabase& error) {
        throw std::runtime_error("cannot change " + redact_url(path) + ": " + error.what());
    } catch (const SqliteError& error) {
        throw std::runtime_error(redact_url(path) +
                                 " is not a usable backend database: " + error.what());
    } catch (const ApiError&) {
        throw;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(redact_url(path) +
                                 " is not a usable backend database: " + error.what());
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

    // Key revocations, retention, offline reports and the optional webhook.
    KeyRevocations revocations(*store, context.clock);
    server.set_revocations(&revocations);
    UpkeepOptions upkeep_options;
    upkeep_options.offline = offline_policy(parsed, context);
    if (auto days = setting(parsed, "retention-days", context, "TESSALY_RETENTION_DAYS")) {
        upkeep_options.retention =
            std::chrono::hours(24 * parse_number(*days, "retention-days", 0, 36500));
    }
    std::unique_ptr<WebhookNotifier> webhook;
    if (auto url = setting(parsed, "webhook-url", context, "TESSALY_WEBHOOK_URL");
        url && !url->empty()) {
        if (url->rfind("http://", 0) != 0 && url->rfind("https://", 0) != 0) {
            throw UsageError(
                "--webhook-url (TESSALY_WEBHOOK_URL) must start with http:// or https://");
        }
        std::ostream& err = context.err;
        webhook = std::make_unique<WebhookNotifier>(
            *url, curl_webhook_sender(), RetryPolicy{},
            [&err](const std::string& line) { err << line << std::endl; });
        WebhookNotifier* notifier = webhook.get();
        server.set_alerts([notifier](const Json& alert) { notifier->notify(alert); });
    }
    UpkeepPasses passes(*store, upkeep_options, [&webhook](const Json& alert) {
        if (webhook) webhook->notify(alert);
    });
    Upkeep upkeep(passes, context.clock, std::chrono::minutes(1));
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

bool valid_customer(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

int keygen(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 0, "keygen takes no positional argument");
    // --days, else the default lifetime setting, else ten years.
    std::string days_text = std::to_string(kDefaultKeyDays);
    std::string days_name = "days";
    if (auto days = parsed.get("days")) {
        days_text = *days;
    } else if (auto setting_days = context.env("TESSALY_KEY_DAYS")) {
        days_text = *setting_days;
        days_name = "days (TESSALY_KEY_DAYS)";
    }
    const long days = parse_number(days_text, days_name, 1, 36500);
    const std::string customer = parsed.get("customer").value_or("");
    if (parsed.get("customer") && !valid_customer(customer)) {
        throw UsageError("--customer must be 1 to 200 characters without control characters");
    }
    const std::string path = db_path_of(parsed, context);
    // The key is only printed for a database that a server can open.
    open_backend_store(path, context, Create::Allowed).reset();
    const std::string secret = secret_of(parsed, path, context);
    const std::string key_id = random_hex(8);
    const TimePoint now = context.clock();
    context.out << make_anon_key(secret, unix_seconds(now), days * 86400, customer, key_id) << '\n';
    // Only the key goes to standard output (scripts pipe it); its id is for `keys revoke`.
    context.err << "Key id " << key_id << (customer.empty() ? "" : ", customer " + customer)
                << ", expires " << iso_utc(now + std::chrono::hours(24 * days)).substr(0, 10)
                << '\n';
    return 0;
}

int keys_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty() || parsed.words[0] != "revoke") {
        throw UsageError("usage: keys revoke KEY-ID");
    }
    expect_words(parsed, 2, "usage: keys revoke KEY-ID");
    const std::string& key_id = parsed.words[1];
    if (key_id.empty() || key_id.size() > 64 ||
        key_id.find_first_not_of("0123456789abcdefABCDEF-_") != std::string::npos) {
        throw UsageError("KEY-ID is the id keygen printed (letters a-f and digits)");
    }
    auto store = open_backend_store(db_path_of(parsed, context), context);
    revoke_key(*store, key_id, iso_utc(context.clock()));
    context.out << "Revoked key " << key_id << '\n';
    return 0;
}

// One listing of the admin CLI: its table, the columns its filters use and those its readable
// form shows (--json prints every column, one object per line).
struct Listing {
    std::string_view table;
    std::string_view time_column;
    std::string_view status_column;  // --status filters it ("" none)
    std::string_view device_column;  // --device filters it ("" none)
    std::vector<std::string> shown;
};

// Support requests are "nouvelle" until a technician takes them; rows from before the French
// statuses say "pending".
constexpr std::string_view kSupportStatuses[] = {"nouvelle", "en-cours", "résolue"};

bool is_support_status(const std::string& status) {
    for (auto known : kSupportStatuses) {
        if (status == known) return true;
    }
    return false;
}

int run_listing(const Listing& listing, const Parsed& parsed, CliContext& context) {
    const Table& t = table(listing.table);
    QueryParams params;
    if (auto device = parsed.get("device"); device && !listing.device_column.empty()) {
        params.emplace_back(std::string(listing.device_column), "eq." + *device);
    }
    if (auto customer = parsed.get("customer")) params.emplace_back("customer", "eq." + *customer);
    if (auto since = parsed.get("since")) {
        const auto start = parse_since(*since, context.clock());
        if (!start) {
            throw UsageError(
                "--since takes a date (2026-12-01), a UTC time "
                "(2026-12-01T08:00:00Z) or an age (30m, 12h, 7d)");
        }
        params.emplace_back(std::string(listing.time_column), "gte." + iso_utc(*start));
    }
    const bool devices = listing.table == "devices";
    std::optional<std::string> state;  // devices: a computed state, filtered here
    if (auto status = parsed.get("status")) {
        if (listing.status_column.empty()) {
            throw UsageError(std::string(listing.table) + " have no status to filter");
        }
        if (devices) {
            if (*status != "online" && *status != "offline") {
                throw UsageError("--status must be online or offline");
            }
            state = *status;
        } else if (listing.table == "support_requests") {
            if (!is_support_status(*status)) {
                throw UsageError("--status must be nouvelle, en-cours or résolue");
            }
            params.emplace_back("status",
                                *status == "nouvelle" ? "in.(nouvelle,pending)" : "eq." + *status);
        } else if (listing.table == "scripts") {
            if (*status != "active" && *status != "disabled") {
                throw UsageError("--status must be active or disabled");
            }
            params.emplace_back("is_active", *status == "active" ? "is.true" : "is.false");
        } else if (listing.table == "security_logs") {
            if (*status != "info" && *status != "warning" && *status != "critical") {
                throw UsageError("--status (the severity) must be info, warning or critical");
            }
            params.emplace_back("severity", "eq." + *status);
        } else {
            params.emplace_back(std::string(listing.status_column), "eq." + *status);
        }
    }
    if (auto os = parsed.get("os"); os && listing.table == "scripts") {
        if (!is_known_os(*os) || os->empty()) throw UsageError("--os must be windows or linux");
        // A script for any system runs on both.
        params.emplace_back("or", "(os.is.null,os.eq." + *os + ")");
    }
    std::optional<long> limit;
    if (auto text = parsed.get("limit")) limit = parse_number(*text, "limit", 1, 1000000);
    // The newest rows when limited, shown oldest first as without a limit.
    if (limit) params.emplace_back("order", std::string(listing.time_column) + ".desc");
    if (limit && !state) params.emplace_back("limit", std::to_string(*limit));

    auto store = open_backend_store(db_path_of(parsed, context), context, Create::ReadOnly);
    Json rows = store->select(t, parse_read_query(t, params));
    if (listing.table == "agent_commands") rows = with_exit_codes(*store, std::move(rows));
    if (devices) {
        const OfflinePolicy policy = offline_policy(parsed, context);
        const TimePoint now = context.clock();
        Json kept = Json::array();
        for (auto& row : rows) {
            const std::string seen = row.value("last_seen", "");
            row["state"] = state_name(device_state(seen, now, policy));
            if (state && row["state"] != *state) continue;
            kept.push_back(std::move(row));
            if (limit && kept.size() >= static_cast<std::size_t>(*limit)) break;
        }
        rows = std::move(kept);
    }
    if (limit) {
        Json oldest_first = Json::array();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) oldest_first.push_back(*it);
        rows = std::move(oldest_first);
    }
    if (parsed.flags.count("json") != 0) {
        print_rows(rows, context.out);
        return 0;
    }
    if (listing.table == "support_requests") {
        for (auto& row : rows) {
            if (row["status"] == "pending") row["status"] = "nouvelle";
        }
    }
    context.out << format_table(rows, listing.shown);
    return 0;
}

const Listing& listing_of(std::string_view command) {
    static const std::map<std::string_view, Listing> listings = {
        {"devices",
         {"devices",
          "last_seen",
          "state",
          "token",
          {"token", "hostname", "os_type", "state", "status", "customer", "last_seen",
           "agent_version"}}},
        {"heartbeats",
         {"heartbeats",
          "received_at",
          "status",
          "device_token",
          {"id", "received_at", "device_token", "status", "customer"}}},
        {"security-logs",
         {"security_logs",
          "created_at",
          "severity",
          "device_token",
          {"id", "created_at", "device_token", "severity", "category", "message", "customer"}}},
        {"support-requests",
         {"support_requests",
          "created_at",
          "status",
          "device_token",
          {"id", "created_at", "status", "priority", "type", "hostname", "contact_name",
           "contact_phone", "customer", "description"}}},
        {"commands",
         {"agent_commands",
          "created_at",
          "status",
          "device_id",
          {"id", "created_at", "device_id", "command_type", "status", "exit_code"}}},
        {"scripts",
         {"scripts",
          "created_at",
          "is_active",
          "",
          {"slug", "os", "language", "category", "is_active", "name"}}},
        {"releases", {"releases", "published_at", "", "", {"version", "published_at", "notes"}}},
    };
    return listings.at(command);
}

// The options every listing takes, with those of its own.
std::set<std::string> listing_options(std::set<std::string> own) {
    own.insert({"db", "since", "status", "limit"});
    return own;
}

int support_requests_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty()) return run_listing(listing_of("support-requests"), parsed, context);
    if (parsed.words[0] != "set-status") {
        throw UsageError("unknown support-requests action " + parsed.words[0]);
    }
    expect_words(parsed, 3, "usage: support-requests set-status ID nouvelle|en-cours|résolue");
    const long id = parse_number(parsed.words[1], "ID", 1, 2147483647);
    const std::string& status = parsed.words[2];
    if (!is_support_status(status)) {
        throw UsageError("the status must be nouvelle, en-cours or résolue");
    }
    auto store = open_backend_store(db_path_of(parsed, context), context);
    if (!set_support_request_status(*store, id, status)) {
        context.err << "error: no support request with id " << id << '\n';
        return 1;
    }
    context.out << "Support request " << id << ": " << status << '\n';
    return 0;
}

// `scripts update SLUG`: the options given replace those fields; --os picks the script when
// several share the slug, --set-os moves it to another system ("any" for every system).
int update_script_command(const Parsed& parsed, CliContext& context) {
    expect_words(parsed, 2, "usage: scripts update SLUG [--name N] [--description D] ...");
    const std::string& slug = parsed.words[1];
    ScriptChanges changes;
    changes.name = parsed.get("name");
    changes.description = parsed.get("description");
    changes.category = parsed.get("category");
    if (changes.category && !is_known_category(*changes.category)) {
        throw UsageError("--category must be maintenance, network, printer, security or custom");
    }
    changes.language = parsed.get("language");
    if (changes.language && !is_known_language(*changes.language)) {
        throw UsageError("--language must be powershell, batch or python");
    }
    const auto code = parsed.get("code");
    const auto file = parsed.get("file");
    if (code && file) throw UsageError("give at most one of --code and --file");
    if (code) changes.code = *code;
    if (file) changes.code = read_file(*file);
    const auto system_of = [](const std::string& option, const std::string& text) -> std::string {
        if (text == "any") return "";
        if (text != "windows" && text != "linux") {
            throw UsageError("--" + option + " must be windows, linux or any");
        }
        return text;
    };
    std::optional<std::string> os;
    if (auto text = parsed.get("os")) os = system_of("os", *text);
    if (auto text = parsed.get("set-os")) changes.set_os = system_of("set-os", *text);
    if (!changes.name && !changes.description && !changes.category && !changes.language &&
        !changes.code && !changes.set_os) {
        throw UsageError("scripts update needs at least one field to change");
    }
    auto store = open_backend_store(db_path_of(parsed, context), context);
    switch (update_script(*store, slug, os, changes)) {
        case ScriptUpdate::Updated:
            context.out << "Updated " << slug << '\n';
            return 0;
        case ScriptUpdate::NotFound:
            context.err << "error: no script with slug " << slug
                        << (os ? " for " + (os->empty() ? std::string("any system") : *os) : "")
                        << '\n';
            return 1;
        case ScriptUpdate::Ambiguous:
            context.err << "error: several scripts have the slug " << slug
                        << ": name one with --os windows, linux or any\n";
            return 1;
        case ScriptUpdate::Clash:
            context.err << "error: another script " << slug << " already runs on that system\n";
            return 1;
    }
    return 1;
}

int scripts_command(const Parsed& parsed, CliContext& context) {
    if (parsed.words.empty()) throw UsageError("scripts needs add, list or disable");
    const std::string& action = parsed.words[0];
    const std::string path = db_path_of(parsed, context);
    if (action == "list") {
        expect_words(parsed, 1, "scripts list takes no other argument");
        return run_listing(listing_of("scripts"), parsed, context);
    }
    if (action == "update") return update_script_command(parsed, context);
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
    std::string os;
    if (auto text = parsed.get("os")) {
        if (*text != "windows" && *text != "linux" && *text != "any") {
            throw UsageError("--os must be windows, linux or any");
        }
        if (*text != "any") os = *text;
    }
    if (!os.empty()) row["os"] = os;
    auto store = open_backend_store(path, context, Create::Allowed);
    const Table& scripts = table("scripts");
    std::vector<const Column*> id{scripts.find("id")};
    // One script per slug and system: a Linux twin of a Windows script keeps its slug.
    for (const auto& taken : script_systems(*store, slug)) {
        if (taken == os || taken.empty() || os.empty()) {
            context.err << "error: a script with slug " << slug << " already exists"
                        << (taken.empty() ? "" : " (for " + taken + ")") << '\n';
            return 1;
        }
    }
    const Json inserted = store->insert(scripts, row, Writer::Admin, &id);
    context.out << inserted[0]["id"].get<std::string>() << '\n';
    return 0;
}

// A command type is one line of text of at most 255 bytes.
std::optional<std::string> command_type_problem(std::string_view type) {
    if (type.empty()) return std::string("is required");
    if (type.size() > 255) return std::string("is too long");
    for (const char c : type) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::string("holds control characters");
        }
    }
    return std::nullopt;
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
        return run_listing(listing_of("commands"), parsed, context);
    }
    if (action != "queue") throw UsageError("unknown commands action " + action);
    expect_words(parsed, 1, "commands queue takes options only");
    Json row;
    // A command the device could never poll is refused here rather than stored.
    const std::string device = parsed.require("device");
    if (auto problem = device_token_problem(device)) throw UsageError("--device " + *problem);
    const std::string type = parsed.require("type");
    if (auto problem = command_type_problem(type)) throw UsageError("--type " + *problem);
    row["device_id"] = device;
    row["command_type"] = type;
    std::optional<Json> params;
    if (auto text = parsed.get("params")) {
        auto value = platform::parse_json_bounded<Json>(*text);
        if (!value.ok()) throw UsageError("--params must be valid JSON (at most 64 levels deep)");
        params = std::move(value.value);
    }
    auto store = open_backend_store(path, context, Create::Allowed);
    if (auto slug = parsed.get("script")) {
        // The script of that slug for the device's system.
        const auto choice = script_for_device(*store, *slug, row["device_id"].get<std::string>());
        if (!choice.id) {
            context.err << "error: " << choice.error << '\n';
            return 1;
        }
        row["script_id"] = *choice.id;
    }
    if (params) row["parameters"] = *params;
    if (auto key = parsed.get("sign-key")) {
        // The id is chosen here, since the signature covers it.
        if (params) throw UsageError("--params cannot be given with --sign-key");
        if (row["command_type"] != "run_script") {
            throw UsageError("only run_script commands are signed");
        }
        if (!row.contains("script_id")) throw UsageError("a signed command needs --script");
        const auto lifetime = parse_expiry(parsed.get("expires").value_or("1h"));
        if (!lifetime) throw UsageError("--expires must be 1s to 24h, such as 30m, 2h or 1d");
        // The script chosen above for the device's system is the one whose code is signed.
        const Table& scripts = table("scripts");
        const Json script = store->select(
            scripts,
            parse_read_query(scripts, {{"id", "eq." + row["script_id"].get<std::string>()}}))[0];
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
        return run_listing(listing_of("releases"), parsed, context);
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
    return run_listing(listing_of(command), parsed, context);
}

int dispatch(const std::vector<std::string>& args, CliContext& context) {
    if (args.empty()) throw UsageError("no command given");
    const std::string& command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        context.out << usage_text();
        return 0;
    }
    if (command == "serve") {
        return serve(parse_args(args, 1,
                                {"db", "port", "host", "threads", "pool", "jwt-secret-file",
                                 "offline-margin", "retention-days", "webhook-url"},
                                {"log-requests", "no-poll-cache"}),
                     context);
    }
    if (command == "keygen") {
        return keygen(parse_args(args, 1, {"db", "days", "jwt-secret-file", "customer"}, {}),
                      context);
    }
    if (command == "keys") return keys_command(parse_args(args, 1, {"db"}, {}), context);
    if (command == "scripts") {
        return scripts_command(
            parse_args(args, 1,
                       listing_options({"slug", "name", "category", "language", "code", "file",
                                        "description", "os", "set-os"}),
                       {"json"}),
            context);
    }
    if (command == "commands") {
        return commands_command(
            parse_args(args, 1,
                       listing_options({"device", "type", "script", "params", "out", "sign-key",
                                        "target", "expires"}),
                       {"json"}),
            context);
    }
    if (command == "releases") {
        return releases_command(parse_args(args, 1, listing_options({"notes"}), {"json"}), context);
    }
    if (command == "support-requests") {
        return support_requests_command(
            parse_args(args, 1, listing_options({"customer", "device"}), {"json"}), context);
    }
    if (command == "devices") {
        return simple_listing(
            command, parse_args(args, 1, listing_options({"customer", "offline-margin"}), {"json"}),
            context);
    }
    if (command == "heartbeats" || command == "security-logs") {
        return simple_listing(
            command, parse_args(args, 1, listing_options({"device", "customer"}), {"json"}),
            context);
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
           "        [--jwt-secret-file FILE] [--no-poll-cache] [--offline-margin SECONDS]\n"
           "        [--retention-days N] [--webhook-url URL]\n"
           "  keygen [--days N] [--customer NAME] [--jwt-secret-file FILE]\n"
           "        print an access key (role anon); its id goes to standard error\n"
           "  keys revoke KEY-ID\n"
           "  scripts add --slug S --name N --category C --language L\n"
           "              (--code TEXT | --file PATH) [--description D] [--os windows|linux|any]\n"
           "  scripts update SLUG [--os windows|linux|any] [--name N] [--description D]\n"
           "              [--category C] [--language L] [--code TEXT | --file PATH]\n"
           "              [--set-os windows|linux|any]\n"
           "  scripts list [--os windows|linux] [--status active|disabled]\n"
           "  scripts disable SLUG\n"
           "  commands queue --device TOKEN --type T [--script SLUG] [--params JSON]\n"
           "  commands queue --device TOKEN --type run_script --script SLUG --sign-key FILE\n"
           "                 [--target HOST] [--expires 1h]  signed: runs on agents pinning the "
           "key\n"
           "  commands list [--device TOKEN] [--status S]  with each finished one's exit code\n"
           "  commands result ID  the result an agent reported (exit code, output, times)\n"
           "  commands keygen --out FILE  a signing key pair: FILE (private) and FILE.pub\n"
           "  devices [--customer NAME] [--status online|offline] [--offline-margin SECONDS]\n"
           "  heartbeats [--device TOKEN] [--customer NAME] [--status S]\n"
           "  security-logs [--device TOKEN] [--customer NAME] [--status info|warning|critical]\n"
           "  support-requests [--customer NAME] [--device TOKEN]\n"
           "                   [--status nouvelle|en-cours|résolue]\n"
           "  support-requests set-status ID nouvelle|en-cours|résolue\n"
           "  releases publish VERSION --notes TEXT\n"
           "  releases list\n"
           "\n"
           "Every listing also takes --since (2026-12-01, 2026-12-01T08:00:00Z, 30m, 12h, 7d),\n"
           "--limit N (the newest N) and --json (one JSON object per line, every column).\n"
           "Settings from the environment: TESSALY_OFFLINE_MARGIN (seconds, default 120),\n"
           "TESSALY_RETENTION_DAYS (default 90, 0 keeps everything), TESSALY_WEBHOOK_URL,\n"
           "TESSALY_KEY_DAYS (a new key's lifetime, default 3650).\n";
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
