// notesvc: the reference note service for the Quorvi client.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_address.h"
#include "database.h"
#include "server.h"
#include "service_context.h"
#include "tickets.h"
#include "users.h"

namespace {

using notesvc::Database;

// For failures while carrying out a well-formed command, such as a database that cannot be opened
// or a wrong ticket.
constexpr int kExitFailure = 1;
// For a command line that is itself wrong; main picks this code by catching UsageError.
constexpr int kExitUsage = 2;

// The defaults named here are plain text that nothing ties to the code, so a changed default or a
// new option must be edited here as well.
constexpr const char* kUsage = R"(notesvc - the reference note service for the Quorvi client

Usage:
  notesvc [serve] [options]          run the service (the default command)
  notesvc add-user NAME [options]    create a user; the password is read from
                                     standard input (or --password-file)
  notesvc approve TICKET|--latest --user NAME [--db PATH]
                                     approve a login ticket without a browser;
                                     TICKET may also be the whole approval address
                                     or its first 8 characters; --latest approves
                                     the only waiting ticket (and lists them when
                                     there are several)
  notesvc --help

Options of serve:
  --listen ADDR:PORT        address to listen on (default 127.0.0.1:7345;
                            IPv6 as [::1]:7345; port 0 picks a free port)
  --db PATH|URI             SQLite database file (default $XDG_DATA_HOME or
                            ~/.local/share, then /quorvi-notesvc/notes.db), or
                            a PostgreSQL connection URI postgresql://...; its
                            password comes from PGPASSWORD or ~/.pgpass,
                            never from the URI
  --app-id ID               application id expected in X-Auth-AppId
                            (five digits, default 24680)
  --token-lifetime SECONDS  lifetime of a login token (default 604800, 7 days)
  --ticket-lifetime SECONDS lifetime of a login QR code (default 300)
  --public-url URL          origin put into QR codes, e.g. https://notes.example.com
                            (default: derived from --listen)
  --cert FILE --key FILE    serve HTTPS with this certificate and private key
                            (TLS 1.2 or newer)
  --allow-plain-http        serve plain HTTP on an address other than loopback;
                            without it notesvc refuses, as passwords and tokens
                            would cross the network in clear
  --trusted-proxy ADDR      a reverse proxy's IP address (repeatable): requests
                            from it are counted against the client its
                            X-Forwarded-For names
  --head-timeout SECONDS    time a connection has to send a whole request head
                            (default 10)
  --max-connections-per-address N
                            open connections per client address, IPv6 per /64
                            (default 32; trusted proxies are exempt)
  --max-connections N       open connections in all (default 1000)
  --db-connections N        database connections of this instance (default:
                            two per hardware thread, 4 to 32)
  --quiet                   no request log on standard error

Options of add-user:
  --nickname TEXT           name shown in the client (default: NAME)
  --avatar-url URL          http(s) address of an avatar image (default: none)
  --password-file FILE      read the password from the first line of FILE
  --db PATH|URI             database, as for serve
)";

// Thrown for mistakes in the command line. It derives from std::runtime_error, so main has to
// catch it before the general handler to give it its own exit code and the hint about --help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Command-line words after the command: positionals and --name value pairs.
struct Arguments {
  std::vector<std::string> positionals;
  // Holds each name once: a second use of the same option is an error in parse_arguments, not an
  // override.
  std::map<std::string, std::string> options;
  std::vector<std::string> flags;
  // Values of options that may be given several times, in command-line order.
  std::map<std::string, std::vector<std::string>> repeated;

  bool has_flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }
  std::optional<std::string> option(const std::string& name) const {
    const auto it = options.find(name);
    if (it == options.end()) return std::nullopt;
    return it->second;
  }
};

