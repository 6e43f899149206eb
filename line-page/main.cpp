// drovik-line: the line's page. `drovik-line serve --line-db URL` serves
// every station's state and the line's figures over HTTP until SIGINT or
// SIGTERM. The one POSIX part here is the signals: blocked in every thread,
// taken by sigwait on the main one.
#include <signal.h>

#include <CLI/CLI.hpp>

#include <iostream>

#include "generated/drovik_version.h"
#include "line-page/line_data.h"
#include "line-page/line_server.h"
#include "station/line_db.h"
#include "station/station_file.h"

namespace {

// "HOST:PORT" or "[IPV6]:PORT"; false when it is neither.
bool SplitListen(const std::string& listen, std::string& host, int& port) {
    // The last colon separates host from port, so the colons inside an IPv6 address stay in the
    // host: "[::1]:8080" splits at the one before 8080.
    const std::size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == listen.size()) return false;
    host = listen.substr(0, colon);
    // The brackets come off here, giving "::1" for "[::1]", and main puts them back when it prints
    // the address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string digits = listen.substr(colon + 1);
    // At most five digits, and at least one by the check above, reach std::stoi, so it cannot
    // throw. A value such as 70000 passes here and is refused by the range test at the end.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return false;
    port = std::stoi(digits);
    return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits its creator's signal mask, so this must come before any thread is
    // started. Otherwise SIGINT or SIGTERM could be delivered to a thread that has it unblocked
    // and kill the process instead of waiting for sigwait.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    CLI::App app("drovik-line: the line's page, every station's state and the line's figures, over HTTP");
    app.set_version_flag("--version", std::string("drovik-line ") + drovik::kVersion);
    app.require_subcommand(1);
    CLI::App* serve = app.add_subcommand("serve", "serve the line's page until interrupted");
    std::string lineDb;
    std::string listen = "127.0.0.1:8080";
    int nStaleAfter = 15;
    serve->add_option("--line-db", lineDb, "the line's database (a role that may only read; no password in it)")
        ->required();
    serve->add_option("--listen", listen, "HOST:PORT to serve on (127.0.0.1:8080; behind a reverse proxy)");
    serve->add_option("--stale-after", nStaleAfter, "seconds without a station's row before it shows as stale")
        ->check(CLI::Range(2, 3600));
    std::string stationFile;
    serve->add_option("--station", stationFile,
                      "a station file whose shifts = [...] the page counts the current shift by (nothing else of "
                      "it is used)");
    CLI11_PARSE(app, argc, argv);

    // Stays empty without --station. Bad arguments or files end the program with 2, a failed start
    // with 1.
    std::vector<int> shiftStarts;
    if (!stationFile.empty()) {
        std::string problem;
        const std::optional<drovik::station::StationFile> file = drovik::station::LoadStationFile(stationFile, problem);
        if (!file) {
            std::cerr << "drovik-line: " << problem << "\n";
            return 2;
        }
        shiftStarts = file->shiftStarts;
    }

    std::string host;
    int port = 0;
    if (!SplitListen(listen, host, port)) {
        std::cerr << "drovik-line: --listen " << listen << " is not HOST:PORT; give one such as 127.0.0.1:8080\n";
        return 2;
    }
    if (const std::string problem = drovik::station::LineUrlProblem(lineDb); !problem.empty()) {
        std::cerr << "drovik-line: " << problem << "\n";
        return 2;
    }
    drovik::linepage::LineData data({lineDb, std::chrono::seconds(nStaleAfter), 5, shiftStarts});
    std::string error;
    if (!data.Start(error)) {
        std::cerr << "drovik-line: " << error << "\n";
        return 1;
    }
    // Declared after data, which it holds by reference, so on every return it is destroyed first.
    drovik::linepage::LineServer server(data);
    if (!server.Start(host, port, error)) {
        std::cerr << "drovik-line: " << error << "\n";
        return 1;
    }
    // Port() is printed rather than port, because port 0 lets the system choose.
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::cout << "drovik-line: the line's page is on http://" << shownHost << ":" << server.Port() << "/ ("
              << drovik::station::RedactedConnectionString(lineDb) << "); Ctrl-C ends it" << std::endl;
    int nSignal = 0;
    // A signal that arrived during start-up is still pending and is taken here at once.
    sigwait(&signals, &nSignal);
    // The server stops first, since its request threads work on data.
    server.Stop();
    data.Stop();
    return 0;
}
