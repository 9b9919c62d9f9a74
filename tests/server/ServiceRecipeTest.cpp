// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's recipe in README ("Several servers") as far as a machine
// without systemd as PID 1 can follow it: two servers started with the
// command line of the installed kovra-server@.service, each with its
// credentials folder laid out as systemd lays it out, on a PostgreSQL role
// with a password; nginx in front of them with README's own site and a
// certificate from an authority made here; lookups with the real client
// over HTTPS; then README's backup and restore.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LoopbackHttpServer.h"
#include "PostgresCluster.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TlsTestServer.h"

using namespace kovra::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCheckKey = "SHOP-CHECK-1";

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the file with the mode; false when it could not.
bool WriteFile(const fs::path& file, const std::string& text, mode_t mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    return ::chmod(file.c_str(), mode) == 0;
}

// Replaces the one occurrence of from; false when there is not exactly one.
bool ReplaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

// What the test needs of a unit file: its Environment= values and the
// words of its ExecStart=, as systemd reads them for this unit (one
// ExecStart= without quotes, Environment= quoted as a whole or not at all).
struct Unit {
    std::map<std::string, std::string> environment;
    std::vector<std::string> execStart;
};

Unit ReadUnit(const fs::path& file) {
    Unit unit;
    std::istringstream lines(ReadText(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Environment=", 0) == 0) {
            std::string value = line.substr(std::strlen("Environment="));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            const auto equals = value.find('=');
            if (equals != std::string::npos) {
                unit.environment[value.substr(0, equals)] = value.substr(equals + 1);
            }
        } else if (line.rfind("ExecStart=", 0) == 0) {
            std::istringstream words(line.substr(std::strlen("ExecStart=")));
            for (std::string word; words >> word;) unit.execStart.push_back(word);
        }
    }
    return unit;
}

// The specifiers of an instance that the unit uses.
std::string Expand(std::string text, const std::string& instance, const std::string& credentials) {
    for (std::string::size_type at = 0; (at = text.find('%', at)) != std::string::npos;) {
        const char which = at + 1 < text.size() ? text[at + 1] : '\0';
        const std::string by = which == 'i' ? instance : which == 'd' ? credentials : "%";
        text.replace(at, 2, by);
        at += by.size();
    }
    return text;
}

// The service's command line for an instance, as systemd builds it: each
// ${NAME} one argument, the program the one under test.
std::vector<std::string> CommandLineOf(const Unit& unit, const std::string& instance,
                                       const std::string& credentials,
                                       const std::map<std::string, std::string>& dropIn) {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < unit.execStart.size(); ++i) {
        const std::string& word = unit.execStart[i];
        if (word.size() > 3 && word.rfind("${", 0) == 0 && word.back() == '}') {
            const std::string name = word.substr(2, word.size() - 3);
            const auto over = dropIn.find(name);
            const auto value = over != dropIn.end() ? over->second : unit.environment.at(name);
            words.push_back(Expand(value, instance, credentials));
        } else {
            words.push_back(Expand(word, instance, credentials));
        }
    }
    return words;
}

// README's nginx site for the servers: the indented block that begins with
// "upstream kovra_servers {" in the section "Several servers".
std::string ReadmeSite(const std::string& readme) {
    const auto section = readme.find("\n## Several servers\n");
    if (section == std::string::npos) return {};
    const auto start = readme.find("upstream kovra_servers {", section);
    if (start == std::string::npos) return {};
    const auto lineStart = readme.rfind('\n', start) + 1;
    const std::string indent = readme.substr(lineStart, start - lineStart);
    std::string site;
    std::istringstream lines(readme.substr(lineStart));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.rfind(indent, 0) != 0) break;
        site += line.empty() ? "\n" : line.substr(indent.size()) + "\n";
    }
    while (site.size() > 1 && site[site.size() - 2] == '\n') site.pop_back();
    return site;
}