// Sorts words by the three lists the command passes in; names in the keys keep their leading
// dashes. Only words that start with two dashes are options, so "-x" is a positional. Anything not
// in a list throws UsageError, which keeps a misspelt option from being ignored.
Arguments parse_arguments(const std::vector<std::string>& words,
                          const std::vector<std::string>& valued,
                          const std::vector<std::string>& flags,
                          const std::vector<std::string>& repeatable = {}) {
  Arguments args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      args.positionals.push_back(word);
      continue;
    }
    std::string name = word;
    std::optional<std::string> value;
    if (const auto eq = word.find('='); eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
    }
    // A flag takes no value: "--quiet=yes" fails this test and, being in neither of the other
    // lists, ends as an unknown option.
    if (std::find(flags.begin(), flags.end(), name) != flags.end() && !value) {
      args.flags.push_back(name);
      continue;
    }
    const bool is_repeatable =
        std::find(repeatable.begin(), repeatable.end(), name) != repeatable.end();
    if (!is_repeatable && std::find(valued.begin(), valued.end(), name) == valued.end()) {
      throw UsageError("unknown option " + name);
    }
    if (!value) {
      if (i + 1 >= words.size()) throw UsageError(name + " needs a value");
      // The next word is taken whatever it looks like, even if it starts with dashes, and the
      // increment keeps the loop from reading it again as an argument.
      value = words[++i];
    }
    if (is_repeatable) {
      args.repeated[name].push_back(*value);
      continue;
    }
    if (args.options.count(name) != 0) throw UsageError(name + " given twice");
    args.options[name] = *value;
  }
  return args;
}

// Only builds the path and creates nothing. With HOME=/home/me and no XDG_DATA_HOME it gives
// /home/me/.local/share/quorvi-notesvc/notes.db.
std::filesystem::path default_database_path() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  // A relative XDG_DATA_HOME is passed over in favour of HOME, since it would make the database
  // depend on the directory the command was started in.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      throw UsageError("neither XDG_DATA_HOME nor HOME is set; pass --db PATH");
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "quorvi-notesvc" / "notes.db";
}

// A password on the command line is visible to every local user (ps); libpq
// reads it from PGPASSWORD or the password file instead.
bool uri_carries_password(const std::string& uri) {
  std::string_view rest(uri);
  // Needs "://" in the URI: without it, npos + 3 would wrap round to 2 and cut off the wrong part.
  // The caller therefore tests is_postgres_uri first.
  rest.remove_prefix(rest.find("://") + 3);
  // Cutting at the first '/', '?' or '#' keeps an '@' or ':' in the path or query from being taken
  // for user information.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const bool in_user_info =
      at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
  const std::size_t query = rest.find('?');
  // The leading '?' or '&' ties the match to the start of a parameter name, so a name that merely
  // ends in "password" does not count.
  const bool in_query = query != std::string_view::npos &&
                        (rest.find("?password=", query) != std::string_view::npos ||
                         rest.find("&password=", query) != std::string_view::npos);
  return in_user_info || in_query;
}

// Shared by all three commands, so that add-user and approve reach the same database as serve when
// they are given the same --db and environment.
std::string database_location(const Arguments& args) {
  if (const auto db = args.option("--db")) {
    if (notesvc::is_postgres_uri(*db) && uri_carries_password(*db)) {
      throw UsageError(
          "--db must not carry a password; give it in PGPASSWORD or ~/.pgpass (PGPASSFILE)");
    }
    return *db;
  }
  return default_database_path().string();
}

// Adds the location to the error and turns it into a plain runtime_error, so a database that does
// not open ends with kExitFailure and not with the usage hint.
Database open_database(const std::string& location) {
  try {
    return Database::open_location(location);
  } catch (const notesvc::DatabaseError& e) {
    throw std::runtime_error("cannot open the database " + notesvc::describe_location(location) +
                             ": " + e.what());
  }
}

// Accepts 1 to 315,360,000 (ten years of 365 days). The upper bound also leaves plenty of room for
// adding the value to a clock time or converting it to milliseconds.
std::int64_t parse_seconds(const std::string& text, const char* what) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars skips no spaces and stops at the first character that is no digit, so the end check
  // is what refuses "30s"; a number too large for the type is reported in ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0 ||
      value > 10LL * 365 * 24 * 3600) {
    throw UsageError(std::string(what) + " must be a positive number of seconds");
  }
  return value;
}

