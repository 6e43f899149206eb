/*
 * Plays the module's side of the download as a state machine that does no input or output and
 * reads no clock: bytes and times are handed in, and what is to be sent or waited for is queued in
 * actions_ for TakeActions. Receive feeds the parser byte by byte, and each finished word, line or
 * frame goes to its handler, which logs it and may change state. Enter makes the state changes and
 * tells the parser what to expect next. The caller also has to sleep until NextDeadline and then
 * call OnTimer, which drives repeated announcements and the watchdog. Reset starts a cycle from
 * the boot monitor.
 */
#include "sim/module_protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sim/loader_image.h"

namespace drovik::sim {
namespace {

// Distance between the addresses of neighbouring frames: frame 3 of a block sits at 0x1800.
constexpr uint32_t kFrameStep = 0x800;
constexpr char kBootBanner[] = "\rPalmor CM boot 2.10\r";
constexpr char kRomAnswer[] = ">rom-dn<\r";
constexpr char kStageAnswer[] = ">kelsio1\r";
constexpr int64_t kNotablePauseMs = 50;  // the tool's own pauses are 100 ms and longer

int64_t Ms(SimTime t) { return std::chrono::duration_cast<std::chrono::milliseconds>(t).count(); }

// The attribute lets GCC and Clang check the arguments against the format, which a plain variadic
// function would not get.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is cut off, not written past the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* StatusMeaning(char status) {
    switch (status) {
        case '0':
            return "accepted";
        case '1':
            return "refused: checksum mismatch";
        case '2':
            return "refused: address out of order";
        case '3':
            return "refused: malformed checksum line";
        case '4':
            return "refused: block full";
        default:
            return "refused (injected)";
    }
}

}  // namespace

// The names are worded to follow "while" in the messages.
const char* ModuleStateName(ModuleState state) {
    switch (state) {
        case ModuleState::kOff:
            return "off";
        case ModuleState::kBootWaitAnswer:
            return "boot monitor waiting for \">rom-dn<\"";
        case ModuleState::kLoaderFrames:
            return "boot monitor taking the first stage";
        case ModuleState::kStageWaitAnswer:
            return "first stage waiting for \">kelsio1\"";
        case ModuleState::kStageWaitStartBlock:
            return "first stage waiting for the start block";
        case ModuleState::kImageFrames:
            return "first stage taking the image";
        case ModuleState::kDone:
            return "image complete";
        case ModuleState::kHalted:
            return "halted";
    }
    return "?";
}

ModuleProtocol::ModuleProtocol(const ProtocolOptions& options, const FaultOptions& faults,
                               Transcript* transcript)
    : options_(options), faults_(faults), transcript_(transcript) {}

void ModuleProtocol::Log(SimTime now, EventKind kind, std::string text) {
    transcript_->Add(now, kind, std::move(text));
}

// Two counts are kept: one in counters_, which a reset leaves alone, and one for the current
// download, which decides whether it ends as clean.
void ModuleProtocol::CheckFailed(SimTime now, std::string text) {
    ++counters_.checks_failed;
    ++failed_checks_in_download_;
    Log(now, EventKind::kCheckFailed, std::move(text));
}

// An injected fault does not count as a failed check, so by itself it leaves the download clean.
void ModuleProtocol::Fault(SimTime now, std::string text) {
    ++counters_.faults_injected;
    Log(now, EventKind::kFault, std::move(text));
}

// Hands out the noted pause and forgets it, so the first message that asks reports it and later
// ones don't. Calling this has a side effect even if the text is dropped.
std::string ModuleProtocol::PauseNote() {
    if (pause_before_ms_ == 0) return "";
    std::string note = Format(" (after a pause of %lld ms)", static_cast<long long>(pause_before_ms_));
    pause_before_ms_ = 0;
    return note;
}

void ModuleProtocol::ReportJunk(SimTime now, const Junk& junk) {
    if (junk.count == 0) return;
    std::string text = Format("%zu unexpected bytes while %s: \"%s%s\"", junk.count, ModuleStateName(state_),
                              junk.preview.c_str(), junk.count > 24 ? "..." : "");
    // A module that is off or halted expects nothing, so stray bytes are merely noted there; in
    // any other state they count against the tool.
    if (state_ == ModuleState::kOff || state_ == ModuleState::kHalted)
        Log(now, EventKind::kInfo, "ignored: " + text);
    else
        CheckFailed(now, text);
}