bool WritePem(const fs::path& file, const std::function<int(FILE*)>& write) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "w"), &std::fclose);
    return out && write(out.get()) == 1;
}

// The process has ended (and waits to be reaped).
bool Ended(pid_t pid) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end == std::string::npos || stat.compare(end, 3, ") Z") == 0;
}

// True once something accepts connections on 127.0.0.1:port, within the
// bound, while the process runs.
bool AcceptsConnections(ChildProcess& process, int port) {
    const auto deadline = std::chrono::steady_clock::now() + kChildBound;
    while (std::chrono::steady_clock::now() < deadline && !Ended(process.Pid())) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// "剩余查询次数: N" of a paid answer; -1 when it has none.
int CreditsLeft(const std::string& answer) {
    std::smatch match;
    return std::regex_search(answer, match, std::regex("剩余查询次数: ([0-9]+)"))
               ? std::stoi(match[1])
               : -1;
}

// Lookup lines ("... paid") in a server's log.
int PaidLines(const std::string& log) {
    int lines = 0;
    for (auto at = log.find(" paid\n"); at != std::string::npos; at = log.find(" paid\n", at + 1)) {
        ++lines;
    }
    return lines;
}

class ServiceRecipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(KOVRA_NGINX).empty()) GTEST_SKIP() << "nginx is not installed";
        m_service.parentDeathSignal = SIGKILL;
        m_service.workingDirectory = "/";
        if (::geteuid() == 0) {
            // As systemd's DynamicUser: a user of its own, who owns its
            // credentials and nothing else; unless it cannot reach the
            // program under test (a build in root's home).
            const passwd* nobody = ::getpwnam("nobody");
            ASSERT_NE(nobody, nullptr) << "running as root, and there is no user nobody";
            ChildOptions asNobody = m_service;
            asNobody.uid = nobody->pw_uid;
            asNobody.gid = nobody->pw_gid;
            if (RunToEnd(KOVRA_SERVER_EXE, {"--version"}, asNobody).status == 0) {
                m_service = asNobody;
                fs::permissions(m_dir.Path(), fs::perms(0711));
            }
        }
    }

    // /etc/kovra as the recipe makes it, as root would: the folder 0700,
    // the secret (64 hexadecimal digits from openssl rand) and the
    // password file 0600.
    void MakeEtcKovra() {
        const fs::path etc = m_dir.Path() / "etc-kovra";
        fs::create_directory(etc);
        fs::permissions(etc, fs::perms(0700));
        const RunOutcome secret = RunToEnd("openssl", {"rand", "-hex", "32"});
        ASSERT_EQ(secret.status, 0) << secret.output;
        ASSERT_TRUE(WriteFile(etc / "secret", secret.output, 0600));
        ASSERT_TRUE(WriteFile(etc / "pgpass",
                              "localhost:" + std::to_string(m_cluster.Port()) +
                                  ":kovra:kovra:" + m_cluster.Password() + "\n",
                              0600));
        m_etc = etc;
    }

    // What systemd makes of LoadCredential= for one instance: a folder
    // /run/credentials/<unit> of mode 0500 holding read-only copies (0400)
    // that the service's user owns (systemd 252 on its ramfs, which has no
    // ACLs).
    fs::path CredentialsFolder(const std::string& unitName) {
        const fs::path folder = m_dir.Path() / "run-credentials" / unitName;
        fs::create_directories(folder);
        for (const char* id : {"secret", "pgpass"}) {
            const fs::path copy = folder / id;
            EXPECT_TRUE(WriteFile(copy, ReadText(m_etc / id), 0400));
            if (m_service.uid) {
                EXPECT_EQ(::chown(copy.c_str(), *m_service.uid, m_service.gid), 0);
            }
        }
        fs::permissions(folder.parent_path(), fs::perms(0755));
        fs::permissions(folder, fs::perms(0500));
        if (m_service.uid) {
            EXPECT_EQ(::chown(folder.c_str(), *m_service.uid, m_service.gid), 0);
        }
        return folder;
    }

    // kovra-server@<instance>.service started by hand, without waiting
    // for it; false when the unit has no command.
    bool StartInstance(const std::string& instance, const std::string& credentialsName) {
        const Unit unit = ReadUnit(KOVRA_TEMPLATE_UNIT);
        EXPECT_FALSE(unit.execStart.empty());
        if (unit.execStart.empty() || !unit.environment.count("KOVRA_DB")) return false;
        EXPECT_EQ(unit.execStart.front(), std::string(KOVRA_UNIT_BINDIR) + "/kovra-server");
        // The drop-in README shows for a database elsewhere: here, the
        // cluster's port.
        const std::map<std::string, std::string> dropIn = {
            {"KOVRA_DB",
             unit.environment.at("KOVRA_DB") + " port=" + std::to_string(m_cluster.Port())}};
        const fs::path credentials = CredentialsFolder(credentialsName);
        auto args = CommandLineOf(unit, instance, credentials.string(), dropIn);
        ChildOptions options = m_service;
        // HOME as systemd sets it for a dynamic user: no ~/.pgpass to fall back on.
        options.setEnv = {"CREDENTIALS_DIRECTORY=" + credentials.string(), "HOME=/"};
        options.unsetEnv = {"PGPASSFILE", "PGPASSWORD", "PGHOST", "PGPORT", "PGUSER"};
        m_servers.push_back(
            std::make_unique<ChildProcess>(KOVRA_SERVER_EXE, std::move(args), options));
        return true;
    }

    // nginx with README's site for the two servers, on a free port; the port,
    // 0 when it did not start.
    int StartNginx(int first, int second) {
        std::string site = ReadmeSite(ReadText(KOVRA_README));
        EXPECT_FALSE(site.empty()) << "README has no nginx site in \"Several servers\"";
        const fs::path dir = m_dir.Path() / "nginx";
        fs::create_directories(dir);
        const kovra::test::Credentials certificate =
            m_authority.Issue({"localhost", "IP:127.0.0.1"});
        EXPECT_TRUE(WritePem(dir / "fullchain.pem", [&](FILE* out) {
            return PEM_write_X509(out, certificate.certificate.get());
        }));
        EXPECT_TRUE(WritePem(dir / "privkey.pem", [&](FILE* out) {
            return PEM_write_PrivateKey(out, certificate.key.get(), nullptr, nullptr, 0, nullptr,
                                        nullptr);
        }));
        EXPECT_TRUE(ReplaceOnce(site, "127.0.0.1:22701", "127.0.0.1:" + std::to_string(first)));
        EXPECT_TRUE(ReplaceOnce(site, "127.0.0.1:22702", "127.0.0.1:" + std::to_string(second)));
        EXPECT_TRUE(ReplaceOnce(site, "/etc/ssl/kovra/fullchain.pem", (dir / "fullchain.pem")));
        EXPECT_TRUE(ReplaceOnce(site, "/etc/ssl/kovra/privkey.pem", (dir / "privkey.pem")));
        EXPECT_TRUE(ReplaceOnce(site, "    listen [::]:443 ssl;\n", ""));
        // What Debian's /etc/nginx/nginx.conf gives a site in conf.d, with
        // every file in the test's folder.
        std::string user;
        if (::geteuid() == 0) {
            // Debian's nginx runs its workers as www-data; any user but
            // root will do here.
            const passwd* nobody = ::getpwnam("nobody");
            const group* nobodyGroup = nobody ? ::getgrgid(nobody->pw_gid) : nullptr;
            if (nobodyGroup) user = "user nobody " + std::string(nobodyGroup->gr_name) + ";\n";
        }
        const std::string d = dir.string();
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const int port = closedPort();
            std::string here = site;
            EXPECT_TRUE(ReplaceOnce(here, "listen 443 ssl;",
                                    "listen 127.0.0.1:" + std::to_string(port) + " ssl;"));
            EXPECT_TRUE(WriteFile(dir / "kovra.conf", here, 0644));
            EXPECT_TRUE(WriteFile(
                dir / "nginx.conf",
                user + "daemon off;\nworker_processes 1;\npid " + d + "/nginx.pid;\nerror_log " +
                    d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n" +
                    "    access_log " + d + "/access.log;\n    client_body_temp_path " + d +
                    "/body;\n    proxy_temp_path " + d + "/proxy;\n    fastcgi_temp_path " + d +
                    "/fastcgi;\n    uwsgi_temp_path " + d + "/uwsgi;\n    scgi_temp_path " + d +
                    "/scgi;\n    include " + d + "/kovra.conf;\n}\n",
                0644));
            const RunOutcome check =
                RunToEnd(KOVRA_NGINX,
                         {"-t", "-q", "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"});
            EXPECT_EQ(check.status, 0) << "nginx -t:\n"
                                       << check.output << ReadText(dir / "error.log");
            if (check.status != 0) return 0;
            ChildOptions options;
            options.parentDeathSignal = SIGKILL;
            m_nginx = std::make_unique<ChildProcess>(
                KOVRA_NGINX,
                std::vector<std::string>{"-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
                options);
            if (AcceptsConnections(*m_nginx, port)) return port;
            const std::string log = ReadText(dir / "error.log");
            m_nginx->Stop(SIGQUIT);
            if (log.find("Address already in use") == std::string::npos) {
                ADD_FAILURE() << "nginx did not start:\n" << m_nginx->Output() << log;
                return 0;
            }
        }
        return 0;
    }

    // The first key, as README's check adds it: the units make no demo key.
    RunOutcome AddCheckKey() {
        ChildOptions options;
        options.input = std::string(kCheckKey) + "\n";
        return RunToEnd(KOVRA_SERVER_EXE,
                        {"--add-key", "-", "--credits", "500", "--label", "first shop", "--db",
                         "host=localhost port=" + std::to_string(m_cluster.Port()) +
                             " dbname=kovra user=kovra passfile=" + (m_etc / "pgpass").string(),
                         "--secret-file", (m_etc / "secret").string()},
                        options);
    }

    // The client's lookup with that key, as README's check has it.
    RunOutcome PaidLookup(const std::string& endpoint) {
        ChildOptions options;
        options.input = std::string(kCheckKey) + "\n";
        options.workingDirectory = m_dir.Path();
        options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
        return RunToEnd(KOVRA_EXE,
                        {"--query", "F17QH2XYG5MQ", "--key-file", "-", "--endpoint", endpoint,
                         "--cafile", (m_dir.Path() / "ca.pem").string()},
                        options);
    }

    // pg_dump or pg_restore as README has them: the role kovra over TCP,
    // its password from /etc/kovra/pgpass.
    RunOutcome PgTool(const std::string& tool, std::vector<std::string> args) {
        ChildOptions options;
        options.setEnv = {"PGPASSFILE=" + (m_etc / "pgpass").string()};
        options.unsetEnv = {"PGPASSWORD"};
        args.insert(args.begin(), {"--host=localhost", "--port=" + std::to_string(m_cluster.Port()),
                                   "--username=kovra", "--no-password"});
        return RunToEnd(std::string(KOVRA_PG_BINDIR "/") + tool, args, options);
    }

    // SIGTERM to every server; each must end with status 0 as under
    // "systemctl stop".
    void StopAll() {
        for (auto& server : m_servers) {
            if (server->Pid() != 0) {
                EXPECT_EQ(server->Stop(), 0) << server->Output();
            }
        }
        m_servers.clear();
    }

    // What is left after a failure ends, by its own pid.
    void TearDown() override {
        if (m_nginx && m_nginx->Pid() != 0) m_nginx->Stop(SIGQUIT);
        for (auto& server : m_servers) {
            if (server->Pid() != 0) server->Stop();
        }
    }

    TempDir m_dir{"kovra-recipe"};  // first: removed after everything else has ended
    PostgresCluster m_cluster;
    TestAuthority m_authority{"Kovra recipe test CA"};
    ChildOptions m_service;
    fs::path m_etc;
    std::vector<std::unique_ptr<ChildProcess>> m_servers;
    std::unique_ptr<ChildProcess> m_nginx;
};