// Accepts 1 to 1,000,000. The type is unsigned, so from_chars rejects "-1" as no number at all and
// it cannot wrap to a huge count.
std::size_t parse_count(const std::string& text, const char* what) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 1'000'000) {
    throw UsageError(std::string(what) + " must be a positive number");
  }
  return value;
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "LOCALHOST") return true;
  const auto address = notesvc::canonical_ip(host);
  return address && (address->starts_with("127.") || *address == "::1");
}

// Room for every connection we may accept besides the database's files.
void raise_descriptor_limit(std::size_t connections) {
  rlimit limit{};
  // Best effort: if the limit cannot be read or raised, the service still starts with what it has.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // The soft limit can go up to the hard one without privileges. For 1000 connections 1064 are
  // wanted: a soft limit of 1024 under a hard one of 4096 becomes 1064, but under a hard one of
  // 1024 it stays as it is.
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, connections + 64);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Blocks SIGINT and SIGTERM in every thread and waits for them on one
// thread, which then stops the server: no work happens in a signal handler.
class ShutdownOnSignal {
 public:
  // Threads inherit the mask: call before the server starts any.
  static void block_in_new_threads() {
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  }

  // The server must outlive this object, because the waiting thread keeps a reference to it until
  // the destructor has joined that thread.
  explicit ShutdownOnSignal(notesvc::NoteServer& server) : signals_(stop_signals()) {
    // Blocking adds to the mask, so doing it again after block_in_new_threads changes nothing;
    // sigwait needs these signals blocked in the thread that calls it, and the waiter inherits
    // this mask.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    waiter_ = std::thread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      // SIGUSR1 is what the destructor sends once the server is already done, so there is no stop
      // to announce.
      if (signal != SIGUSR1) std::cerr << "notesvc: stopping\n";
      // A stop that lands before the server runs is lost; repeat it.
      while (!finished_) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ShutdownOnSignal() {
    // Must be set before the signal is sent: a waiter woken by SIGUSR1 then finds the loop
    // condition false and leaves without calling stop(). If a real signal had woken it earlier,
    // this ends its 20 ms loop.
    finished_ = true;
    // If the waiter is already past sigwait, the signal just stays pending, since it is blocked
    // there; unblocked, its default action would end the process.
    pthread_kill(waiter_.native_handle(), SIGUSR1);
    waiter_.join();
  }
  ShutdownOnSignal(const ShutdownOnSignal&) = delete;
  ShutdownOnSignal& operator=(const ShutdownOnSignal&) = delete;

 private:
  static sigset_t stop_signals() {
    sigset_t signals{};
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // our own wake-up when the server ends first
    return signals;
  }

  sigset_t signals_{};
  // Atomic because the destructor writes it while the waiter reads it in its loop.
  std::atomic<bool> finished_{false};
  // Started in the constructor body, after signals_ and finished_ are initialised, as the thread
  // uses both at once.
  std::thread waiter_;
};

// Checks the whole command line before it opens the database or starts a thread, so a usage error
// leaves nothing behind. Options not given keep the defaults of ServerOptions. Blocks in run()
// until the server ends.
int serve(const std::vector<std::string>& words) {
  const Arguments args =
      parse_arguments(words,
                      {"--listen", "--db", "--app-id", "--token-lifetime", "--ticket-lifetime",
                       "--public-url", "--cert", "--key", "--head-timeout",
                       "--max-connections-per-address", "--max-connections", "--db-connections"},
                      {"--quiet", "--allow-plain-http"}, {"--trusted-proxy"});
  if (!args.positionals.empty()) throw UsageError("unexpected argument " + args.positionals[0]);

  notesvc::ServerOptions options;
  if (const auto listen = args.option("--listen")) {
    const auto address = notesvc::parse_listen_address(*listen);
    if (!address) throw UsageError("--listen wants ADDR:PORT, e.g. 127.0.0.1:7345");
    options.listen = *address;
  }
  if (const auto app_id = args.option("--app-id")) {
    // Kept as text, not parsed as a number, so an id with leading zeros such as 00042 stays five
    // characters long.
    const bool five_digits =
        app_id->size() == 5 &&
        std::all_of(app_id->begin(), app_id->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!five_digits) throw UsageError("--app-id must be five decimal digits");
    options.settings.app_id = *app_id;
  }
  if (const auto lifetime = args.option("--token-lifetime")) {
    options.settings.token_lifetime_seconds = parse_seconds(*lifetime, "--token-lifetime");
  }
  if (const auto lifetime = args.option("--ticket-lifetime")) {
    options.settings.ticket_lifetime_seconds = parse_seconds(*lifetime, "--ticket-lifetime");
  }
  if (const auto url = args.option("--public-url")) {
    const auto origin = notesvc::parse_public_url(*url);
    if (!origin) {
      throw UsageError("--public-url wants an origin such as https://notes.example.com");
    }
    options.settings.public_url = *origin;
  }
  const auto cert = args.option("--cert");
  const auto key = args.option("--key");
  // One without the other is refused, so a forgotten --key cannot quietly turn into plain HTTP;
  // below this line, testing cert alone is enough.
  if (cert.has_value() != key.has_value()) throw UsageError("--cert and --key go together");
  if (cert) options.tls = notesvc::TlsFiles{*cert, *key};
  if (const auto seconds = args.option("--head-timeout")) {
    options.limits.head_timeout = std::chrono::seconds(parse_seconds(*seconds, "--head-timeout"));
  }
  if (const auto count = args.option("--max-connections-per-address")) {
    options.limits.max_per_address = parse_count(*count, "--max-connections-per-address");
  }
  if (const auto count = args.option("--max-connections")) {
    options.limits.max_total = parse_count(*count, "--max-connections");
  }
  if (const auto it = args.repeated.find("--trusted-proxy"); it != args.repeated.end()) {
    for (const auto& address : it->second) {
      // Only a check: the addresses are handed on as they were typed, not in the canonical form.
      // One bad address refuses them all.
      if (!notesvc::canonical_ip(address)) {
        throw UsageError("--trusted-proxy wants an IP address, not " + address);
      }
    }
    options.trusted_proxies = it->second;
  }
  // Comes after --listen and the certificate are settled, since it depends on both: TLS on any
  // address and plain HTTP on loopback pass without a word, everything else needs the flag and
  // still gets a warning.
  if (!options.tls && !is_loopback(options.listen.host)) {
    if (!args.has_flag("--allow-plain-http")) {
      throw UsageError("refusing to serve plain HTTP on " + options.listen.host +
                       ", which is not a loopback address: passwords and tokens would cross the "
                       "network in clear. Pass --cert and --key, or --allow-plain-http to serve "
                       "plain HTTP anyway");
    }
    std::cerr << "notesvc: warning: serving plain HTTP on " << options.listen.host
              << " (--allow-plain-http): passwords and tokens cross the network in clear\n";
  }
  if (!args.has_flag("--quiet")) {
    // With --quiet the callback stays unset.
    options.request_log = [](const std::string& line) {
      // One write per line so lines from several threads do not interleave.
      const std::string text = "notesvc: " + line + "\n";
      std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
      std::cerr.flush();
    };
  }

  const bool wildcard = options.listen.host == "0.0.0.0" || options.listen.host == "::";
  // A wildcard address says where to listen but is no address a phone could open, so the QR codes
  // need one from elsewhere. This is only a warning because a browser on the same machine still
  // works.
  if (wildcard && options.settings.public_url.empty()) {
    std::cerr << "notesvc: warning: QR codes will point at this machine's loopback address; "
                 "pass --public-url with an address phones can reach\n";
  }
  if (const auto count = args.option("--db-connections")) {
    options.db_connections = parse_count(*count, "--db-connections");
    // Each connection may need a worker thread of its own.
    if (options.db_connections > 1000) throw UsageError("--db-connections must be at most 1000");
  }
  // A local copy, because options is moved into the server before the start-up line needs the
  // location again.
  const std::string db_location = database_location(args);
  options.db_location = db_location;
  Database db = open_database(db_location);
  raise_descriptor_limit(options.limits.max_total);
  // Has to come before the server is constructed: a thread started earlier would keep SIGINT and
  // SIGTERM unblocked, and either signal could then end the process there instead of reaching the
  // waiter.
  ShutdownOnSignal::block_in_new_threads();
  notesvc::NoteServer server(std::move(options), std::move(db));
  // Declared after server so that it is destroyed first, also when run() throws; its thread is
  // then joined while the server still exists.
  ShutdownOnSignal shutdown(server);
  std::cerr << "notesvc: listening on port " << server.port() << ", public URL "
            << server.public_url() << ", database " << notesvc::describe_location(db_location)
            << std::endl;
  server.run();
  return 0;
}

// Reads one line with echo off when standard input is a terminal.
std::string prompt_hidden(const char* prompt) {
  std::cerr << prompt << std::flush;
  termios old_mode{};
  // tcgetattr fails when standard input is no terminal, so piped input skips every change of mode.
  const bool tty = tcgetattr(STDIN_FILENO, &old_mode) == 0;
  if (tty) {
    termios quiet = old_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  // Restores the mode before the result is checked, so that a failed read does not leave the
  // user's terminal without echo. The newline stands in for the Enter key, which was not echoed
  // either.
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old_mode);
    std::cerr << '\n';
  }
  if (!got) throw std::runtime_error("no password given on standard input");
  // Input with CRLF line ends would otherwise leave a '\r' at the end of the password, which
  // nobody could type at a sign-in page.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Tries --password-file first, then standard input. Only a person at a terminal is asked twice, as
// a typing slip cannot be seen there; piped input is read once, so a script sends one line.
std::string read_password(const Arguments& args) {
  if (const auto file = args.option("--password-file")) {
    std::ifstream in(*file, std::ios::binary);
    std::string line;
    // An empty file fails here just like one that cannot be opened, but a file whose first line is
    // empty yields an empty password.
    if (!in || !std::getline(in, line)) {
      throw std::runtime_error("cannot read a password from " + *file);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (isatty(STDIN_FILENO) == 0) return prompt_hidden("");
  const std::string first = prompt_hidden("Password: ");
  const std::string second = prompt_hidden("Password again: ");
  if (first != second) throw std::runtime_error("the passwords differ");
  return first;
}

int add_user(const std::vector<std::string>& words) {
  const Arguments args =
      parse_arguments(words, {"--nickname", "--avatar-url", "--password-file", "--db"}, {});
  if (args.positionals.size() != 1) throw UsageError("add-user takes exactly one NAME");
  notesvc::NewUser user;
  user.name = args.positionals[0];
  // Left empty when not given; the fallback to NAME that the usage text promises is not applied at
  // this point.
  user.nickname = args.option("--nickname").value_or("");
  user.avatar_url = args.option("--avatar-url").value_or("");
  // Read before the database is opened, so no connection is held while someone types, and a
  // mismatch ends the command before the database is touched.
  user.password = read_password(args);
  Database db = open_database(database_location(args));
  const std::int64_t id = notesvc::add_user(db, user, notesvc::system_clock_seconds());
  std::cout << "created user " << user.name << " (id " << id << ")" << std::endl;
  return 0;
}

// The bare ticket, also when the whole approval address was pasted.
std::string ticket_from(const std::string& text) {
  const auto at = text.find("ticket=");
  if (at == std::string::npos) return text;
  const std::string rest = text.substr(at + 7);
  return rest.substr(0, rest.find('&'));
}

// Lower case only, and true for an empty string, so the caller checks the length as well.
bool is_hex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string age_text(std::int64_t seconds) {
  // Clamps at 0 in case a ticket carries a time slightly ahead of this clock. Minutes round down:
  // 119 gives "119 s", 120 and 179 both give "2 min".
  if (seconds < 120) return std::to_string(std::max<std::int64_t>(seconds, 0)) + " s";
  return std::to_string(seconds / 60) + " min";
}

// Lists the waiting QR codes so the owner can pick the one their own window shows.
std::string waiting_list(const std::vector<notesvc::PendingTicket>& waiting, std::int64_t now,
                         const std::string& name) {
  std::ostringstream text;
  text << waiting.size()
       << " login QR codes are waiting; approve only the one your own Quorvi shows:\n";
  for (const auto& ticket : waiting) {
    text << "  " << ticket.prefix << "...  asked for " << age_text(now - ticket.created_at)
         << " ago\n";
  }
  text << "Your Quorvi prints its ticket in the \"desktop request res:\" line of its QR code.\n"
          "Approve it with: notesvc approve TICKET --user "
       << name << " (its first " << notesvc::kTicketPrefixLength << " characters are enough)";
  return text.str();
}

// Takes a ticket in one of three ways: in full, by its prefix, or as the only one waiting. The
// user is looked up first, so a wrong name leaves the ticket unapproved.
int approve(const std::vector<std::string>& words) {
  const Arguments args = parse_arguments(words, {"--user", "--db"}, {"--latest"});
  const bool latest = args.has_flag("--latest");
  if (args.positionals.size() != (latest ? 0U : 1U)) {
    throw UsageError("approve takes exactly one TICKET, or --latest");
  }
  const auto name = args.option("--user");
  if (!name) throw UsageError("approve needs --user NAME");
  const std::string ticket = latest ? "" : ticket_from(args.positionals[0]);
  // Exactly the prefix length and all hex is read as a prefix; any other text goes to
  // approve_ticket as a full ticket.
  const bool prefix = !latest && ticket.size() == notesvc::kTicketPrefixLength && is_hex(ticket);
  Database db = open_database(database_location(args));
  const auto user = notesvc::find_user_by_name(db, *name);
  if (!user) throw std::runtime_error("there is no user named " + *name);
  // One reading of the clock serves both the approval and the ages in the list, so the two agree.
  const std::int64_t now = notesvc::system_clock_seconds();
  notesvc::LocalApproval approval;
  if (latest || prefix) {
    approval = notesvc::approve_pending_ticket(db, ticket, user->id, now);
  } else {
    approval.result = notesvc::approve_ticket(db, ticket, user->id, now);
  }
  // Handled apart from the other failures because here the user can act: the message lists the
  // candidates to choose from.
  if (approval.result == notesvc::ApprovalResult::kAmbiguous) {
    throw std::runtime_error(waiting_list(approval.waiting, now, *name));
  }
  if (approval.result != notesvc::ApprovalResult::kApproved) {
    throw std::runtime_error(latest ? "no login QR code is waiting"
                                    : "the ticket is unknown, expired or already approved");
  }
  std::cout << "approved the login for " << *name << std::endl;
  return 0;
}

// Picks the command from the first word and hands it the words after it.
int run(const std::vector<std::string>& words) {
  if (words.empty()) return serve(words);
  // Looks at every word before any command runs, so "add-user x --help" prints the help and
  // creates nothing.
  if (std::find(words.begin(), words.end(), "--help") != words.end()) {
    std::cout << kUsage;
    return 0;
  }
  const std::string& command = words[0];
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "serve") return serve(rest);
  if (command == "add-user") return add_user(rest);
  if (command == "approve") return approve(rest);
  // A leading option means serve with its name left out. All of words is passed on, since the
  // first word is an option here and would be lost with rest.
  if (command.starts_with("--")) return serve(words);
  throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  // Files we create are ours alone (the database and its WAL included).
  umask(077);
  // A write to a connection or pipe whose reader has gone then fails with an error the caller can
  // handle, instead of ending the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    return run(words);
  } catch (const UsageError& e) {
    std::cerr << "notesvc: " << e.what() << "\n(see notesvc --help)\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "notesvc: " << e.what() << '\n';
    return kExitFailure;
  }
}