// Every change of state passes here, so that the parser's expectation and the state can't drift
// apart.
void ModuleProtocol::Enter(ModuleState state, SimTime now) {
    // Leftover bytes are reported before the state changes, because the report names the state
    // they arrived in.
    ReportJunk(now, parser_.FlushJunk());
    state_ = state;
    // Gives the new state a full watchdog interval.
    activity_ = now;
    // A frame that repeats an address from the previous state is not a resend.
    has_last_address_ = false;
    switch (state) {
        case ModuleState::kBootWaitAnswer:
            parser_.ExpectWord(kRomAnswer);
            break;
        case ModuleState::kStageWaitAnswer:
            parser_.ExpectWord(kStageAnswer);
            break;
        case ModuleState::kStageWaitStartBlock:
            parser_.ExpectLine(4);
            break;
        default:
            // Frames start with an 8-digit line too, as do the control lines between them. Done
            // and halted states also land here, so late lines can still be recognised and logged.
            parser_.ExpectLine(8);
            break;
    }
}

// Drops everything that belongs to the current download. The counters, the last complete image
// with its verdict, and the faults already used up are kept.
void ModuleProtocol::Reset(SimTime now, const std::string& why) {
    ++counters_.resets;
    Log(now, EventKind::kReset, "reset (" + why + "): the boot monitor starts");
    actions_.clear();  // a rebooting module forgets what it was about to say
    silent_ = false;
    loader_.clear();
    loader_frames_ = 0;
    block_.clear();
    block_frames_ = 0;
    image_.clear();
    image_frames_before_block_ = 0;
    blocks_ = 0;
    start_block_ = -1;
    failed_checks_in_download_ = 0;
    pause_before_ms_ = 0;
    Enter(ModuleState::kBootWaitAnswer, now);
    Announce(now, true);
}

// The transcript shows the announcement as it was meant; how a fault spoilt it follows as separate
// events.
void ModuleProtocol::Announce(SimTime now, bool first) {
    std::vector<std::string> injected;
    const std::string text = first ? std::string(kBootBanner) + "ROM-DN\r" : "ROM-DN\r";
    actions_.push_back(WireAction::Send(faults_.ShapeAnnouncement(text, "ROM-DN", &injected)));
    ++counters_.announcements;
    last_announce_ = now;
    Log(now, EventKind::kAnnounce,
        first ? "boot monitor: \"" + EscapeBytes(text) + "\"" : "boot monitor: \"ROM-DN\\r\" again");
    for (std::string& what : injected) Fault(now, what);
}

void ModuleProtocol::AnnounceStage(SimTime now, bool first) {
    // Set before the silent case returns; otherwise the deadline would stay in the past and the
    // caller would be woken again and again.
    last_announce_ = now;
    if (silent_) return Log(now, EventKind::kInfo, "first stage: silent, no sync lines");
    std::vector<std::string> injected;
    // The first time, a pause separates the stage's start from its first line; repeats are already
    // spaced by the timer.
    if (first) actions_.push_back(WireAction::Pause(options_.sync_pause_ms));
    actions_.push_back(WireAction::Send(faults_.ShapeAnnouncement("synch\r", "synch", &injected)));
    actions_.push_back(WireAction::Pause(options_.sync_pause_ms));
    actions_.push_back(WireAction::Send(faults_.ShapeAnnouncement("VORKA01\r", "VORKA01", &injected)));
    ++counters_.announcements;
    last_announce_ = now;
    Log(now, EventKind::kAnnounce,
        std::string("first stage: sync sent, \"synch\\r\" and \"VORKA01\\r\"") + (first ? "" : " again"));
    for (std::string& what : injected) Fault(now, what);
}

void ModuleProtocol::Receive(const uint8_t* data, size_t size, SimTime now) {
    if (size == 0) return;
    const int64_t gap = Ms(now - last_rx_);
    // The gap has to be taken before last_rx_ is overwritten. Before the first byte last_rx_ holds
    // no arrival time, hence the test of the counter.
    if (counters_.bytes_received > 0 && gap >= kNotablePauseMs) pause_before_ms_ = gap;
    last_rx_ = now;
    activity_ = now;
    // The flag is tested for each byte because a PROG line in the middle of this very buffer can
    // set it.
    for (size_t i = 0; i < size && !hangup_due_; ++i) {  // nothing reaches a line that is gone
        ++counters_.bytes_received;
        OnByte(data[i], now);
    }
}

