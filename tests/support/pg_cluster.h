// pg_cluster.h - a throwaway PostgreSQL server for the line's tests and the
// benchmark: initdb in a temporary folder, run as the unprivileged user
// "nobody" when the tests run as root (the server refuses to run as root),
// listening on 127.0.0.1 on a free port with its unix socket in that folder,
// and stopped with `pg_ctl stop -m immediate` when it is destroyed (and at
// the process's exit, should a test end it early).
//
// The cluster has an owner role "drovik_owner" (the superuser, password
// "owner-secret") and a station role "drovik_station" (password
// "station-secret"), with the default privileges an earlier README set up
// (INSERT and SELECT on every table the owner makes), which line init
// narrows to what a station needs. Passwords reach libpq through a pgpass
// file named in the connection string (passfile=), never in it.
//
// Thread rules: one thread. Failures: Start, Stop and Restart return false
// with a message in error.
#pragma once

#include <string>
#include <vector>

namespace drovik::test {

class PgCluster {
public:
    PgCluster() = default;
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // initdb (once), then the server started and the roles made.
    bool Start(std::string& error);
    // pg_ctl stop -m immediate: the server goes away as a crash or a cable
    // would take it, its connections cut.
    bool Stop(std::string& error);
    // The same server again, on the same port.
    bool StartAgain(std::string& error);

    int Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    // The station's connection string (no password in it).
    std::string StationUrl() const;
    // The owner's (for line init and the tests' own checks).
    std::string OwnerUrl() const;
    // A pgpass file with a wrong password for the station role.
    std::string WrongPasswordUrl() const;
    // Runs SQL as the owner in the database "drovik" (through psql).
    bool Sql(const std::string& statement, std::string& error);

private:
    bool Run(const std::vector<std::string>& argv, std::string& error);
    bool StartServer(std::string& error);
    bool Psql(const std::string& database, const std::string& statement, std::string& error);

    std::string folder_;
    std::string bin_;
    int port_ = 0;
    bool running_ = false;
};

// The folder of initdb and pg_ctl (the newest /usr/lib/postgresql/N/bin), ""
// when PostgreSQL is not installed.
std::string PostgresBin();

}  // namespace drovik::test