TEST_F(ServiceRecipeTest, TwoInstancesBehindNginxAnswerOverHttpsAndSurviveARestore) {
    ASSERT_TRUE(m_cluster.Running()) << m_cluster.Problem();
    ASSERT_NO_FATAL_FAILURE(MakeEtcKovra());

    // Step: both instances, as "systemctl enable --now" starts them together
    // on the empty database. The instance names the port; here 0, a free
    // one, since no port may be fixed.
    ASSERT_TRUE(StartInstance("0", "kovra-server@22701.service"));
    ASSERT_TRUE(StartInstance("0", "kovra-server@22702.service"));
    const int first = WaitForListening(*m_servers[0]);
    const int second = WaitForListening(*m_servers[1]);
    ASSERT_NE(first, 0) << m_servers[0]->Output();
    ASSERT_NE(second, 0) << m_servers[1]->Output();
    for (auto& server : m_servers) {
        const std::string log = server->Output();
        EXPECT_EQ(log.find(m_cluster.Password()), std::string::npos) << "the password was shown";
        EXPECT_EQ(log.find("warning"), std::string::npos) << log;
    }

    // Step: nginx with TLS in front of them.
    m_authority.WriteCertificate(m_dir.Path() / "ca.pem");
    const int https = StartNginx(first, second);
    ASSERT_NE(https, 0);

    // Step: the check, twice: nginx takes turns, and both servers spend from
    // the one database.
    const std::string endpoint = "https://127.0.0.1:" + std::to_string(https) + "/info.asmx";
    const RunOutcome added = AddCheckKey();
    ASSERT_EQ(added.status, 0) << added.output;
    const RunOutcome one = PaidLookup(endpoint);
    ASSERT_EQ(one.status, 0) << one.output << ReadText(m_dir.Path() / "nginx" / "error.log");
    EXPECT_NE(one.output.find("iPhone 6 16GB"), std::string::npos) << one.output;
    const RunOutcome two = PaidLookup(endpoint);
    ASSERT_EQ(two.status, 0) << two.output;
    const int before = CreditsLeft(one.output);
    EXPECT_GT(before, 0) << one.output;
    EXPECT_EQ(CreditsLeft(two.output), before - 1) << two.output;
    EXPECT_EQ(PaidLines(m_servers[0]->Output()), 1) << m_servers[0]->Output();
    EXPECT_EQ(PaidLines(m_servers[1]->Output()), 1) << m_servers[1]->Output();

    // Step: backup, a credit spent after it, then the restore with every
    // server stopped; the credit comes back.
    const std::string dump = (m_dir.Path() / "kovra.dump").string();
    const RunOutcome dumped = PgTool("pg_dump", {"--format=custom", "--file=" + dump, "kovra"});
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    const RunOutcome three = PaidLookup(endpoint);
    EXPECT_EQ(CreditsLeft(three.output), before - 2) << three.output;
    StopAll();
    const RunOutcome restored = PgTool(
        "pg_restore", {"--dbname=kovra", "--clean", "--if-exists", "--single-transaction", dump});
    ASSERT_EQ(restored.status, 0) << restored.output;
    // Started again (on other ports, which nginx does not know: the check
    // asks the server itself).
    ASSERT_TRUE(StartInstance("0", "kovra-server@22701.service-again"));
    const int again = WaitForListening(*m_servers[0]);
    ASSERT_NE(again, 0) << m_servers[0]->Output();
    const RunOutcome after = PaidLookup(EndpointAt(again));
    EXPECT_EQ(CreditsLeft(after.output), before - 2) << after.output;
}

}  // namespace
