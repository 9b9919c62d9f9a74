// SPDX-License-Identifier: GPL-3.0-or-later
#include "SharedPostgres.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kovra::test {

std::optional<SharedPostgres> SharedPostgres::OfTheRun() {
    const char* path = std::getenv("KOVRA_TEST_POSTGRES");
    if (!path || !*path) return std::nullopt;
    // A file that is named but cannot be read yields a default SharedPostgres with port 0, not
    // nullopt, so callers can tell a failed set-up from no shared cluster at all.
    return Read(path).value_or(SharedPostgres{});
}

std::optional<SharedPostgres> SharedPostgres::Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    SharedPostgres shared;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        // Lines without '=' are skipped, unknown names are ignored, and a repeated name keeps its
        // last value.
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        // A number that std::stoi or std::stol cannot parse or that is out of range rejects the
        // whole file; a valid prefix such as "5432x" still reads as 5432.
        try {
            if (name == "port") shared.port = std::stoi(value);
            if (name == "keeper") shared.keeper = static_cast<pid_t>(std::stol(value));
            if (name == "run") shared.run = static_cast<pid_t>(std::stol(value));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (name == "socket") shared.socketDir = value;
        if (name == "password") shared.password = value;
    }
    // keeper and run may stay 0; only port, socket and password are required.
    if (shared.port <= 0 || shared.socketDir.empty() || shared.password.empty()) {
        return std::nullopt;
    }
    return shared;
}

bool SharedPostgres::Write(const std::string& path) const {
    // The text goes to a sibling ".part" file, which is restricted to its owner because it holds
    // the password, then renamed over path, so a reader finds the old file or the new one, never a
    // partial one.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << "port=" << port << "\nsocket=" << socketDir << "\npassword=" << password
            << "\nkeeper=" << keeper << "\nrun=" << run << "\n";
        if (!out.flush()) return false;
    }
    std::filesystem::permissions(part, std::filesystem::perms(0600));
    return std::rename(part.c_str(), path.c_str()) == 0;
}

std::string SharedPostgres::Describe() const {
    return "127.0.0.1:" + std::to_string(port) + ", socket in " + socketDir;
}

}  // namespace kovra::test
