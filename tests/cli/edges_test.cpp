// drovik-cli at its edges: what it refuses before any port is touched (bad
// images, outputs that would overwrite an input or each other, labels and
// station names that would rewrite the terminal or that a person cannot read,
// one adapter twice, a wait too short), labels and names of any script kept
// as given, logs that
// read as a diagnosis and never mix two ports, and outputs that cannot be
// written (a full disk, /dev/full), which end the run with 7.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "station/visible_text.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

namespace fs = std::filesystem;
using test::PatternBytes;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Edges : public CliFixture {
public:
    // A fresh folder of its own, removed with everything in it at the end.
    std::string Folder(const std::string& name) {
        const std::string path = TempPath(name);
        fs::remove_all(path);
        fs::create_directories(path);
        folders_.push_back(path);
        return path;
    }
    void TearDown() override {
        CliFixture::TearDown();
        for (const std::string& folder : folders_) {
            umount2(folder.c_str(), MNT_DETACH);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

private:
    std::vector<std::string> folders_;
};

// Each row is refused with exit 2 and its reason, on stderr and as one JSON
// error line on stdout, no escape or invisible character reaches the
// terminal, and no module has received a byte.
TEST_F(Edges, RefusalsBeforeAnyPortIsTouched) {
    sim::SimulatedModule& module = AddModule();
    const std::string device = module.DevicePath();
    const std::string image = WriteImage(PatternBytes(5000, 1));
    const std::string folder = Folder("refusals");
    const std::string link = folder + "/by-path-link";
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    const std::string fifo = folder + "/fifo.pmx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // An image in the log folder under the name of a position's log.
    const std::string logImage = folder + "/A1.log";
    fs::copy_file(image, logImage);
    // A station file with this name and this label for the module.
    int nFiles = 0;
    auto stationFile = [&](const std::string& name, const std::string& label) {
        const std::string path = folder + "/station-" + std::to_string(++nFiles) + ".toml";
        std::ofstream(path) << "name = " << nlohmann::json(name).dump() << "\nimage = \"" << image
                            << "\"\n[[position]]\nlabel = " << nlohmann::json(label).dump() << "\ndevice = \""
                            << device << "\"\n";
        return path;
    };
    const std::string rlo = "\xE2\x80\xAE";  // U+202E RIGHT-TO-LEFT OVERRIDE

    struct Refusal {
        const char* what;
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Refusal> refusals = {
        {"empty image", {WriteImage({}, "empty.pmx"), "-p", "A1=" + device}, "is empty"},
        {"wrong pin", {image, "--sha256", std::string(64, '0'), "-p", "A1=" + device}, "is not the one pinned"},
        {"FIFO", {fifo, "-p", "A1=" + device}, "is a FIFO (named pipe), not a regular file"},
        {"/dev/zero", {"/dev/zero", "-p", "A1=" + device}, "is a character device, not a regular file"},
        {"summary onto the image", {image, "--summary", image, "-p", "A1=" + device}, "would overwrite the input"},
        {"log onto the image", {logImage, "--log-dir", folder, "-p", "A1=" + device}, "would overwrite the input"},
        {"summary onto a log",
         {image, "--log-dir", folder + "/logs", "--summary", folder + "/logs/../logs/A1.log", "-p", "A1=" + device},
         "are one file"},
        {"summary in no folder", {image, "--summary", "/nonexistent/run.json", "-p", "A1=" + device},
         "cannot write the summary"},
        {"escape in a label", {image, "-p", "A\x1b[2J=" + device}, "port 'A\\x1B[2J=/dev/pts"},
        {"carriage return in a label", {image, "-p", "A\r1=" + device}, "control character"},
        {"C1 control in a label", {image, "-p", "A\xC2\x9B" "1=" + device}, "\\xC2\\x9B"},
        {"label twice", {image, "-p", "A1=" + device, "-p", "A1=/dev/null"}, "label A1 is given twice"},
        {"one adapter twice", {image, "-p", "A1=" + link, "-p", "A2=" + device}, "name one device"},
        {"tiny wait", {image, "--wait", "1e-300", "-p", "A1=" + device}, "--wait takes a number of seconds"},
        {"trace without logs", {image, "--trace", "-p", "A1=" + device}, "give --log-dir too"},
        // Labels and station names a person cannot read or tell apart, from
        // -p, --station-name and the station file alike.
        {"bidi override", {image, "-p", "A" + rlo + "1=" + device},
         "label 'A<U+202E>1' holds U+202E, a bidirectional"},
        {"bidi isolate", {image, "-p", "A\xE2\x81\xA6" "1=" + device}, "holds U+2066, a bidirectional"},
        {"right-to-left mark", {image, "-p", "A\xE2\x80\x8F" "1=" + device}, "holds U+200F, a bidirectional"},
        {"zero-width space", {image, "-p", "A\xE2\x80\x8B" "1=" + device}, "holds U+200B, a zero-width character"},
        {"zero-width joiner", {image, "-p", "A\xE2\x80\x8D" "1=" + device}, "holds U+200D, a zero-width"},
        {"byte order mark", {image, "-p", "\xEF\xBB\xBF" "A1=" + device}, "holds U+FEFF, a zero-width"},
        {"soft hyphen", {image, "-p", "A\xC2\xAD" "1=" + device}, "holds U+00AD, an invisible format character"},
        {"tag character", {image, "-p", "A1\xF3\xA0\x80\x81=" + device}, "holds U+E0001, an invisible"},
        {"no-break space", {image, "-p", "A\xC2\xA0" "1=" + device},
         "holds U+00A0, a space that looks like a plain"},
        {"only spaces", {image, "-p", "   =" + device}, "label '   ' is only spaces"},
        {"trailing space", {image, "-p", "A1 =" + device}, "begins or ends with a space"},
        {"invalid UTF-8", {image, "-p", "A\xFF" "1=" + device}, "label 'A\\xFF1' is not valid UTF-8 (byte 2"},
        {"overlong UTF-8", {image, "-p", "A\xC0\xAF=" + device}, "is not valid UTF-8"},
        {"UTF-16 surrogate", {image, "-p", "A\xED\xA0\x80=" + device}, "is not valid UTF-8"},
        {"label of 49 characters", {image, "-p", std::string(49, 'L') + "=" + device},
         "is 49 characters long; a label has at most 48"},
        {"label of 49 non-ASCII characters", {image, "-p", [] {
             std::string label;
             for (int n = 0; n < 49; ++n) label += "\xF0\x9F\x94\xA7";  // U+1F527, 4 bytes each
             return label;
         }() + "=" + device},
         "is 49 characters long"},
        {"path as its own label with a zero-width space", {image, "-p", device + "\xE2\x80\x8B"}, "holds U+200B"},
        {"empty station name", {image, "--station-name", "", "-p", "A1=" + device}, "the station name '' is empty"},
        {"station name of spaces", {image, "--station-name", "  ", "-p", "A1=" + device}, "is only spaces"},
        {"two-line station name", {image, "--station-name", "line2\nstation3", "-p", "A1=" + device},
         "the station name 'line2\\x0Astation3' spans more than one line"},
        {"station name with a line separator", {image, "--station-name", "line2\xE2\x80\xA8station3", "-p",
                                                "A1=" + device},
         "spans more than one line"},
        {"station name with a bidi override", {image, "--station-name", "line2" + rlo, "-p", "A1=" + device},
         "holds U+202E"},
        {"station name of 65 characters", {image, "--station-name", std::string(65, 'n'), "-p", "A1=" + device},
         "is 65 characters long; a station name has at most 64"},
        {"station file: label", {"--station", stationFile("line2", "A" + rlo + "1")},
         ":4: key 'label': label 'A<U+202E>1'"},
        {"station file: name", {"--station", stationFile("line2\xE2\x80\x8B", "A1")},
         ":1: key 'name': the station name 'line2<U+200B>' holds U+200B"},
        // A path that stands as its own label has no label's limit, but its
        // log's name must fit the log folder: refused before the port opens.
        {"log name too long",
         {image, "--log-dir", folder + "/logs", "-p", "/nonexistent/" + std::string(250, 'p')},
         "takes names of at most 255"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        std::vector<std::string> args = {"flash", "--json"};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const CliRun run = Run(args);
        EXPECT_EQ(run.nExitCode, 2) << run.err;
        EXPECT_NE(run.err.find(refusal.reason), std::string::npos) << run.err;
        ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
        const auto line = nlohmann::json::parse(run.out);
        EXPECT_EQ(line["event"], "error");
        EXPECT_EQ(line["exit_code"], 2);
        EXPECT_NE(line["reason"].get<std::string>().find(refusal.reason), std::string::npos) << run.out;
        for (const std::string& text : Lines(run.err))
            EXPECT_EQ(station::Escaped(text), text) << "nothing invisible reaches the terminal";
    }
    EXPECT_EQ(module.Counters().bytes_received, 0) << "no port touched";
    EXPECT_EQ(ReadFile(logImage), ReadFile(image)) << "the image is untouched";
}

// Ordinary text of any script is a label and a station name, up to the
// limits, and is kept in the records as it was given; the longest label of
// the widest characters still has a log of its own.
TEST_F(Edges, LabelsAndNamesOfAnyScriptAreKept) {
    std::string wrenches;
    for (int n = 0; n < 48; ++n) wrenches += "\xF0\x9F\x94\xA7";  // U+1F527, 4 bytes each
    const std::vector<std::string> labels = {"Pr\xC3\xBC" "fplatz-3", "\xE5\xB7\xA5\xE4\xBD\x8D 1",
                                             std::string(48, 'L'), wrenches};
    const std::string name = "Pr\xC3\xBC" "fstand S\xC3\xBC" "d " + std::string(50, 'n');  // 64 characters
    const std::string records = TempPath("any-script.sqlite");
    const std::string logDir = Folder("any-script");
    std::vector<std::string> args = {"flash", WriteImage(PatternBytes(3000, 5)), "-q", "--station-name", name,
                                     "--records", records, "--log-dir", logDir};
    for (const std::string& label : labels) args.insert(args.end(), {"-p", label + "=" + AddModule().DevicePath()});
    const CliRun run = Run(args);
    ASSERT_EQ(run.nExitCode, 0) << run.err;
    const CliRun listed = Run({"records", "--records", records, "--json"});
    ASSERT_EQ(listed.nExitCode, 0) << listed.err;
    std::set<std::string> positions;
    for (const std::string& line : Lines(listed.out)) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["station"], name);
        positions.insert(record["position"].get<std::string>());
    }
    EXPECT_EQ(positions, std::set<std::string>(labels.begin(), labels.end()));
    for (const std::string& label : labels)
        EXPECT_NE(ReadFile(logDir + "/" + cli::LogFileName(label)).find("=== unit 1 on "), std::string::npos)
            << label;
}

// check refuses what flash refuses, and says by how much an image is over.
TEST_F(Edges, CheckRefusesWhatCannotBeAnImage) {
    const std::string folder = Folder("check");
    const std::string fifo = folder + "/fifo.pmx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A sparse file far larger than the module takes is not read whole.
    const std::string sparse = folder + "/sparse.pmx";
    { std::ofstream(sparse, std::ios::binary).flush(); }
    fs::resize_file(sparse, 3ull << 30);
    const std::vector<std::tuple<std::string, int, const char*>> rows = {
        {WriteImage({}, "empty.pmx"), 2, "is empty: there is nothing to flash"},
        {fifo, 2, "is a FIFO"},
        {"/dev/zero", 2, "is a character device"},
        {folder, 2, "is a folder"},
        {sparse, 2, "is too large: 3,221,225,472 bytes, 3,217,301,504 bytes over the 3,923,968 the module takes"},
        {WriteImage(PatternBytes(3923969, 1), "big.pmx"), 2, "1 byte over"},
        // The image has no header: a text file is bytes like any other.
        {WriteImage({'h', 'i', '\n'}, "text.pmx"), 0, ""},
    };
    for (const auto& [path, nCode, reason] : rows) {
        SCOPED_TRACE(path);
        const CliRun run = Run({"check", path});
        EXPECT_EQ(run.nExitCode, nCode) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("fits       yes") != std::string::npos, nCode == 0) << run.out;
    }
    const CliRun over = Run({"check", "--json", sparse});
    EXPECT_EQ(over.nExitCode, 2);
    const auto report = nlohmann::json::parse(over.out);
    EXPECT_EQ(report["fits"], false);
    EXPECT_EQ(report["over"], (3ull << 30) - 3923968);
}

// Labels that one file name would take ("A B" and "A_B", "ü" and "é") get
// a log each, in a folder --log-dir makes; each log holds only its port.
TEST_F(Edges, LabelsThatLookAlikeGetALogEach) {
    const std::vector<std::string> labels = {"A B", "A_B", "\xC3\xBC", "\xC3\xA9"};
    std::vector<std::string> args = {"flash", WriteImage(PatternBytes(3000, 2)), "-q"};
    for (const std::string& label : labels) args.insert(args.end(), {"-p", label + "=" + AddModule().DevicePath()});
    const std::string logDir = Folder("alike") + "/made/by/flash";
    args.insert(args.end(), {"--log-dir", logDir});
    const CliRun run = Run(args);
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(logDir)) names.insert(entry.path().filename().string());
    ASSERT_EQ(names.size(), labels.size()) << "one log per port";
    EXPECT_TRUE(names.count("A_B.log")) << "a label a file name keeps is its own name";
    EXPECT_TRUE(names.count("A_B-fea4c5ce.log")) << "the name the README and the man page show for \"A B\"";
    for (const std::string& label : labels) {
        const std::string log = ReadFile(logDir + "/" + cli::LogFileName(label));
        EXPECT_EQ(Count(log, "=== unit "), 1u) << label << ":\n" << log;
        EXPECT_NE(log.find("=== unit 1 on " + label + " ("), std::string::npos) << log;
    }
}

