#include "sim_command_line.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

namespace drovik::sim {
namespace {

bool ParseInt(const std::string& text, long long min, long long max, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

// "image:5", "loader:0x3" ("x3": three times).
bool ParseFrameFault(const std::string& text, FrameFault* fault) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string phase = text.substr(0, colon);
    if (phase == "loader") {
        fault->phase = FramePhase::kLoader;
    } else if (phase == "image") {
        fault->phase = FramePhase::kImage;
    } else {
        return false;
    }
    std::string rest = text.substr(colon + 1);
    long long times = 1;
    const size_t x = rest.find('x');
    if (x != std::string::npos) {
        if (!ParseInt(rest.substr(x + 1), 1, 1000000, &times)) return false;
        rest = rest.substr(0, x);
    }
    long long frame = 0;
    if (!ParseInt(rest, 0, 1000000, &frame)) return false;
    fault->frame = static_cast<int>(frame);
    fault->times = static_cast<int>(times);
    return true;
}

}  // namespace

std::string SimUsage(const std::string& program) {
    return "Usage: " + program + R"( [OPTION]...
A simulated camera module on a pseudo-terminal. Prints the device path (for
DROVIK_COM1) as the first line on standard output, then logs every event to
standard error. SIGUSR1 resets the module; SIGINT or SIGTERM end the program.

The module: on reset the boot monitor sends "ROM-DN" and repeats it until the
tool answers ">rom-dn<"; it takes the first stage in frames until SUB_END,
checks it and starts it; the first stage sends "synch" and "VORKA01", waits for
">kelsio1" and the start block "0004", takes the image block by block (PROG
programs a block) and completes it on EOT. Each frame is answered with 13 bytes:
the 8 address digits, a status ('0' accepted, '1' checksum mismatch, '2' address
out of order, '3' malformed checksum line, '4' block full, or the refusal
fault's status), ':', the XOR of the data in two hex digits, CR.

Output:
  --out FILE            write the received image to FILE on every EOT
  --transcript FILE     write one line per event to FILE
  --link PATH           make PATH a symbolic link to the device
  --quiet               do not log events to standard error
  --once                exit after the first EOT: 0 when the image came cleanly,
                        1 when a check failed on the way
  --loop                after EOT, back to the boot monitor for the next download

Timing:
  --start-delay MS      from start to the first reset (default 100)
  --no-start-reset      no reset at start; wait for SIGUSR1
  --announce-every MS   repeat the announcement until answered (default 1000; 0: once)
  --sync-pause MS       first-stage start-up before "synch" and pause before
                        "VORKA01" (default 20)
  --program-ms MS       the module is busy this long after each PROG (default 0)
  --turnaround MS       it answers a frame this long after the frame (default 0)
  --watchdog MS         back to the boot monitor when the tool has been quiet this
                        long mid-download (default 8000; 0: never)
  --pace                carry bytes at 57600 baud with 2 stop bits (11 bits a
                        byte, 5236 bytes/s) in both directions
  --baud N              pace at N baud instead (implies --pace)

Faults. WHERE names a frame: loader:K is first-stage frame K (0 to 17), image:K
is image frame K counted over the whole download from 0 (with 32-frame blocks,
image:33 is the second frame of the second block); a resend keeps its number.
Add xN to fire N times, e.g. image:5x3 refuses the first three sends of image
frame 5.
  --refuse WHERE        reply with a refusal status
  --refuse-status C     the refusal's status character (default 9)
  --wrong-echo WHERE    echo the address plus 0x800
  --late-reply WHERE    hold the reply back past the tool's 3000 ms reply limit
  --late-reply-ms MS    by this much more than the turnaround (default 3300)
  --split-reply WHERE   send the reply in two pieces
  --split-at N          bytes in the first piece (default 5)
  --split-pause MS      pause between the pieces (default 40)
  --stray WHERE         stray bytes ('*') before the reply
  --stray-count N       how many (default 3)
  --long-reply WHERE    a reply longer than 13 bytes
  --long-extra N        extra bytes after it (default 4, the last one CR)
  --silent-from WHERE   reply no more from this frame on, until a reset
  --reset-at WHERE      reboot on this frame and announce "ROM-DN" again
  --nul-announce        NUL bytes inside the announcement lines
  --noisy-announce      noise bytes and a false start in the announcement lines
  --hangup-after BYTES  after receiving BYTES bytes, close the port (it disappears)

Exit status: 0 ended by a signal, or --once with a clean image; 1 --once with
failed checks; 2 bad command line; 3 no pseudo-terminal, link or file; 4 --once
ended without an image, or the port was hung up.
)";
}

bool ParseSimCommandLine(const std::vector<std::string>& args, SimProgramOptions* options,
                         std::string* error) {
    SimOptions& sim = options->sim;
    FaultOptions& faults = sim.faults;
    ProtocolOptions& protocol = sim.protocol;

    using Handler = std::function<bool(const std::string&)>;
    auto ms = [](int* target) {
        return Handler([target](const std::string& v) {
            long long n;
            if (!ParseInt(v, 0, 3600000, &n)) return false;
            *target = static_cast<int>(n);
            return true;
        });
    };
    auto count = [](int* target) {
        return Handler([target](const std::string& v) {
            long long n;
            if (!ParseInt(v, 0, 4096, &n)) return false;
            *target = static_cast<int>(n);
            return true;
        });
    };
    auto where = [](FrameFault* target) {
        return Handler([target](const std::string& v) { return ParseFrameFault(v, target); });
    };
    auto text = [](std::string* target) {
        return Handler([target](const std::string& v) {
            *target = v;
            return !v.empty();
        });
    };

    const std::map<std::string, std::function<void()>> flags = {
        {"--help", [&] { options->help = true; }},
        {"--once", [&] { options->once = true; }},
        {"--loop", [&] { protocol.loop = true; }},
        {"--quiet", [&] { options->quiet = true; }},
        {"--pace", [&] { sim.pace = true; }},
        {"--no-start-reset", [&] { sim.reset_on_start = false; }},
        {"--nul-announce", [&] { faults.announce_nuls = true; }},
        {"--noisy-announce", [&] { faults.announce_noise = true; }},
    };
    const std::map<std::string, Handler> valued = {
        {"--out", text(&sim.output_path)},
        {"--transcript", text(&options->transcript_path)},
        {"--link", text(&sim.link_path)},
        {"--start-delay", ms(&sim.start_delay_ms)},
        {"--announce-every", ms(&protocol.announce_every_ms)},
        {"--sync-pause", ms(&protocol.sync_pause_ms)},
        {"--program-ms", ms(&protocol.program_ms)},
        {"--turnaround", ms(&protocol.turnaround_ms)},
        {"--watchdog", ms(&protocol.watchdog_ms)},
        {"--baud", Handler([&](const std::string& v) {
             long long n;
             if (!ParseInt(v, 50, 4000000, &n)) return false;
             sim.baud = static_cast<int>(n);
             sim.pace = true;
             return true;
         })},
        {"--refuse", where(&faults.refuse)},
        {"--refuse-status", Handler([&](const std::string& v) {
             if (v.size() != 1 || v[0] == '0' || v[0] == '\r') return false;
             faults.refuse_status = v[0];
             return true;
         })},
        {"--wrong-echo", where(&faults.wrong_echo)},
        {"--late-reply", where(&faults.late_reply)},
        {"--late-reply-ms", ms(&faults.late_reply_ms)},
        {"--split-reply", where(&faults.split_reply)},
        {"--split-at", count(&faults.split_at)},
        {"--split-pause", ms(&faults.split_pause_ms)},
        {"--stray", where(&faults.stray_bytes)},
        {"--stray-count", count(&faults.stray_count)},
        {"--long-reply", where(&faults.long_reply)},
        {"--long-extra", count(&faults.long_extra)},
        {"--silent-from", where(&faults.silent_from)},
        {"--reset-at", where(&faults.reset_at)},
        {"--hangup-after", Handler([&](const std::string& v) {
             long long n;
             if (!ParseInt(v, 0, 1LL << 40, &n)) return false;
             faults.hangup_after_bytes = n;
             return true;
         })},
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool has_value = false;
        const size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        if (name == "-h") name = "--help";
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (has_value) {
                *error = name + " takes no value";
                return false;
            }
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            *error = "unknown option " + args[i];
            return false;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (!option->second(value)) {
            *error = "bad value for " + name + ": \"" + value + "\"";
            return false;
        }
    }
    if (options->once && protocol.loop) {
        *error = "--once and --loop exclude each other";
        return false;
    }
    return true;
}

}  // namespace drovik::sim
