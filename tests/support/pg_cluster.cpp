// pg_cluster.cpp - see pg_cluster.h.
//
// POSIX here (mkdtemp, chown, a socket to find a free port, geteuid): a
// test's server needs its own folder owned by the user that runs it.
#include "tests/support/pg_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace drovik::test {

namespace {

namespace fs = std::filesystem;

// Files handed to the server get this id, while Run switches user by the name nobody; the two must
// mean the same account, or the server cannot enter its own folder.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A port nothing listens on now. Another program could take it before the
// server does; the server's start then fails with a clear log.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The port field is still 0, so bind lets the kernel choose an unused port and getsockname
    // tells which; if either call fails, the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // The port must be free again before the server can bind it.
    close(fd);
    return port;
}

// Leaves the file readable and writable by its owner alone, since libpq ignores a passfile that
// group or others can read. With bForServer, a root run gives the file to nobody, under whom the
// server's programs run; otherwise it stays with the user running the tests.
bool WriteFile(const std::string& path, const std::string& text, bool bForServer) {
    {
        std::ofstream file(path, std::ios::trunc);
        file << text;
        if (!file) return false;
    }
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    if (bForServer && geteuid() == 0) return chown(path.c_str(), kNobody, kNoGroup) == 0;
    return true;
}

// A file that cannot be opened gives "", so callers append the result to an error message without
// checking first.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Versions are compared as numbers: "10" gives 10 and beats "9.6", which gives 9, although it
// sorts lower as text. A missing directory sets ec and the loop runs zero times, so the result is
// "".
std::string PostgresBin() {
    std::string best;
    int nBest = -1;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const int n = std::atoi(entry.path().filename().c_str());
        if (n > nBest && fs::exists(entry.path() / "bin" / "initdb", ec)) {
            nBest = n;
            best = (entry.path() / "bin").string();
        }
    }
    return best;
}

// The server stops before its data is deleted. folder_ is empty when Start never got as far as
// making one, and then there is nothing to remove; errors are dropped because a destructor cannot
// report them.
PgCluster::~PgCluster() {
    std::string error;
    if (running_) Stop(error);
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

// Runs one program to its end and takes exit status 0 as success. On another status, error gets
// the program's name, the status, its output and what command.err holds. folder_ must exist
// already, since command.err is written there.
bool PgCluster::Run(const std::vector<std::string>& argv, std::string& error) {
    std::vector<std::string> command;
    // The server refuses to run as root: as root, its programs run as nobody.
    if (geteuid() == 0) command = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    const std::string errorPath = folder_ + "/command.err";
    test::ChildProcess child;
    if (!child.Start(command, errorPath, true, &error)) return false;
    std::string output;
    // The output is read before the wait: a child blocked on a full pipe would not exit.
    child.ReadToEnd(std::chrono::seconds(60), &output);
    const int status = child.WaitForExit(std::chrono::seconds(60));
    if (status == 0) return true;
    error = argv[0] + " ended with " + std::to_string(status) + ": " + output + ReadAll(errorPath);
    return false;
}

// Each step needs the one before: the folder must belong to nobody before initdb writes in it, the
// port must be known before the server starts, and the server must run before psql can make the
// database and roles. After a failure the destructor still removes the folder and stops a server
// that was started.
bool PgCluster::Start(std::string& error) {
    bin_ = PostgresBin();
    if (bin_.empty()) {
        error = "PostgreSQL is not installed (no /usr/lib/postgresql/N/bin/initdb); scripts/test installs it";
        return false;
    }
    // mkdtemp overwrites the X's in place, so this is a writable array. The folder it makes is
    // open to its owner alone, which is why a root run must then give it to nobody.
    char pattern[] = "/tmp/drovik-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error = "cannot make a temporary folder";
        return false;
    }
    folder_ = pattern;
    if (geteuid() == 0 && chown(folder_.c_str(), kNobody, kNoGroup) != 0) {
        error = "cannot give " + folder_ + " to nobody";
        return false;
    }
    // initdb reads this file as nobody in a root run, hence the true.
    if (!WriteFile(folder_ + "/owner.password", "owner-secret\n", true)) {
        error = "cannot write the owner's password file";
        return false;
    }
    // --no-sync and fsync=off: a test's server need not survive a power loss.
    if (!Run({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "drovik_owner", "--pwfile=" + folder_ + "/owner.password",
              "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--no-sync", "--no-instructions"},
             error))
        return false;
    // Picked after initdb, so that only the server's start lies between finding the port and using
    // it.
    port_ = FreePort();
    if (!StartServer(error)) return false;
    const std::string pgpass = "127.0.0.1:" + std::to_string(port_) + ":drovik:";
    if (!WriteFile(folder_ + "/station.pgpass", pgpass + "drovik_station:station-secret\n", false) ||
        !WriteFile(folder_ + "/owner.pgpass", pgpass + "drovik_owner:owner-secret\n", false) ||
        !WriteFile(folder_ + "/wrong.pgpass", pgpass + "drovik_station:not-the-secret\n", false)) {
        error = "cannot write the pgpass files";
        return false;
    }
    // The roles: the owner creates the schema (line init), which sets what
    // the stations may do; the default privileges are those an earlier
    // README had a line set up, wider than a station needs.
    return Psql("postgres", "CREATE DATABASE drovik", error) &&
           Psql("postgres", "CREATE ROLE drovik_station LOGIN PASSWORD 'station-secret'", error) &&
           Sql("ALTER DEFAULT PRIVILEGES FOR ROLE drovik_owner IN SCHEMA public "
               "GRANT SELECT, INSERT ON TABLES TO drovik_station",
               error);
}

