/*
 * Turns the simulator's arguments into its option structures and holds the help text that
 * describes them. Each option is first bound to a field or a small check, then one Parse call runs
 * those bindings over the arguments, and last comes the one rule that spans two options. Fields
 * not named on the command line keep what the caller put there. The help text is plain text, so a
 * changed option, range or default has to be changed there by hand.
 */
#include "sim/sim_command_line.h"

#include "sim/option_parser.h"

namespace drovik::sim {
namespace {

// "image:5", "loader:0x3" ("x3": three times).
bool ParseFrameFault(const std::string& text, FrameFault* fault) {
    // "image:5x3" splits at the colon into the phase "image" and the rest "5x3", which the 'x'
    // splits again into frame 5 and 3 times. "loader:0x3" is therefore frame 0 three times, not a
    // hexadecimal number.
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
        // At least one firing is required, and "5x" is refused because the text after the 'x' is
        // empty.
        if (!ParseWholeNumber(rest.substr(x + 1), 1, 1000000, &times)) return false;
        rest = rest.substr(0, x);
    }
    long long frame = 0;
    if (!ParseWholeNumber(rest, 0, 1000000, &frame)) return false;
    // Both numbers are at most 1000000, so the casts to int lose nothing. On a refusal above, the
    // phase may already have been written, but the frame and the count are untouched.
    fault->frame = static_cast<int>(frame);
    fault->times = static_cast<int>(times);
    return true;
}

}  // namespace

std::string SimUsage(const std::string& program) {
    // The raw string ends at the first closing parenthesis directly followed by a double quote, so
    // the help text must not contain that pair. The program name is the only part filled in at run
    // time.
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
  --reset-after-prog N  reboot right after programming image block N (1 = the
                        first), inside the tool's pause after that PROG
  --hangup-after-prog N close the port right after programming image block N,
                        inside the tool's pause after that PROG

An operator who seats one module at a time (drovik-cli flash --loop, the
station window): without --loop a flashed module stays silent, as one left in
the fixture, and each SIGUSR1 plays the next module seated and reset:
  drovik-sim --no-start-reset --announce-every 0 > sim.dev & SIM=$!; sleep 1
  drovik-cli flash camera.pmx --loop -p A1=$(head -1 sim.dev) &
  kill -USR1 $SIM     # a module seated and reset; again for the next one
Send the next SIGUSR1 once the station says "waiting: reset the module" again:
it takes a module only after 2 s of quiet on the line since the last one, and a
reset sooner is the flashed module still seated ("remove the module"), not
flashed. With --announce-every 0 the boot monitor announces once, so such a
reset is only passed over; by default it repeats "ROM-DN" every second until
answered, which keeps the line busy and the position waiting, as a real module
does. One drovik-sim per position (each with its own --link) makes a fixture;
--loop plays a module never taken out: it announces itself again after EOT.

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
    // One hour in milliseconds, the limit for each time option here; it fits the int fields that
    // Number writes.
    constexpr long long kMaxMs = 3600000;
    constexpr long long kMaxCount = 4096;

    OptionParser parser;
    // Help only sets a field and parsing goes on, so "--help --bogus" still fails with the unknown
    // option.
    parser.Flag("--help", [&] { options->help = true; });
    parser.Flag("--once", [&] { options->once = true; });
    parser.Flag("--loop", [&] { protocol.loop = true; });
    parser.Flag("--quiet", [&] { options->quiet = true; });
    parser.Flag("--pace", [&] { sim.pace = true; });
    parser.Flag("--no-start-reset", [&] { sim.reset_on_start = false; });
    parser.Flag("--nul-announce", [&] { faults.announce_nuls = true; });
    parser.Flag("--noisy-announce", [&] { faults.announce_noise = true; });
    // Text refuses an empty value, so "--out=" is an error and not a way to switch the output off.
    parser.Text("--out", &sim.output_path);
    parser.Text("--transcript", &options->transcript_path);
    parser.Text("--link", &sim.link_path);
    parser.Number("--start-delay", 0, kMaxMs, &sim.start_delay_ms);
    parser.Number("--announce-every", 0, kMaxMs, &protocol.announce_every_ms);
    parser.Number("--sync-pause", 0, kMaxMs, &protocol.sync_pause_ms);
    parser.Number("--program-ms", 0, kMaxMs, &protocol.program_ms);
    parser.Number("--turnaround", 0, kMaxMs, &protocol.turnaround_ms);
    parser.Number("--watchdog", 0, kMaxMs, &protocol.watchdog_ms);
    // Not a plain Number because it sets two fields: "--baud 9600" also turns pacing on, with or
    // without "--pace" and in either order.
    parser.Value("--baud", [&](const std::string& v) {
        long long n;
        if (!ParseWholeNumber(v, 50, 4000000, &n)) return false;
        sim.baud = static_cast<int>(n);
        sim.pace = true;
        return true;
    });
    // The inner lambda copies the target pointer, since it runs during Parse, long after this
    // call's parameters are gone. Each fault has one target, so giving the same option twice keeps
    // the last frame and does not add a second.
    auto where = [&](const char* name, FrameFault* target) {
        parser.Value(name, [target](const std::string& v) { return ParseFrameFault(v, target); });
    };
    where("--refuse", &faults.refuse);
    parser.Value("--refuse-status", [&](const std::string& v) {
        // The status fills exactly one byte of the reply. '0' would mean the frame was accepted,
        // and a CR is the byte that ends a reply, so neither can stand for a refusal.
        if (v.size() != 1 || v[0] == '0' || v[0] == '\r') return false;
        faults.refuse_status = v[0];
        return true;
    });
    where("--wrong-echo", &faults.wrong_echo);
    where("--late-reply", &faults.late_reply);
    // Counts on top of the turnaround: "--turnaround 100 --late-reply-ms 3300" answers the chosen
    // frame 3400 ms after its checksum line.
    parser.Number("--late-reply-ms", 0, kMaxMs, &faults.late_reply_ms);
    where("--split-reply", &faults.split_reply);
    parser.Number("--split-at", 0, kMaxCount, &faults.split_at);
    parser.Number("--split-pause", 0, kMaxMs, &faults.split_pause_ms);
    where("--stray", &faults.stray_bytes);
    parser.Number("--stray-count", 0, kMaxCount, &faults.stray_count);
    where("--long-reply", &faults.long_reply);
    parser.Number("--long-extra", 0, kMaxCount, &faults.long_extra);
    where("--silent-from", &faults.silent_from);
    where("--reset-at", &faults.reset_at);
    // Number stores an int, and this limit, 1099511627776 bytes, is far beyond that, so the value
    // is kept as a long long.
    parser.Value("--hangup-after", [&](const std::string& v) {
        long long n;
        if (!ParseWholeNumber(v, 0, 1LL << 40, &n)) return false;
        faults.hangup_after_bytes = n;
        return true;
    });

    // Blocks are counted from 1 here, unlike the frames of the other faults, which start at 0; a 0
    // is refused.
    parser.Number("--reset-after-prog", 1, 1000000, &faults.reset_after_prog);
    parser.Number("--hangup-after-prog", 1, 1000000, &faults.hangup_after_prog);

    // The bindings hold references to locals of this function, so the parser must be used before
    // it returns.
    if (!parser.Parse(args, error)) return false;
    // Tested after parsing, so the order of the two flags does not matter. One ends the program at
    // the first EOT and the other goes on to the next download, so they cannot both hold. The
    // options are already filled in by then, and a caller must not use them after false.
    if (options->once && protocol.loop) {
        *error = "--once and --loop exclude each other";
        return false;
    }
    return true;
}

}  // namespace drovik::sim