void ModuleProtocol::OnByte(uint8_t byte, SimTime now) {
    const WireItem item = parser_.Feed(byte);
    // Junk goes into the transcript before the item that ended it, which keeps the order of
    // arrival and the right state name.
    if (parser_.junk_ready()) ReportJunk(now, parser_.TakeJunk());
    switch (item) {
        case WireItem::kNone:
            break;
        case WireItem::kLine:
            OnLine(now);
            break;
        case WireItem::kFrame:
            OnFrame(now);
            break;
        case WireItem::kWord:
            if (state_ == ModuleState::kBootWaitAnswer) {
                Log(now, EventKind::kAnswer,
                    Format("answer \">rom-dn<\\r\" received, %lld ms after the last announcement%s",
                           static_cast<long long>(Ms(now - last_announce_)), PauseNote().c_str()));
                // Noise seen while the boot monitor was waiting therefore does not spoil the
                // verdict on this download.
                failed_checks_in_download_ = 0;  // a download starts here
                // A wrong stop bit or flow control passes a pseudo-terminal
                // unnoticed, but a real module would see framing errors.
                if (const std::string wrong = line_check_ ? line_check_() : ""; !wrong.empty()) {
                    CheckFailed(now, "line settings of the tool's end: " + wrong);
                    Log(now, EventKind::kStage, "wrong line settings: the module does not go on and halts");
                    // The halt is not final: once the tool has been quiet for the watchdog time,
                    // OnTimer resets the module, if a watchdog is set.
                    Enter(ModuleState::kHalted, now);
                    break;
                }
                Enter(ModuleState::kLoaderFrames, now);
            } else if (state_ == ModuleState::kStageWaitAnswer) {
                Log(now, EventKind::kAnswer,
                    Format("answer \">kelsio1\\r\" received, %lld ms after the sync lines%s",
                           static_cast<long long>(Ms(now - last_announce_)), PauseNote().c_str()));
                Enter(ModuleState::kStageWaitStartBlock, now);
            }
            break;
    }
}

// An 8-digit line is either a control value or the address that opens a frame. The control values
// are sorted out first; what is left in the two frame states is taken as an address.
void ModuleProtocol::OnLine(SimTime now) {
    const uint32_t value = parser_.line_value();
    switch (state_) {
        case ModuleState::kStageWaitStartBlock:
            start_block_ = static_cast<int>(value);
            Log(now, EventKind::kControl, Format("start block %04X%s", value, PauseNote().c_str()));
            // A wrong start block is recorded, yet the download goes on, so that later mistakes
            // show up too.
            if (value != 4) CheckFailed(now, Format("start block %04X, expected 0004", value));
            Enter(ModuleState::kImageFrames, now);
            return;
        case ModuleState::kLoaderFrames:
            if (value == kSubEndValue) return OnSubEnd(now);
            if (value == kProgValue || value == kEotValue)
                return CheckFailed(
                    now, Format("%s before SUB_END: ignored", value == kProgValue ? "PROG" : "EOT"));
            break;
        case ModuleState::kImageFrames:
            if (value == kProgValue) return OnProg(now);
            if (value == kEotValue) return OnEot(now);
            if (value == kSubEndValue) return CheckFailed(now, "SUB_END during the image: ignored");
            break;
        case ModuleState::kDone:
            return CheckFailed(now, Format("line %08X after EOT: ignored", value));
        default:
            return Log(now, EventKind::kInfo,
                       Format("ignored: line %08X while %s", value, ModuleStateName(state_)));
    }
    // Kept for OnFrame, which runs once the parser has collected the data and the checksum line.
    frame_address_ = value;
    parser_.ExpectFrameBody();
}

