// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerCommandLine.h"

#include <charconv>
#include <cstdint>

#include "AdminAccess.h"
#include <string_view>

namespace kovra::server {

namespace {

// The upper bound shared by --credits and --daily-limit, so a daily limit can never be set above
// the most credits that one --add-key gives.
constexpr std::int64_t kMaxCredits = 1'000'000'000;

// Accepts text only when std::from_chars consumes all of it and the value lies in [low, high]; out
// is written only on success. Empty text, a leading '+' or space, a trailing character ("12x"
// stops at 'x') and a value past int64 (result_out_of_range) all return false. A leading '-' is
// parsed, so "-1" fails only through the range check.
bool ParseNumber(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

// Returns a string literal, so the pointer stays valid for the whole program. The text repeats the
// bounds that ParseCommandLine checks (for example 1 to 1000000000 for --credits), so a changed
// range needs a changed text here too.
const char* UsageText() {
    return "Usage:\n"
           "  kovra-server [--listen ADDR]... [--port N] [--db PATH|URI]\n"
           "               [--secret-file FILE] [--threads N]\n"
           "               [--max-connections N] [--max-peer-connections N]\n"
           "               [--ipv4-peer-prefix N] [--ipv6-peer-prefix N]\n"
           "               [--request-timeout-ms N] [--busy-patience-ms N]\n"
           "               [--stop-grace-ms N]\n"
           "               [--admin-allow CIDR]... [--demo-key]\n"
           "  kovra-server --add-key KEY --credits N [--label L] [--expires YYYY-MM-DD]\n"
           "               [--daily-limit N] [--db PATH|URI] [--secret-file FILE]\n"
           "  kovra-server --set-key ID [--label L] [--expires YYYY-MM-DD|never]\n"
           "               [--daily-limit N|none] [--db ...]\n"
           "  kovra-server --remove-key KEY | --remove-key-id ID [--db ...]\n"
           "  kovra-server --list-keys [--format text|json] [--db ...]\n"
           "  kovra-server --key-history ID [--format text|json] [--db ...]\n"
           "  kovra-server --import-tac FILE.csv | --import-serial-models FILE.csv [--db ...]\n"
           "  kovra-server --export-tac [--db ...]\n"
           "\n"
           "Serves the Kovra query web service (SOAP 1.2, POST /info.asmx).\n"
           "\n"
           "  --listen ADDR    address to listen on, may be repeated\n"
           "                   (default: 127.0.0.1 and ::1, the loopback only)\n"
           "  --port N         TCP port (default 22689; 0 picks a free one)\n"
           "  --db PATH        SQLite database, created with sample data when missing\n"
           "                   (default: kovra-server.db in the current directory),\n"
           "                   with its key secret in PATH.secret: back up both\n"
           "  --db URI         a PostgreSQL database (postgresql://USER@HOST/DB..., or\n"
           "                   libpq's \"host=HOST user=USER dbname=DB ...\"; a PATH holds\n"
           "                   neither \"://\" nor \"=\"), shared by several servers;\n"
           "                   keep the password out of it, which the process list\n"
           "                   shows: in a libpq password file of mode 0600\n"
           "                   (~/.pgpass, passfile=FILE or PGPASSFILE); PGPASSWORD\n"
           "                   works, but libpq advises against it\n"
           "  --secret-file FILE\n"
           "                   the key secret (needed with a URI to serve, add or\n"
           "                   remove a key; not by the commands that take key\n"
           "                   ids): every server of one service uses the same\n"
           "                   one; made when the\n"
           "                   database records none; must be its owner's\n"
           "  --demo-key       a database made by this run gets the demo key\n"
           "                   KOVRA-DEMO-KEY (100 credits, label \"demo\") to try paid\n"
           "                   lookups with; never on a service that others reach\n"
           "  --threads N      worker threads (default 8)\n"
           "  --max-connections N\n"
           "                   open connections at most (default: the descriptors\n"
           "                   free after start-up less a reserve, at most 8192); when\n"
           "                   all are open, the oldest without a whole request is closed\n"
           "  --max-peer-connections N\n"
           "                   open connections from one peer at most (default 64)\n"
           "  --ipv4-peer-prefix N, --ipv6-peer-prefix N\n"
           "                   addresses sharing their first N bits are one peer\n"
           "                   (default 32 for IPv4, 64 for IPv6)\n"
           "  --request-timeout-ms N\n"
           "                   a whole request must arrive within N ms of its\n"
           "                   connection (default 10000); later: 408 and close\n"
           "  --busy-patience-ms N\n"
           "                   a paid lookup waits up to N ms for a SQLite file that\n"
           "                   another process holds busy (default 10000); later:\n"
           "                   the database fault, nothing spent\n"
           "  --stop-grace-ms N\n"
           "                   at SIGTERM, requests already received are answered\n"
           "                   within N ms (default 2000); later: 503\n"
           "  --add-key KEY    create KEY, or add to its credits, then exit;\n"
           "                   KEY \"-\" reads the key from standard input\n"
           "  --credits N      credits to add with --add-key (1 to 1000000000)\n"
           "  --label L        with --add-key or --set-key: a name for the key (at most\n"
           "                   64 characters); \"\" takes it away\n"
           "  --expires DATE   the key's last day of use (UTC); \"never\" (--set-key)\n"
           "                   takes the end date away\n"
           "  --daily-limit N  paid lookups a day (UTC) at most; \"none\" (--set-key)\n"
           "                   takes the limit away\n"
           "  --set-key ID     change the label, end date or daily limit of key ID\n"
           "  --remove-key KEY delete KEY, then exit; KEY \"-\" reads the key from\n"
           "                   standard input\n"
           "  --remove-key-id ID\n"
           "                   delete the key with that id, then exit\n"
           "  --list-keys      the keys: id, label, credits, spent today and in 30 days,\n"
           "                   created, last used, end date, daily limit\n"
           "  --key-history ID every change of the key's credits, newest first\n"
           "  --format F       text (aligned columns) or json (JSON Lines)\n"
           "  --import-tac FILE.csv, --import-serial-models FILE.csv\n"
           "                   replace or add model rows (tac,model or code,model) in\n"
           "                   one transaction; a bad file changes nothing; a\n"
           "                   regular file of at most 256 MiB\n"
           "  --export-tac     write the TAC table as CSV to standard output\n"
           "  --admin-allow CIDR\n"
           "                   peers that may ask GET /healthz and GET /metrics, may be\n"
           "                   repeated (default: 127.0.0.1 and ::1)\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "One line per request goes to standard error; keys never appear in it.\n"
           "SIGINT or SIGTERM stops the service.\n";
}

// Walks argv once from index 1, skipping the program name. Options may come before or after the
// command, since the checks between them run only after the loop. The first problem ends parsing.
// Most repeated options replace the earlier value; --listen and --admin-allow collect every value.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    // Tracks whether an option appeared at all, because its stored value (credits 0, Format::Text,
    // empty terms) cannot tell a default from a given one.
    bool creditsGiven = false;
    bool termsGiven = false;
    bool formatGiven = false;
    // This message is shared by the commands after the first. Action::Serve is the default, so it
    // also means that no command has been seen yet.
    const std::string oneCommand =
        "give only one command (--add-key, --remove-key, --set-key, ...)";
    // Stores the message and returns a copy of result, so each branch can end parsing with return
    // fail(...). The returned result keeps whatever fields were filled before the problem, so
    // callers must test error first.
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        // Only long options are split, at the first '=': "--db=a=b.db" gives the value "a=b.db",
        // while "-h" is never split. "--opt=" gives an empty value with hasValue set, which the
        // value.empty() checks of --listen, --db and the others refuse.
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // Uses the '=' value when there was one. Otherwise it consumes the next argument by
        // advancing i, whatever that argument looks like, so "--label --credits" makes the label
        // "--credits". It returns false only when the arguments run out.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        std::int64_t number = 0;
        // Help and version return at once, so any later argument, even an unknown one, goes
        // unchecked and the checks after the loop never run.
        if (arg == "--help" || arg == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        } else if (arg == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        } else if (arg == "--listen") {
            if (!takeValue() || value.empty()) return fail("--listen needs an address");
            result.options.listen.emplace_back(value);
        } else if (arg == "--port") {
            // 0 is allowed and, per ServerOptions, picks a free port.
            if (!takeValue() || !ParseNumber(value, 0, 65535, number)) {
                return fail("--port needs a number from 0 to 65535");
            }
            result.options.port = static_cast<int>(number);
        } else if (arg == "--db") {
            if (!takeValue() || value.empty()) return fail("--db needs a file name or a URI");
            result.options.databasePath = std::string(value);
        } else if (arg == "--demo-key") {
            // A flag: "--demo-key=yes" is refused rather than ignored, and a following argument is
            // never consumed as its value.
            if (hasValue) return fail("--demo-key takes no value");
            result.options.demoKey = true;
        } else if (arg == "--secret-file") {
            if (!takeValue() || value.empty()) return fail("--secret-file needs a file name");
            result.options.secretFile = std::string(value);
        } else if (arg == "--threads") {
            if (!takeValue() || !ParseNumber(value, 1, 256, number)) {
                return fail("--threads needs a number from 1 to 256");
            }
            result.options.workers = static_cast<int>(number);
        } else if (arg == "--max-connections") {
            if (!takeValue() || !ParseNumber(value, 1, 1'000'000, number)) {
                return fail("--max-connections needs a number from 1 to 1000000");
            }
            result.options.maxConnections = static_cast<int>(number);
        } else if (arg == "--max-peer-connections") {
            if (!takeValue() || !ParseNumber(value, 1, 1'000'000, number)) {
                return fail("--max-peer-connections needs a number from 1 to 1000000");
            }
            result.options.maxPeerConnections = static_cast<int>(number);
        } else if (arg == "--ipv4-peer-prefix" || arg == "--ipv6-peer-prefix") {
            // One branch serves both families. bits is the upper bound of the prefix length and
            // also picks the field written: 32 for IPv4, 128 for IPv6.
            const int bits = arg == "--ipv4-peer-prefix" ? 32 : 128;
            if (!takeValue() || !ParseNumber(value, 1, bits, number)) {
                return fail(std::string(arg) + " needs a number from 1 to " + std::to_string(bits));
            }
            (bits == 32 ? result.options.ipv4PeerPrefix : result.options.ipv6PeerPrefix) =
                static_cast<int>(number);
        } else if (arg == "--request-timeout-ms") {
            if (!takeValue() || !ParseNumber(value, 1, 3'600'000, number)) {
                return fail("--request-timeout-ms needs a number from 1 to 3600000");
            }
            result.options.requestTimeoutMillis = static_cast<int>(number);
        } else if (arg == "--busy-patience-ms") {
            if (!takeValue() || !ParseNumber(value, 1, 600'000, number)) {
                return fail("--busy-patience-ms needs a number from 1 to 600000");
            }
            result.options.busyPatienceMillis = static_cast<int>(number);
        } else if (arg == "--stop-grace-ms") {
            if (!takeValue() || !ParseNumber(value, 1, 600'000, number)) {
                return fail("--stop-grace-ms needs a number from 1 to 600000");
            }
            result.options.stopGraceMillis = static_cast<int>(number);
        } else if (arg == "--add-key" || arg == "--remove-key") {
            // Action is still Serve only if no command came before, so a second command of any
            // kind fails here.
            if (result.action != CommandLine::Action::Serve) {
                return fail("give only one of --add-key, --remove-key and the other commands");
            }
            // "--add-key --credits 5" lacks the key; a key that begins with
            // "--" can still be given as --add-key=KEY.
            if (!hasValue && i + 1 < argc && std::string_view(argv[i + 1]).starts_with("--")) {
                return fail(std::string(arg) + " needs a key before " + argv[i + 1] +
                            " (KEY, or - to read it from standard input)");
            }
            // A lone "-" does not start with "--", so it passes the check above and is stored
            // unchanged as the marker for standard input.
            if (!takeValue()) return fail(std::string(arg) + " needs a key");
            result.key = std::string(value);
            result.action =
                arg == "--add-key" ? CommandLine::Action::AddKey : CommandLine::Action::RemoveKey;
        } else if (arg == "--list-keys" || arg == "--export-tac") {
            if (result.action != CommandLine::Action::Serve) return fail(oneCommand);
            result.action = arg == "--list-keys" ? CommandLine::Action::ListKeys
                                                 : CommandLine::Action::ExportTac;
        } else if (arg == "--set-key" || arg == "--remove-key-id" || arg == "--key-history") {
            if (result.action != CommandLine::Action::Serve) return fail(oneCommand);
            // Ids must be positive. INT64_MAX as the upper bound leaves overflow to from_chars, so
            // only 0, negative ids and non-numbers fail the range check.
            if (!takeValue() || !ParseNumber(value, 1, INT64_MAX, number)) {
                return fail(std::string(arg) + " needs a key id (a number from --list-keys)");
            }
            result.keyId = number;
            result.action = arg == "--set-key"         ? CommandLine::Action::SetKey
                            : arg == "--remove-key-id" ? CommandLine::Action::RemoveKeyId
                                                       : CommandLine::Action::KeyHistory;
        } else if (arg == "--import-tac" || arg == "--import-serial-models") {
            if (result.action != CommandLine::Action::Serve) return fail(oneCommand);
            // Only an empty name is refused; nothing about the file itself is checked in this
            // function.
            if (!takeValue() || value.empty()) return fail(std::string(arg) + " needs a CSV file");
            result.file = std::string(value);
            result.action = arg == "--import-tac" ? CommandLine::Action::ImportTac
                                                  : CommandLine::Action::ImportSerialModels;
        } else if (arg == "--label") {
            if (!takeValue()) return fail("--label needs a text");
            // LabelProblem yields an empty string for an acceptable label and a message otherwise;
            // the message is passed on with the option name before it.
            if (const std::string problem = LabelProblem(value); !problem.empty()) {
                return fail("--label: " + problem);
            }
            result.terms.label = std::string(value);
            termsGiven = true;
        } else if (arg == "--expires") {
            if (!takeValue()) return fail("--expires needs a date YYYY-MM-DD or never");
            // "never" is tested before IsDate and sets clearExpires instead of a date. Whether it
            // suits the command is decided after the loop, which refuses it with --add-key.
            if (value == "never") {
                result.terms.clearExpires = true;
            } else if (IsDate(value)) {
                result.terms.expires = std::string(value);
            } else {
                return fail("--expires needs a date YYYY-MM-DD or never, not " +
                            std::string(value));
            }
            termsGiven = true;
        } else if (arg == "--daily-limit") {
            if (!takeValue()) return fail("--daily-limit needs a number or none");
            // "none" sets clearDailyLimit; as with "never", the check after the loop refuses it
            // for a new key.
            if (value == "none") {
                result.terms.clearDailyLimit = true;
            } else if (ParseNumber(value, 1, kMaxCredits, number)) {
                result.terms.dailyLimit = number;
            } else {
                return fail("--daily-limit needs a number from 1 to 1000000000 or none");
            }
            termsGiven = true;
        } else if (arg == "--format") {
            if (!takeValue() || (value != "text" && value != "json")) {
                return fail("--format needs text or json");
            }
            result.format = value == "json" ? CommandLine::Format::Json : CommandLine::Format::Text;
            formatGiven = true;
        } else if (arg == "--admin-allow") {
            // ParseNetwork only validates here: options keep the raw text, not the parsed network.
            if (!takeValue() || !ParseNetwork(value)) {
                return fail(
                    "--admin-allow needs an address or network (127.0.0.1, ::1, "
                    "10.0.0.0/8, fd00::/8)");
            }
            result.options.adminAllow.emplace_back(value);
        } else if (arg == "--credits") {
            // 0 is refused, so an --add-key always adds at least one credit.
            if (!takeValue() || !ParseNumber(value, 1, kMaxCredits, number)) {
                return fail("--credits needs a number from 1 to 1000000000");
            }
            result.credits = number;
            creditsGiven = true;
        } else {
            return fail("unknown argument: " + std::string(arg));
        }
    }
    using Action = CommandLine::Action;
    // From here the whole command line is known. Key terms belong only to --add-key and --set-key,
    // so a plain serve run with --label, for example, fails here.
    if (termsGiven && result.action != Action::AddKey && result.action != Action::SetKey) {
        return fail("--label, --expires and --daily-limit go with --add-key or --set-key");
    }
    // A new key starts with neither an end date nor a daily limit, so the clear flags set by
    // "never" and "none" are refused for --add-key.
    if (result.action == Action::AddKey &&
        (result.terms.clearExpires || result.terms.clearDailyLimit)) {
        return fail(
            "a new key has no end date or daily limit to take away: leave out "
            "--expires never and --daily-limit none");
    }
    // A --set-key with nothing to change is an error rather than a no-op.
    if (result.action == Action::SetKey && !termsGiven) {
        return fail("--set-key needs --label, --expires or --daily-limit");
    }
    // --format changes only the two listing commands; given with any other, including a plain
    // serve, it fails.
    if (formatGiven && result.action != Action::ListKeys && result.action != Action::KeyHistory) {
        return fail("--format goes with --list-keys or --key-history");
    }
    // --credits is required with --add-key and refused with everything else, whichever order the
    // two came in.
    if (result.action == CommandLine::Action::AddKey && !creditsGiven) {
        return fail("--add-key needs --credits N");
    }
    if (result.action != CommandLine::Action::AddKey && creditsGiven) {
        return fail("--credits goes with --add-key");
    }
    // Serve options such as --port or --threads are accepted alongside any command; nothing here
    // ties them to Action::Serve.
    return result;
}

}  // namespace kovra::server