// Connects through the unix socket in folder_, where --auth-local=trust asks for no password. -X
// keeps a user's psqlrc out, and ON_ERROR_STOP makes a failed statement an error for Run to see.
// Start passes "postgres" first because drovik does not exist until that statement has run.
bool PgCluster::Psql(const std::string& database, const std::string& statement, std::string& error) {
    return Run({bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", folder_, "-p", std::to_string(port_),
                "-U", "drovik_owner", "-d", database, "-c", statement},
               error);
}

// Default privileges count only in the database where they are set, so Start sets them through
// here and not in "postgres".
bool PgCluster::Sql(const std::string& statement, std::string& error) { return Psql("drovik", statement, error); }

bool PgCluster::StartServer(std::string& error) {
    // pg_ctl takes the server's options as one string after -o. -k puts the unix socket in
    // folder_, where Psql looks for it.
    const std::string options =
        "-h 127.0.0.1 -p " + std::to_string(port_) + " -k " + folder_ + " -c fsync=off -c max_connections=40";
    // -w waits until the server is ready, so psql can connect as soon as this returns. -l sends
    // the server's output to a file; otherwise the server would hold pg_ctl's output open after
    // pg_ctl ended.
    if (!Run({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-l", folder_ + "/server.log", "-w", "-t", "60", "-o",
              options, "start"},
             error)) {
        error += ReadAll(folder_ + "/server.log");
        return false;
    }
    running_ = true;
    return true;
}

// An immediate stop skips the final checkpoint, so the next StartAgain goes through crash
// recovery. If pg_ctl fails, running_ stays true and the destructor tries once more.
bool PgCluster::Stop(std::string& error) {
    if (!Run({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-w", "-t", "60", "stop", "-m", "immediate"}, error))
        return false;
    running_ = false;
    return true;
}

// Keeps port_ rather than finding a new one, because the pgpass files and any URL already given
// out contain it. Start must have made the cluster first.
bool PgCluster::StartAgain(std::string& error) { return StartServer(error); }

std::string PgCluster::StationUrl() const {
    return "postgresql://drovik_station@127.0.0.1:" + std::to_string(port_) + "/drovik?passfile=" + folder_ +
           "/station.pgpass";
}

std::string PgCluster::OwnerUrl() const {
    return "postgresql://drovik_owner@127.0.0.1:" + std::to_string(port_) + "/drovik?passfile=" + folder_ +
           "/owner.pgpass";
}

// Goes over TCP, where scram-sha-256 checks the password; over the unix socket the role would be
// let in without one.
std::string PgCluster::WrongPasswordUrl() const {
    return "postgresql://drovik_station@127.0.0.1:" + std::to_string(port_) + "/drovik?passfile=" + folder_ +
           "/wrong.pgpass";
}

}  // namespace drovik::test