// A log reads as a diagnosis: the module's lines as text, each frame with its
// address, checksum and what its reply said, each resend's reason, the end;
// whole lines without a carriage return. --trace adds the engine's raw lines.
TEST_F(Edges, ALogReadsAsADiagnosis) {
    sim::SimOptions options = QuickModule();
    options.faults.refuse = {sim::FramePhase::kImage, 3, 4};  // frame 4 of block 1
    sim::SimulatedModule& module = AddModule(options);
    const std::string logDir = Folder("diagnosis");
    const CliRun run =
        Run({"flash", WriteImage(PatternBytes(70000, 3)), "--log-dir", logDir, "-q", "-p", "D1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 5) << run.err;
    const std::string log = ReadFile(logDir + "/D1.log");
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    for (const std::string& line : Lines(log)) EXPECT_EQ(line.compare(4, 1, "-"), 0) << "time-stamped: " << line;
    for (const char* expected : {
             "=== unit 1 on D1 (/dev/pts/",
             "waiting for the module's reset announcement",
             "module: \"ROM-DN\"",
             "module detected: its announcement answered",
             "first stage chunk 1: ",
             "first stage chunk 1 frame 1 (address 00000000), checksum ",
             "SUB_END sent: the first stage is in",
             "module: \"synch\"",
             "module: \"VORKA01\"",
             "block 1 of 2: 65,536 bytes of the image",
             "block 1 frame 3 (address 00001000), checksum ",
             "block 1 frame 4 (address 00001800), checksum ",
             ": refused; sent again (attempt 2 of 4)",
             ": refused; sent again (attempt 4 of 4)",
             ": frame-refused",
             "=== D1: failed after ",
             ", 3 resends; The download failed: the module did not accept frame 4 of image block 1",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " in:\n" << log;
    }
    EXPECT_EQ(Count(log, ": accepted"), 18u + 3u) << "the first stage's frames and block 1's first three";
    EXPECT_EQ(log.find("trace "), std::string::npos) << "no raw trace without --trace";

    sim::SimulatedModule& traced = AddModule();
    EXPECT_EQ(Run({"flash", WriteImage(PatternBytes(3000, 3)), "--log-dir", logDir, "--trace", "-q", "-p",
                   "D2=" + traced.DevicePath()})
                  .nExitCode,
              0);
    const std::string raw = ReadFile(logDir + "/D2.log");
    EXPECT_NE(raw.find(" trace sent 00000000\r\n"), std::string::npos) << "the engine's own line";
    EXPECT_NE(raw.find("EOT sent"), std::string::npos);
    EXPECT_NE(raw.find("=== D2: done after "), std::string::npos);
    EXPECT_NE(raw.find(", 0 resends\n"), std::string::npos);
}

// A COMn that cannot be opened says which device it stands for here.
TEST_F(Edges, AFailedComPortNamesItsDevice) {
    const CliRun run = Run({"flash", WriteImage(PatternBytes(3000, 3)), "-p", "COM3"});
    EXPECT_EQ(run.nExitCode, 3);
    EXPECT_NE(run.out.find("COM3 is /nonexistent/drovik-com3 here."), std::string::npos) << run.out;
}

// Outputs that cannot be written: on a full file system the summary is
// absent (never cut short), every failure is told with its reason, and the
// run ends with 7; with room, the same run writes it whole.
TEST_F(Edges, AFullDiskLeavesTheSummaryWholeOrAbsent) {
    const std::string disk = Folder("tmpfs");
    if (mount("drovik-test", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): needs root";
    const std::string logDir = disk + "/logs";
    fs::create_directories(logDir);
    const std::string summary = disk + "/run.json";
    {
        // The disk filled to its last byte.
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    // Twelve positions whose adapters are missing: a summary of some 5 kB.
    std::vector<std::string> args = {"flash", WriteImage(PatternBytes(3000, 3)), "-q", "--summary", summary,
                                     "--log-dir", logDir};
    for (int n = 1; n <= 12; ++n) args.insert(args.end(), {"-p", "P" + std::to_string(n) + "=/nonexistent/tty" + std::to_string(n)});
    CliRun run = Run(args);
    EXPECT_EQ(run.nExitCode, 7) << run.out << run.err;
    EXPECT_FALSE(fs::exists(summary)) << "absent, not cut short";
    EXPECT_NE(run.err.find("cannot write the summary " + summary + ": No space left on device"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("cannot write the log " + logDir + "/P1.log: No space left on device"), std::string::npos)
        << run.err;
    for (const auto& entry : fs::directory_iterator(disk))
        EXPECT_EQ(entry.path().filename().string().find(".run.json.tmp"), std::string::npos) << "no temporary left";

    fs::remove(disk + "/filler");
    run = Run(args);
    EXPECT_EQ(run.nExitCode, 3) << run.err;
    const auto table = nlohmann::json::parse(ReadFile(summary));
    EXPECT_EQ(table["units"].size(), 12u);
    EXPECT_GT(fs::file_size(summary), 4096u);
}

// A summary that is a device is written in place, every write checked.
TEST_F(Edges, ASummaryOnAFullDeviceIsAFailedWrite) {
    const CliRun run = Run({"flash", WriteImage(PatternBytes(3000, 3)), "--summary", "/dev/full", "-p", "/nonexistent/tty"});
    EXPECT_EQ(run.nExitCode, 7);
    EXPECT_NE(run.err.find("cannot write the summary /dev/full: No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "a device is never replaced";
}

// The limit of open files: raised to what the ports need where the hard
// limit allows, so no port is lost to it; refused before any port is touched
// where it does not, saying how many ports fit. Each case runs in a child
// process, whose limits are its own.
TEST_F(Edges, TheOpenFilesLimitIsRaisedOrTheRunRefused) {
    const std::string image = WriteImage(PatternBytes(4096, 1));
    // 120 ports that name no device: each fails to open, as a port, with
    // its own reason; none for want of descriptors.
    std::vector<std::string> args{"flash", image, "--no-records"};
    for (int i = 0; i < 120; ++i)
        args.insert(args.end(), {"-p", "P" + std::to_string(i) + "=/dev/no-such-port" + std::to_string(i)});
    struct Case {
        rlim_t soft, hard;
        int nExitCode;
        const char* pszSaid;
    };
    const Case cases[] = {
        {256, 4096, 3, "no such device"},  // 64 + 120 x 6 = 784 needed: raised
        {256, 512, 2, "74 ports fit"},   // (512 - 64) / 6
    };
    for (const Case& c : cases) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{c.soft, c.hard};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
            const CliRun run = Run(args);
            std::string said = run.err + run.out;
            std::transform(said.begin(), said.end(), said.begin(), [](unsigned char ch) { return std::tolower(ch); });
            if (run.nExitCode != c.nExitCode) _exit(11);
            if (said.find(c.pszSaid) == std::string::npos) _exit(12);
            if (said.find("too many open files") != std::string::npos) _exit(13);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "soft " << c.soft << ", hard " << c.hard
                                          << " (11: exit code, 12: message, 13: a port lost to the limit)";
    }
}

// A port the station could not set up for want of descriptors is the
// station's fault, told as such: no unit, no line in the table, no record.
TEST_F(Edges, APortWithoutDescriptorsIsTheStationsFaultNotAUnit) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime checks memory through descriptors of its own
    // (a pipe), and this test leaves the process none: it would report an
    // invalid object where there is none. The plain build runs it.
    GTEST_SKIP() << "needs descriptors the sanitizer's runtime would take";
#endif
    const std::string image = WriteImage(PatternBytes(4096, 2));
    const std::string records = TempPath("records.sqlite");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::unique_ptr<test::PtyPair>> lines;
        std::vector<std::string> args{"flash", image, "--wait", "0.2", "--records", records};
        for (int i = 0; i < 12; ++i) {
            lines.push_back(std::make_unique<test::PtyPair>());
            if (!lines.back()->Ok()) _exit(10);
            args.insert(args.end(), {"-p", "P" + std::to_string(i) + "=" + lines.back()->SlavePath()});
        }
        // Room enough by the count of the ports, but the descriptors taken
        // by something else, all but some 45: too few for the ports.
        const rlimit limit{400, 400};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
        while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0 && fcntl(355, F_GETFD) < 0) {
        }
        const CliRun run = Run(args);
        const std::string said = run.err + run.out;
        if (said.find("could not be set up") == std::string::npos) _exit(11);
        if (said.find("too many open files). Check") != std::string::npos) _exit(12);  // a unit's reason
        // No success: 3 when no port took a unit, or the code of the units the
        // ports that did open ran (how many open depends on the descriptors
        // each takes).
        if (run.nExitCode == 0) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: not told, 12: a unit of it, 13: exit code";
    const CliRun kept = Run({"records", "--records", records, "--json"});
    EXPECT_EQ(kept.nExitCode, 0) << kept.err;
    EXPECT_EQ(Count(kept.out, "\"result\":\"port-error\""), 0u) << kept.out;
}

}  // namespace
}  // namespace drovik::clitest