// Judges one frame, stores it if accepted, and queues the reply. Faults that replace the whole
// handling come first, then the checks, then the faults that spoil the reply. Both phases share
// the code; they differ in the buffer, the frame count and the numbering.
void ModuleProtocol::OnFrame(SimTime now) {
    const bool loader = state_ == ModuleState::kLoaderFrames;
    const FramePhase phase = loader ? FramePhase::kLoader : FramePhase::kImage;
    const uint32_t address = frame_address_;
    // The number comes from the address and not from a count of arrivals, so a frame sent twice
    // keeps its number: 0x1800 / 0x800 = 3.
    const int index = static_cast<int>(std::min<uint32_t>(address / kFrameStep, 0x7FFFFF));
    // Addresses start again at 0 in each block while image frames are numbered throughout: with 32
    // frames in earlier blocks, address 0x800 is image frame 33.
    const int number = loader ? index : image_frames_before_block_ + index;
    const std::string name = FrameName(phase, number);
    ++(loader ? counters_.loader_frames : counters_.image_frames);

    const std::vector<uint8_t>& data = parser_.frame_data();
    uint8_t computed = 0;
    // XOR over all data bytes, so 12 34 gives 26. It is compared with the tool's checksum line and
    // also sent back in the reply.
    for (uint8_t b : data) computed ^= b;

    // The frame is neither stored nor answered; Reset has already queued the new boot
    // announcement.
    if (faults_.TakeReset(phase, number)) {
        Fault(now, name + ": the module reboots in the middle of the download");
        Reset(now, "fault at " + name);
        return;
    }
    // A module that is already silent uses up no further firing. The frame is still checked and
    // stored below, and only the reply is left out.
    if (!silent_ && faults_.TakeSilent(phase, number)) {
        silent_ = true;
        Fault(now, name + ": the module falls silent and replies no more");
    }

    std::vector<uint8_t>& store = loader ? loader_ : block_;
    int& stored_frames = loader ? loader_frames_ : block_frames_;
    // With 3 frames stored the next address is 0x1800.
    const uint32_t expected = static_cast<uint32_t>(stored_frames) * kFrameStep;
    // Compares with the last frame received, accepted or not, and so must be worked out before
    // last_address_ is replaced.
    const bool resend = has_last_address_ && last_address_ == address;
    has_last_address_ = true;
    last_address_ = address;

    char status = '0';
    // A malformed line has no usable value, so this is ruled out before anything looks at the
    // checksum.
    if (!parser_.checksum_line_ok()) {
        status = '3';
        CheckFailed(now, name + ": malformed checksum line \"" + EscapeBytes(parser_.checksum_line()) + "\"");
    } else if (address % kFrameStep == 0 && address >= kFramesPerBlockMax * kFrameStep &&
               address <= expected) {
        // This is for the frame that is next in order but finds the block full; one that skips
        // further ahead is out of order and gets '2'.
        status = '4';
        CheckFailed(now, Format("%s: address %08X beyond the 64 KiB of a block", name.c_str(), address));
    } else if (address % kFrameStep != 0 || (address != expected && address + kFrameStep != expected)) {
        // The next address passes, and so does the one before it, because a tool that missed a
        // reply sends the frame again. With 3 frames stored, 0x1800 and 0x1000 pass while 0x0800
        // and 0x2000 are refused.
        status = '2';
        CheckFailed(now,
                    Format("%s: address %08X out of order, expected %08X%s", name.c_str(), address, expected,
                           expected > 0 ? Format(" (or %08X again)", expected - kFrameStep).c_str() : ""));
    } else if (parser_.checksum_value() != computed) {
        status = '1';
        CheckFailed(now, Format("%s: checksum line %04X but the data XOR is %02X", name.c_str(),
                                parser_.checksum_value(), computed));
    } else if (faults_.TakeRefuse(phase, number)) {
        // Reached by a frame that passed every check, so a frame refused for its own mistake does
        // not use up the injected refusal.
        status = faults_.refuse_status();
        Fault(now, Format("%s: refused with status %c", name.c_str(), status));
    }

    std::string note;
    if (status == '0') {
        ++counters_.frames_accepted;
        const size_t offset = static_cast<size_t>(index) * kFrameDataSize;
        if (store.size() < offset + kFrameDataSize) store.resize(offset + kFrameDataSize, 0xFF);
        std::memcpy(store.data() + offset, data.data(), kFrameDataSize);
        // The frame accepted last has come again: its data is replaced but the count stays, or the
        // next address would be one step too far.
        if (address + kFrameStep == expected) {
            note = ", resend: overwritten";
        } else {
            ++stored_frames;
        }
    } else {
        ++counters_.frames_refused;
    }
    // Covers a repeat that was not an overwrite, such as a frame refused for its checksum and now
    // sent again.
    if (resend && note.empty()) note = ", resend";
    // blocks_ counts programmed blocks, so the one being filled is one more.
    const std::string where = loader ? "" : Format(" (block %d)", blocks_ + 1);
    const std::string checksum_text = parser_.checksum_line_ok()
                                          ? Format("%04X", parser_.checksum_value())
                                          : "\"" + EscapeBytes(parser_.checksum_line()) + "\"";
    if (silent_) {
        Log(now, EventKind::kFrame,
            Format("%s%s: address %08X, checksum %s, status %c %s%s, no reply (silent)%s", name.c_str(),
                   where.c_str(), address, checksum_text.c_str(), status, StatusMeaning(status), note.c_str(),
                   PauseNote().c_str()));
        // Returns before the reply faults are asked, so they are not used up on a reply that is
        // never sent.
        return;
    }
    Log(now, EventKind::kFrame,
        Format("%s%s: address %08X, checksum %s, status %c %s%s%s", name.c_str(), where.c_str(), address,
               checksum_text.c_str(), status, StatusMeaning(status), note.c_str(), PauseNote().c_str()));

    uint32_t echo = address;
    if (faults_.TakeWrongEcho(phase, number)) {
        // Names the following frame's address: the reply to 0x1800 echoes 0x2000. The frame itself
        // has been stored as usual.
        echo = address + kFrameStep;
        Fault(now, Format("%s: reply echoes address %08X", name.c_str(), echo));
    }
    int delay_ms = options_.turnaround_ms;
    if (faults_.TakeLateReply(phase, number)) {
        // The lateness is added to the normal turnaround, and the logged figure is the sum.
        delay_ms += faults_.late_reply_ms();
        Fault(now, Format("%s: reply held back %d ms", name.c_str(), delay_ms));
    }
    if (delay_ms > 0) actions_.push_back(WireAction::Pause(delay_ms));
    char reply[32];
    // Address, status, colon, XOR and carriage return make 13 bytes: 0x1800 accepted with XOR 5A
    // gives "000018000:5A\r".
    std::snprintf(reply, sizeof reply, "%08X%c:%02X\r", echo, status, computed);
    std::vector<std::string> injected;
    for (WireAction& action : faults_.ShapeReply(reply, phase, number, &injected))
        actions_.push_back(std::move(action));
    for (std::string& what : injected) Fault(now, name + ": " + what);
}

