// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServerCommandLine.h"

#include <charconv>
#include <string_view>

namespace kovra::server {

namespace {

constexpr std::int64_t kMaxCredits = 1'000'000'000;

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

const char* UsageText() {
    return "Usage:\n"
           "  kovra-server [--listen ADDR]... [--port N] [--db PATH|URI]\n"
           "               [--secret-file FILE] [--threads N]\n"
           "               [--max-connections N] [--max-peer-connections N]\n"
           "               [--ipv4-peer-prefix N] [--ipv6-peer-prefix N]\n"
           "               [--request-timeout-ms N]\n"
           "  kovra-server --add-key KEY --credits N [--db PATH|URI] [--secret-file FILE]\n"
           "  kovra-server --remove-key KEY [--db PATH|URI] [--secret-file FILE]\n"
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
           "                   neither \"://\" nor \"=\"), shared by several servers; the\n"
           "                   password is best kept in ~/.pgpass or PGPASSWORD\n"
           "  --secret-file FILE\n"
           "                   the key secret (needed with a URI): every server of\n"
           "                   one service uses the same one; made when the\n"
           "                   database records none; must be its owner's\n"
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
           "  --add-key KEY    create KEY, or add to its credits, then exit;\n"
           "                   KEY \"-\" reads the key from standard input\n"
           "  --credits N      credits to add with --add-key (1 to 1000000000)\n"
           "  --remove-key KEY delete KEY, then exit\n"
           "  --help           show this text\n"
           "  --version        show the version\n"
           "\n"
           "One line per request goes to standard error; keys never appear in it.\n"
           "SIGINT or SIGTERM stops the service.\n";
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    bool creditsGiven = false;
    auto fail = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        std::int64_t number = 0;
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
            if (!takeValue() || !ParseNumber(value, 0, 65535, number)) {
                return fail("--port needs a number from 0 to 65535");
            }
            result.options.port = static_cast<int>(number);
        } else if (arg == "--db") {
            if (!takeValue() || value.empty()) return fail("--db needs a file name or a URI");
            result.options.databasePath = std::string(value);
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
        } else if (arg == "--add-key" || arg == "--remove-key") {
            if (result.action != CommandLine::Action::Serve) {
                return fail("give only one of --add-key and --remove-key");
            }
            // "--add-key --credits 5" lacks the key; a key that begins with
            // "--" can still be given as --add-key=KEY.
            if (!hasValue && i + 1 < argc && std::string_view(argv[i + 1]).starts_with("--")) {
                return fail(std::string(arg) + " needs a key before " + argv[i + 1] +
                            " (KEY, or - to read it from standard input)");
            }
            if (!takeValue()) return fail(std::string(arg) + " needs a key");
            result.key = std::string(value);
            result.action =
                arg == "--add-key" ? CommandLine::Action::AddKey : CommandLine::Action::RemoveKey;
        } else if (arg == "--credits") {
            if (!takeValue() || !ParseNumber(value, 1, kMaxCredits, number)) {
                return fail("--credits needs a number from 1 to 1000000000");
            }
            result.credits = number;
            creditsGiven = true;
        } else {
            return fail("unknown argument: " + std::string(arg));
        }
    }
    if (result.action == CommandLine::Action::AddKey && !creditsGiven) {
        return fail("--add-key needs --credits N");
    }
    if (result.action != CommandLine::Action::AddKey && creditsGiven) {
        return fail("--credits goes with --add-key");
    }
    return result;
}

}  // namespace kovra::server