void ModuleProtocol::OnSubEnd(SimTime now) {
    Log(now, EventKind::kControl,
        Format("SUB_END after %d first-stage frames%s", loader_frames_, PauseNote().c_str()));
    std::string wrong;
    // The count is checked first, which gives a clearer reason than the length or CRC error that
    // missing frames would lead to.
    if (loader_frames_ != kLoaderFrameCount) {
        wrong = Format("%d frames, expected %d", loader_frames_, kLoaderFrameCount);
    } else {
        const LoaderCheck check = CheckLoaderImage(loader_.data(), loader_.size());
        if (!check.ok) wrong = check.reason;
    }
    if (!wrong.empty()) {
        CheckFailed(now, "first stage wrong: " + wrong);
        Log(now, EventKind::kStage, "first stage wrong: the module does not start it and halts");
        Enter(ModuleState::kHalted, now);
        return;
    }
    Log(now, EventKind::kStage,
        Format("first stage ok: %zu bytes, header and CRCs verified", kLoaderImageSize));
    // The check above has made sure that loader_ holds at least the whole image, so this start
    // lies within it.
    const bool padded = std::all_of(loader_.begin() + static_cast<long>(kLoaderImageSize), loader_.end(),
                                    [](uint8_t b) { return b == 0xFF; });
    // Wrong padding makes the download unclean but does not keep the first stage from starting.
    if (!padded) CheckFailed(now, "first stage: the bytes after its end in the last frame are not all 0xFF");
    Enter(ModuleState::kStageWaitAnswer, now);
    Log(now, EventKind::kStage, "first stage starts");
    AnnounceStage(now, true);
}

// Moves the filled block to the end of the image and makes room for the next one, whose addresses
// start again at 0.
void ModuleProtocol::OnProg(SimTime now) {
    ++blocks_;
    Log(now, EventKind::kControl,
        Format("PROG: block %d programmed, %d frames, %d bytes%s", blocks_, block_frames_,
               block_frames_ * static_cast<int>(kFrameDataSize), PauseNote().c_str()));
    // An empty PROG still counts as a block, though it adds nothing to the image.
    if (block_frames_ == 0) CheckFailed(now, "PROG with an empty block");
    image_.insert(image_.end(), block_.begin(),
                  block_.begin() + block_frames_ * static_cast<long>(kFrameDataSize));
    image_frames_before_block_ += block_frames_;
    ++counters_.blocks_programmed;
    block_.clear();
    block_frames_ = 0;
    // The next block may begin with the address that ended this one, as after a block of a single
    // frame; that is not a resend.
    has_last_address_ = false;
    // Both faults come after the block has been added and counted.
    if (faults_.TakeResetAfterProg(blocks_)) {
        Fault(now, Format("block %d programmed: the module reboots in the tool's pause", blocks_));
        Reset(now, Format("fault after block %d", blocks_));
        return;
    }
    if (faults_.TakeHangupAfterProg(blocks_)) {
        Fault(now, Format("block %d programmed: hang-up in the tool's pause, the port disappears", blocks_));
        // From here on Receive drops whatever is left in its buffer and all that follows.
        hangup_due_ = true;
        return;
    }
    // PROG gets no reply; the time for programming delays whatever is queued after it.
    if (options_.program_ms > 0) actions_.push_back(WireAction::Pause(options_.program_ms));
}

void ModuleProtocol::OnEot(SimTime now) {
    Log(now, EventKind::kControl, "EOT" + PauseNote());
    if (block_frames_ > 0)
        CheckFailed(now, Format("EOT with %d frames not programmed (no PROG): discarded", block_frames_));
    // A copy of its own, because with loop set the Reset below empties image_ at once.
    last_image_ = image_;
    // Has to follow the check for frames without PROG, which counts as well.
    last_download_clean_ = failed_checks_in_download_ == 0;
    ++counters_.downloads_completed;
    Log(now, EventKind::kStage,
        Format("image complete: %d blocks, %zu bytes, %s", blocks_, image_.size(),
               last_download_clean_ ? "clean" : "with failed checks"));
    Enter(ModuleState::kDone, now);
    if (options_.loop) Reset(now, "next download");
}

// Gives the earlier of the next announcement and the watchdog, or nothing if neither applies. Its
// conditions must match those in OnTimer: a deadline on which OnTimer does nothing would wake the
// caller without end.
std::optional<SimTime> ModuleProtocol::NextDeadline() const {
    std::optional<SimTime> deadline;
    auto consider = [&](SimTime t) {
        if (!deadline || t < *deadline) deadline = t;
    };
    const bool announcing = state_ == ModuleState::kBootWaitAnswer || state_ == ModuleState::kStageWaitAnswer;
    if (announcing && options_.announce_every_ms > 0)
        consider(last_announce_ + std::chrono::milliseconds(options_.announce_every_ms));
    // Waiting for the first answer and resting after a complete image may last as long as they
    // like; a halted module is watched.
    const bool watched =
        state_ != ModuleState::kOff && state_ != ModuleState::kBootWaitAnswer && state_ != ModuleState::kDone;
    if (watched && options_.watchdog_ms > 0)
        consider(activity_ + std::chrono::milliseconds(options_.watchdog_ms));
    return deadline;
}

// Checks the times again itself, so a call that comes too early does nothing.
void ModuleProtocol::OnTimer(SimTime now) {
    const bool watched =
        state_ != ModuleState::kOff && state_ != ModuleState::kBootWaitAnswer && state_ != ModuleState::kDone;
    if (watched && options_.watchdog_ms > 0 &&
        now >= activity_ + std::chrono::milliseconds(options_.watchdog_ms)) {
        // Returns afterwards because Reset has just announced. The message is built before Reset
        // runs and so names the state that timed out.
        Reset(now, Format("watchdog: nothing from the tool for %d ms while %s", options_.watchdog_ms,
                          ModuleStateName(state_)));
        return;
    }
    if (options_.announce_every_ms <= 0 ||
        now < last_announce_ + std::chrono::milliseconds(options_.announce_every_ms))
        return;
    if (state_ == ModuleState::kBootWaitAnswer) Announce(now, false);
    // At most one of the two runs, as announcing does not change the state.
    if (state_ == ModuleState::kStageWaitAnswer) AnnounceStage(now, false);
}

// Hands over the queue in order and leaves it empty. It should be called after each Reset, Receive
// and OnTimer, since any of them may have queued something and a later reset discards what was not
// taken.
std::vector<WireAction> ModuleProtocol::TakeActions() {
    std::vector<WireAction> out;
    out.swap(actions_);
    return out;
}

}  // namespace drovik::sim
