// serial_port.cpp - see serial_port.h.
#include "platform/win32/serial_port.h"

#include "platform/win32/comm_state.h"
#include "platform/win32/comm_timeouts.h"
#include "platform/win32/error_map.h"
#include "platform/win32/thread_control.h"
#include "platform/win32/win32_testing.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace drovik::win32 {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// Pause between two looks at the output queue while flushing, when the
// line's speed gives no character time.
constexpr microseconds kFlushPollInterval = milliseconds(2);

// What a drain allows beyond the line time of what is queued: a USB adapter
// takes bytes in bulk transfers and reports back every latency period (1 to
// 16 ms, at most 255), and a busy machine adds its own delays.
constexpr microseconds kDrainMargin = milliseconds(500);
// What the transmitter wait allows beyond the line time of its buffer: the
// status comes at least every latency period.
constexpr microseconds kTransmitterMargin = milliseconds(100);
// The transmit buffer of a USB adapter whose driver does not tell its size
// (an FT232R holds 256 bytes on its way out).
constexpr int kAdapterTransmitBuffer = 256;
// One character at 57600 baud, 8 data bits, no parity, 2 stop bits: the
// link's own line, for a drain whose line speed has no number (B0).
constexpr std::chrono::nanoseconds kLinkCharacterTime(11 * 1000000000LL / 57600);

std::atomic<SerialDriverStandIn*> g_DriverStandIn{nullptr};

// The descriptors of the open ports, plus one (0: a free slot), for
// ReleaseSerialPortMarks: lock-free, so that a program about to end at once
// can reach them from any thread, whatever lock another thread holds. The
// slots come in chunks; a full chain gets one more chunk, and a chunk once
// linked is never freed, so every open port has a slot however many are open.
constexpr std::size_t kMarkSlotsPerChunk = 64;
struct MarkSlots {
    std::atomic<int> fds[kMarkSlotsPerChunk];
    std::atomic<MarkSlots*> next;
};
MarkSlots g_OpenPortFds;  // zero-initialized: every slot free, no next chunk

void RememberOpenPort(int fd) {
    for (MarkSlots* chunk = &g_OpenPortFds; chunk != nullptr;) {
        for (std::atomic<int>& slot : chunk->fds) {
            // Only a free slot is tried: a compare-and-swap takes its cache
            // line even when it fails, and a thousand ports opening at once
            // would pass that line from processor to processor over every
            // slot taken before theirs.
            int expected = 0;
            if (slot.load(std::memory_order_relaxed) == 0 && slot.compare_exchange_strong(expected, fd + 1)) return;
        }
        MarkSlots* next = chunk->next.load();
        if (next == nullptr) {
            // Without memory for a chunk the port works on, unremembered:
            // only an emergency exit would leave its mark.
            auto* fresh = new (std::nothrow) MarkSlots{};
            if (fresh == nullptr) return;
            if (chunk->next.compare_exchange_strong(next, fresh))
                next = fresh;
            else
                delete fresh;  // another thread linked one first: next is that one
        }
        chunk = next;
    }
}

void ForgetOpenPort(int fd) {
    for (MarkSlots* chunk = &g_OpenPortFds; chunk != nullptr; chunk = chunk->next.load()) {
        for (std::atomic<int>& slot : chunk->fds) {
            int expected = fd + 1;
            if (slot.compare_exchange_strong(expected, 0)) return;
        }
    }
}

int RetryIoctl(int fd, unsigned long request, void* argument) {
    int result;
    if (SerialDriverStandIn* standIn = g_DriverStandIn.load(); standIn != nullptr &&
                                                               standIn->Answer(request, argument, &result))
        return result;
    do {
        result = ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A pseudo-terminal has no modem lines: its driver answers ENOTTY or EINVAL,
// which is no failure of ours.
bool ModemLineIoctl(int fd, unsigned long request, int bits) {
    if (RetryIoctl(fd, request, &bits) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

// The slaves of Unix98 pseudo-terminals (/dev/pts/N) have the character
// device majors 136 to 143.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

bool IsPseudoTerminal(int fd) {
    if (g_DriverStandIn.load() != nullptr) return false;  // a test plays a real driver on it
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned deviceMajor = major(st.st_rdev);
    return deviceMajor >= kPtySlaveMajorFirst && deviceMajor <= kPtySlaveMajorLast;
}

// Whether any process holds a lock on the file st describes, from
// /proc/locks (readable by every user; it names each lock's file by its file
// system and inode). Waiters ("->") hold nothing. nullopt when it cannot be
// read: then nobody can say the port is free.
std::optional<bool> LockedByAnyone(const struct stat& st) {
    std::ifstream locks("/proc/locks");
    if (!locks) return std::nullopt;
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 4711 00:1a:3 0 EOF"
        std::istringstream words(line);
        std::string word;
        unsigned fileSystemMajor = 0;
        unsigned fileSystemMinor = 0;
        unsigned long inode = 0;
        bool waiter = false;
        bool found = false;
        while (words >> word) {
            waiter = waiter || word == "->";
            char rest = 0;
            if (std::sscanf(word.c_str(), "%x:%x:%lu%c", &fileSystemMajor, &fileSystemMinor, &inode, &rest) ==
                3) {
                found = true;
                break;
            }
        }
        if (found && !waiter && fileSystemMajor == major(st.st_dev) && fileSystemMinor == minor(st.st_dev) &&
            inode == st.st_ino)
            return true;
    }
    if (locks.bad()) return std::nullopt;
    return false;
}

// Asks the driver to pass received bytes on at once instead of holding them
// for its latency timer, which would hold every 13-byte reply of the module.
// True when this open set the flag, so that closing takes it back.
bool RequestLowLatency(int fd, const std::string& path, bool pseudoTerminal) {
    serial_struct serial{};
    if (RetryIoctl(fd, TIOCGSERIAL, &serial) != 0) {
        if (!pseudoTerminal)
            DebugTrace("serial port %s: the driver has no low-latency setting (%s); left as it is\n", path.c_str(),
                       std::strerror(errno));
        return false;
    }
    if (serial.flags & ASYNC_LOW_LATENCY) {
        DebugTrace("serial port %s: low latency already on\n", path.c_str());
        return false;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    if (RetryIoctl(fd, TIOCSSERIAL, &serial) != 0) {
        DebugTrace("serial port %s: the driver refused low latency (%s); left as it is\n", path.c_str(),
                   std::strerror(errno));
        return false;
    }
    // Some drivers take the call and keep only the fields they know.
    if (RetryIoctl(fd, TIOCGSERIAL, &serial) != 0 || !(serial.flags & ASYNC_LOW_LATENCY)) {
        DebugTrace("serial port %s: the driver keeps no low-latency flag; left as it is\n", path.c_str());
        return false;
    }
    DebugTrace("serial port %s: low latency on\n", path.c_str());
    return true;
}

// Raw at the speed found: no echo, no line editing, no signals, no output
// processing, no XON/XOFF either way, no parity checking, receiver on, modem
// status ignored, reads that never wait. SetCommState puts the link's
// settings on top.
void MakeRaw(termios& t) {
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// "57600 8N2, no flow control, DTR off, RTS off", for the traces.
std::string DescribeLine(const DCB& dcb) {
    static constexpr char kParity[] = "NOEMS";
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    const bool ctsRts = dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
    const bool xonXoff = dcb.fOutX || dcb.fInX;
    const char* flow = ctsRts && xonXoff ? "CTS/RTS and XON/XOFF" : ctsRts ? "CTS/RTS" : xonXoff ? "XON/XOFF" : "no";
    auto mode = [](unsigned control) {
        return control == DTR_CONTROL_ENABLE ? "on" : control == DTR_CONTROL_DISABLE ? "off" : "by the driver";
    };
    char text[128];
    std::snprintf(text, sizeof text, "%u %u%c%s, %s flow control, DTR %s, RTS %s",
                  static_cast<unsigned>(dcb.BaudRate), static_cast<unsigned>(dcb.ByteSize),
                  dcb.Parity < 5 ? kParity[dcb.Parity] : '?', dcb.StopBits < 3 ? kStopBits[dcb.StopBits] : "?", flow,
                  mode(dcb.fDtrControl), mode(dcb.fRtsControl));
    return text;
}

}  // namespace

void SetSerialDriverStandIn(SerialDriverStandIn* standIn) { g_DriverStandIn.store(standIn); }

std::shared_ptr<SerialPort> SerialPort::Open(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode)) {
        FailWith(ERROR_BAD_UNIT);  // a regular file or a folder, not a serial device
        return nullptr;
    }
    // O_NONBLOCK also keeps open() from waiting for carrier on a modem line.
    const auto openStarted = Clock::now();
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        // EBUSY is the terminal's exclusive mark refusing an ordinary user
        // (root passes it). The lock, not the mark, says whether a program
        // holds the port: without it the mark is a leftover this user cannot
        // clear, since clearing takes a descriptor (see serial_port.h).
        if (openError == EBUSY && LockedByAnyone(st) == false) {
            DebugTrace("serial port %s: marked exclusive, but nobody holds its lock\n", path.c_str());
            FailWith(kPortLeftExclusiveError);
            return nullptr;
        }
        SetLastErrorFromErrno(openError);
        return nullptr;
    }
    auto fail = [fd](DWORD error) {
        close(fd);
        FailWith(error);
        return nullptr;
    };
    if (!isatty(fd)) return fail(ERROR_BAD_UNIT);
    // The lock before anything touches the line: a port another open holds
    // keeps its modem lines and settings.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(Win32ErrorFromErrno(errno));
    // open() raised DTR and RTS (unless the saved speed was B0); a module
    // wired to either sees them up until this call, and nothing of ours runs
    // before it. A pseudo-terminal has no lines (ENOTTY/EINVAL).
    int dtrAndRts = TIOCM_DTR | TIOCM_RTS;
    const bool linesDropped = RetryIoctl(fd, TIOCMBIC, &dtrAndRts) == 0;
    const auto linesDroppedAt = Clock::now();
    const int linesError = errno;
    // Until the line is raw the driver's defaults hold: at the first open
    // after boot or a replug that is a cooked terminal that echoes what the
    // module says back to it, as the kernel takes it in. What came in is
    // stale: discarded before the kernel gets to echo more of it, and again
    // once the line is raw, with (on a device) what the defaults queued for
    // output. A pseudo-terminal keeps no output queue: flushing it would
    // discard what a previous user of the line wrote and its far end has not
    // read yet.
    tcflush(fd, TCIFLUSH);
    termios t;
    if (tcgetattr(fd, &t) != 0) return fail(Win32ErrorFromPortErrno(errno));
    MakeRaw(t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return fail(Win32ErrorFromPortErrno(errno));
    const bool pseudoTerminal = IsPseudoTerminal(fd);
    if (tcflush(fd, pseudoTerminal ? TCIFLUSH : TCIOFLUSH) != 0) return fail(Win32ErrorFromPortErrno(errno));
    if (!pseudoTerminal) {
        if (linesDropped)
            DebugTrace("serial port %s: DTR and RTS dropped %lld us after the open began\n", path.c_str(),
                       static_cast<long long>(duration_cast<microseconds>(linesDroppedAt - openStarted).count()));
        else
            DebugTrace("serial port %s: the driver has no modem lines to drop (%s)\n", path.c_str(),
                       std::strerror(linesError));
        DebugTrace("serial port %s: line raw at %u baud as found, input and output queues discarded\n",
                   path.c_str(), static_cast<unsigned>(BaudRateFromSpeed(cfgetospeed(&t))));
    }
    // Marked already, with the lock free: only a privileged open gets here.
    // The mark is a leftover; this open takes it over, and closing clears it.
    int marked = 0;
    if (RetryIoctl(fd, TIOCGEXCL, &marked) == 0 && marked)
        DebugTrace("serial port %s: a leftover exclusive mark, with no lock held; cleared at close\n", path.c_str());
    if (RetryIoctl(fd, TIOCEXCL, nullptr) != 0) return fail(Win32ErrorFromPortErrno(errno));
    int lines = 0;
    const bool haveLines = RetryIoctl(fd, TIOCMGET, &lines) == 0;
    const DCB remembered =
        InitialDcb(t, !haveLines || (lines & TIOCM_DTR), !haveLines || (lines & TIOCM_RTS));
    const bool lowLatencySet = RequestLowLatency(fd, path, pseudoTerminal);
    return std::shared_ptr<SerialPort>(new SerialPort(fd, path, t, remembered, pseudoTerminal, lowLatencySet));
}

SerialPort::SerialPort(int fd, const std::string& path, const termios& t, const DCB& remembered,
                       bool pseudoTerminal, bool lowLatencySet)
    : fd_(fd),
      path_(path),
      pseudo_terminal_(pseudoTerminal),
      low_latency_set_(lowLatencySet),
      remembered_(remembered),
      character_time_(CharacterTime(t)) {
    RememberOpenPort(fd_);
    // The line-error counters start here: ClearCommError reports what changed since.
    have_counts_ = RetryIoctl(fd_, TIOCGICOUNT, &last_counts_) == 0;
    // What the UART holds beyond the driver's queue (16 on a 16550A); drivers
    // without one (USB adapters, pseudo-terminals) do not answer.
    serial_struct serial{};
    if (RetryIoctl(fd_, TIOCGSERIAL, &serial) == 0 && serial.xmit_fifo_size > 0)
        transmit_fifo_ = serial.xmit_fifo_size;
    // Whether the driver reports an empty transmitter; asked once, not at
    // every write (a pseudo-terminal never can).
    unsigned int lineStatus = 0;
    transmitter_status_ = RetryIoctl(fd_, TIOCSERGETLSR, &lineStatus) == 0;
}

SerialPort::~SerialPort() {
    // The driver as it was found: an FTDI adapter goes back to the timer its
    // sysfs latency_timer holds (what a udev rule set). An unplugged or
    // hung-up port refuses, and is gone anyway.
    serial_struct serial{};
    if (low_latency_set_ && RetryIoctl(fd_, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~ASYNC_LOW_LATENCY;
        RetryIoctl(fd_, TIOCSSERIAL, &serial);
    }
    // The exclusive flag belongs to the terminal, not to our descriptor: when
    // another descriptor stays open (the simulated module keeps its own end
    // open), it would outlive us and lock every later opener out.
    RetryIoctl(fd_, TIOCNXCL, nullptr);
    ForgetOpenPort(fd_);
    close(fd_);  // also releases the flock
}

bool SerialPort::HungUp() const {
    pollfd p{fd_, 0, 0};  // POLLHUP and POLLERR are reported without asking
    const bool hungUp = poll(&p, 1, 0) == 1 && (p.revents & kHangUpEvents);
    if (hungUp) hang_up_seen_.store(true);
    return hungUp;
}

BOOL SerialPort::Read(void* buffer, DWORD count, DWORD* received) {
    *received = 0;
    if (!EnterBlockingCall()) return FALSE;
    COMMTIMEOUTS timeouts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeouts = timeouts_;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const auto start = Clock::now();
    auto lastByte = start;
    DWORD got = 0;
    bool hangUpSeen = false;
    // False after a poll that timed out: no byte came, so a read would only
    // find the line empty; the rule alone says whether the read is over.
    bool lineMayHoldBytes = true;
    for (;;) {
        if (got < count && lineMayHoldBytes) {
            // With VMIN = 0 an empty line reads 0 bytes; a hung-up terminal reads
            // 0 bytes (or EIO) for ever, which is why POLLHUP is looked at.
            const ssize_t n = read(fd_, bytes + got, count - got);
            if (n > 0) {
                const bool filled = static_cast<DWORD>(n) == count - got;
                got += static_cast<DWORD>(n);
                lastByte = Clock::now();
                // A short read took all there was: wait for more rather than
                // ask again at once.
                if (filled) continue;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if ((n < 0 && errno == EIO) || (n <= 0 && hangUpSeen)) {
                // The bytes that came before the hang-up still count; the next read fails.
                hang_up_seen_.store(true);
                if (got > 0) break;
                return FailWith(kPortHungUpError);
            } else if (n < 0 && errno != EAGAIN) {
                *received = got;
                return SetLastErrorFromPortErrno(errno);
            }
        }
        const auto now = Clock::now();
        const ReadWait wait = NextReadWait(timeouts, count, got, duration_cast<microseconds>(now - start),
                                           duration_cast<microseconds>(now - lastByte));
        if (wait.done) {
            if (got == 0 && HungUp()) return FailWith(kPortHungUpError);
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        switch (InterruptiblePoll(&p, 1, DeadlineAfter(wait.limit))) {
            case PollOutcome::kReady:
                hangUpSeen = (p.revents & kHangUpEvents) != 0;
                if (hangUpSeen) hang_up_seen_.store(true);
                lineMayHoldBytes = true;
                break;
            case PollOutcome::kTimedOut:
                // The quiet time or the total limit ran out with nothing new:
                // the rule ends the read next round, without asking the line.
                lineMayHoldBytes = false;
                break;
            case PollOutcome::kAborted:
            case PollOutcome::kFailed:
                *received = got;
                return FALSE;
        }
    }
    *received = got;
    return TRUE;
}

BOOL SerialPort::Write(const void* buffer, DWORD count, DWORD* written) {
    *written = 0;
    if (!EnterBlockingCall()) return FALSE;
    COMMTIMEOUTS timeouts;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timeouts = timeouts_;
    }
    const Deadline deadline = DeadlineAfter(WriteTotalLimit(timeouts, count));
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    DWORD sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd_, bytes + sent, count - sent);
        if (n > 0) {
            sent += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            if (errno == EIO) hang_up_seen_.store(true);
            *written = sent;
            return SetLastErrorFromPortErrno(errno);
        }
        // The driver's queue is full (or the peer does not read): wait for room.
        pollfd p{fd_, POLLOUT, 0};
        const PollOutcome outcome = InterruptiblePoll(&p, 1, deadline);
        if (outcome == PollOutcome::kTimedOut) break;  // as on Windows: success, fewer bytes written
        if (outcome != PollOutcome::kReady) {
            *written = sent;
            return FALSE;
        }
        if ((p.revents & kHangUpEvents) && !(p.revents & POLLOUT)) {
            hang_up_seen_.store(true);
            *written = sent;
            return FailWith(kPortHungUpError);
        }
    }
    *written = sent;
    // A synchronous write to a Windows COM port is done when its bytes have
    // gone to the hardware; a PurgeComm after it cannot take them back. The
    // tty layer queues them instead: wait until they have left (the caller's
    // time-out leaves them queued, and the write still counts them; a queue
    // that stops moving fails the write). A pseudo-terminal keeps no output
    // queue: its write has handed the bytes on already.
    if (sent == count && !pseudo_terminal_) {
        const DrainOutcome outcome = DrainOutput(deadline);
        if (outcome == DrainOutcome::kFailed || outcome == DrainOutcome::kNotDrained) return FALSE;
    }
    return TRUE;
}

std::chrono::microseconds SerialPort::LineTime(int bytes) {
    std::optional<std::chrono::nanoseconds> characterTime;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        characterTime = character_time_;
    }
    return std::chrono::ceil<microseconds>(characterTime.value_or(kLinkCharacterTime) * bytes);
}

SerialPort::DrainOutcome SerialPort::DrainOutput(const Deadline& callerDeadline) {
    // Not tcdrain(): it cannot be woken, and TerminateThread must be able to
    // end a wait on a line held back by flow control.
    //
    // What the wait relies on, per driver kind:
    //   - The driver's output queue (TIOCOUTQ), on every device. The 8250
    //     counts its buffer; a USB serial driver (ftdi_sio) its buffer and the
    //     bytes sent to the adapter that it has not yet taken. The queue
    //     empties at the line's rate, so one that does not within the line
    //     time of what it holds (and a FIFO behind it) plus kDrainMargin will
    //     not: a stuck adapter, a line held back. That is a port fault
    //     (kPortNotDrainedError), not a wait without end.
    //   - The transmitter (TIOCSERGETLSR), where the driver answers: the 8250
    //     reads its UART's line status (TEMT: FIFO and shift register empty);
    //     ftdi_sio passes on the status byte the adapter sends every latency
    //     period, which a real FT232 keeps up to date and an emulated one
    //     (QEMU's) never marks empty. Its wait gets the line time of the
    //     transmit buffer plus kTransmitterMargin; one that never says empty
    //     has had its bytes all the same (the queue emptied into it), so they
    //     are taken as sent, and it is not asked again on this open.
    //   - A pseudo-terminal has neither: its queue always reads empty, and
    //     its writes are not drained at all (see Write).
    const auto started = Clock::now();
    const int transmitBuffer = transmit_fifo_ > 0 ? transmit_fifo_ : kAdapterTransmitBuffer;
    int lastQueued = 0;
    Deadline queueDeadline;
    Deadline transmitterDeadline;
    for (;;) {
        // On a hung-up line the query fails (EIO), which is the port's error.
        int queued = 0;
        if (RetryIoctl(fd_, TIOCOUTQ, &queued) != 0) {
            SetLastErrorFromPortErrno(errno);
            return DrainOutcome::kFailed;
        }
        const auto now = Clock::now();
        if (queued > 0 && (!queueDeadline || queued < lastQueued)) {
            // Moving (or the first look): the queue gets its line time again.
            queueDeadline = now + LineTime(queued + transmit_fifo_) + kDrainMargin;
        }
        lastQueued = queued;
        if (queued == 0) {
            unsigned int lineStatus = 0;
            if (!transmitter_status_ || RetryIoctl(fd_, TIOCSERGETLSR, &lineStatus) != 0 ||
                (lineStatus & TIOCSER_TEMT)) {
                if (!drain_traced_ && !pseudo_terminal_) {
                    drain_traced_ = true;
                    DebugTrace("serial port %s: the first write drained in %lld us (%s)\n", path_.c_str(),
                               static_cast<long long>(duration_cast<microseconds>(now - started).count()),
                               transmitter_status_ ? "the queue, then the transmitter reported empty"
                                                   : "the queue; the driver does not report its transmitter");
                }
                return DrainOutcome::kEmpty;
            }
            if (!transmitterDeadline) transmitterDeadline = now + LineTime(transmitBuffer) + kTransmitterMargin;
            if (now >= *transmitterDeadline) {
                transmitter_status_ = false;
                drain_traced_ = true;
                DebugTrace("serial port %s: the driver's queue is empty, but the transmitter did not report empty "
                           "within %lld ms; taken as sent, and not asked again on this open\n",
                           path_.c_str(),
                           static_cast<long long>(duration_cast<milliseconds>(now - started).count()));
                return DrainOutcome::kEmpty;
            }
        }
        if (HungUp()) {  // a driver that still answers the query: the wait would not hold
            FailWith(kPortHungUpError);
            return DrainOutcome::kFailed;
        }
        if (callerDeadline && now >= *callerDeadline) return DrainOutcome::kTimedOut;
        if (queued > 0 && now >= *queueDeadline) {
            DebugTrace("serial port %s: the adapter did not send its data: %d bytes still queued after %lld ms\n",
                       path_.c_str(), queued,
                       static_cast<long long>(duration_cast<milliseconds>(now - started).count()));
            FailWith(kPortNotDrainedError);
            return DrainOutcome::kNotDrained;
        }
        // Sleep as long as the bytes ahead take on the line: the queue and a
        // full FIFO behind it; once the queue is empty, a part of the FIFO at
        // a time. 256 bytes at 57600 baud are one wake-up, not 25 polls.
        const int ahead = queued > 0 ? queued + transmit_fifo_ : std::max(1, transmit_fifo_ / 4);
        std::optional<std::chrono::nanoseconds> characterTime;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            characterTime = character_time_;
        }
        Deadline next = DeadlineAfter(characterTime ? LineTime(ahead) : kFlushPollInterval);
        for (const Deadline& limit : {callerDeadline, queued > 0 ? queueDeadline : transmitterDeadline})
            if (limit && *limit < *next) next = limit;
        pollfd p{fd_, 0, 0};  // woken early by a hang-up
        const PollOutcome outcome = InterruptiblePoll(&p, 1, next);
        if (outcome == PollOutcome::kAborted || outcome == PollOutcome::kFailed) return DrainOutcome::kFailed;
    }
}

BOOL SerialPort::Flush() {
    if (!EnterBlockingCall()) return FALSE;
    // Nothing of a pseudo-terminal's is queued (see Write): no call, but a
    // line seen hung up fails as every call on it does.
    if (pseudo_terminal_) return hang_up_seen_.load() ? FailWith(kPortHungUpError) : TRUE;
    const DrainOutcome outcome = DrainOutput(std::nullopt);
    return outcome == DrainOutcome::kEmpty ? TRUE : FALSE;
}

BOOL SerialPort::Purge(DWORD flags) {
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if (flags & ~kKnown) return FailWith(ERROR_INVALID_PARAMETER);
    // The ABORT flags end overlapped transfers; this layer has none.
    const bool input = flags & PURGE_RXCLEAR;
    // A pseudo-terminal hands what is written to the other end at once and
    // keeps no output queue of its own (TIOCOUTQ is always 0); flushing its
    // output would discard bytes the other end has been given but not yet
    // read, which on a real line would already be on the wire.
    const bool output = (flags & PURGE_TXCLEAR) && !pseudo_terminal_;
    if (!input && !output) return TRUE;
    const int queue = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    if (tcflush(fd_, queue) != 0) return SetLastErrorFromPortErrno(errno);
    return TRUE;
}

BOOL SerialPort::GetState(DCB* dcb) {
    std::lock_guard<std::mutex> lock(mutex_);
    termios t;
    if (tcgetattr(fd_, &t) != 0) return SetLastErrorFromPortErrno(errno);
    *dcb = DcbFromTermios(t, remembered_);
    return TRUE;
}

BOOL SerialPort::SetState(const DCB& dcb) {
    std::lock_guard<std::mutex> lock(mutex_);
    termios t;
    if (tcgetattr(fd_, &t) != 0) return SetLastErrorFromPortErrno(errno);
    if (const DWORD error = ApplyDcbToTermios(dcb, t); error != ERROR_SUCCESS) return FailWith(error);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return SetLastErrorFromPortErrno(errno);
    // tcsetattr succeeds when any part was taken; a driver that could not do
    // the speed keeps its old one, which is a failure for the caller.
    termios applied;
    if (tcgetattr(fd_, &applied) != 0) return SetLastErrorFromPortErrno(errno);
    if (cfgetospeed(&applied) != cfgetospeed(&t)) return FailWith(ERROR_INVALID_PARAMETER);
    character_time_ = CharacterTime(applied);

    // DTR and RTS after the line settings: some drivers raise both whenever
    // the line settings change (and when the speed leaves B0), so setting them
    // first could leave them up.
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE || dcb.fDtrControl == DTR_CONTROL_DISABLE) {
        const unsigned long request = dcb.fDtrControl == DTR_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC;
        if (!ModemLineIoctl(fd_, request, TIOCM_DTR)) return SetLastErrorFromPortErrno(errno);
    }
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE || dcb.fRtsControl == RTS_CONTROL_DISABLE) {
        const unsigned long request = dcb.fRtsControl == RTS_CONTROL_ENABLE ? TIOCMBIS : TIOCMBIC;
        if (!ModemLineIoctl(fd_, request, TIOCM_RTS)) return SetLastErrorFromPortErrno(errno);
    }
    remembered_ = dcb;
    remembered_.DCBlength = sizeof(DCB);
    remembered_.fBinary = 1;
    if (!pseudo_terminal_) DebugTrace("serial port %s: line %s\n", path_.c_str(), DescribeLine(remembered_).c_str());
    return TRUE;
}

BOOL SerialPort::GetTimeouts(COMMTIMEOUTS* timeouts) {
    std::lock_guard<std::mutex> lock(mutex_);
    *timeouts = timeouts_;
    return TRUE;
}

BOOL SerialPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = timeouts;
    return TRUE;
}

BOOL SerialPort::ClearError(DWORD* errors, COMSTAT* stat) {
    int inQueue = 0;
    if (RetryIoctl(fd_, FIONREAD, &inQueue) != 0) {
        if (errno == EIO) hang_up_seen_.store(true);
        return SetLastErrorFromPortErrno(errno);
    }
    // Bytes that came before a hang-up may still be read; after them, fail.
    if (inQueue == 0 && HungUp()) return FailWith(kPortHungUpError);
    int outQueue = 0;
    if (RetryIoctl(fd_, TIOCOUTQ, &outQueue) != 0) outQueue = 0;

    // Line errors since the last call, from the driver's counters (UARTs have
    // them; a pseudo-terminal has none and reports no errors).
    DWORD found = 0;
    serial_icounter_struct counts{};
    if (RetryIoctl(fd_, TIOCGICOUNT, &counts) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (have_counts_) {
            if (counts.frame != last_counts_.frame) found |= CE_FRAME;
            if (counts.overrun != last_counts_.overrun) found |= CE_OVERRUN;
            if (counts.parity != last_counts_.parity) found |= CE_RXPARITY;
            if (counts.brk != last_counts_.brk) found |= CE_BREAK;
            if (counts.buf_overrun != last_counts_.buf_overrun) found |= CE_RXOVER;
        }
        last_counts_ = counts;
        have_counts_ = true;
    }
    if (errors != nullptr) *errors = found;
    if (stat != nullptr) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(inQueue);
        stat->cbOutQue = static_cast<DWORD>(outQueue);
    }
    return TRUE;
}

BOOL SerialPort::WaitForInput(DWORD ms) {
    switch (WaitForInputOrObject(ms, nullptr)) {
        case WAIT_OBJECT_0:
            return TRUE;
        case WAIT_TIMEOUT:
            return FailWith(ERROR_TIMEOUT);
        default:
            return FALSE;
    }
}

DWORD SerialPort::WaitForInputOrObject(DWORD ms, KernelObject* object) {
    if (!EnterBlockingCall()) return WAIT_FAILED;
    const Deadline deadline = ms == INFINITE ? std::nullopt : DeadlineAfter(milliseconds(ms));
    // One poll says it all: a byte, a hang-up, the object. A byte already
    // waiting, or an object already signalled, makes it return at once.
    for (;;) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {object != nullptr ? object->WaitFd() : -1, POLLIN, 0}};
        switch (InterruptiblePoll(p, object != nullptr ? 2 : 1, deadline)) {
            case PollOutcome::kReady:
                break;
            case PollOutcome::kTimedOut:
                return WAIT_TIMEOUT;
            case PollOutcome::kAborted:
            case PollOutcome::kFailed:
                return WAIT_FAILED;
        }
        // A hung-up line polls readable for ever, with or without bytes: only
        // the bytes that came before the hang-up still count.
        if (p[0].revents & kHangUpEvents) {
            hang_up_seen_.store(true);
            int waiting = 0;
            if (RetryIoctl(fd_, FIONREAD, &waiting) != 0) {
                SetLastErrorFromPortErrno(errno);
                return WAIT_FAILED;
            }
            if (waiting > 0) return WAIT_OBJECT_0;
            FailWith(kPortHungUpError);
            return WAIT_FAILED;
        }
        if (p[0].revents & POLLIN) return WAIT_OBJECT_0;
        // The object, unless another waiter of an auto-reset event took it first.
        if (object != nullptr && object->TryAcquire()) return WAIT_OBJECT_0 + 1;
    }
}

}  // namespace drovik::win32

void ReleaseSerialPortMarks() {
    using drovik::win32::MarkSlots;
    for (MarkSlots* chunk = &drovik::win32::g_OpenPortFds; chunk != nullptr; chunk = chunk->next.load()) {
        for (std::atomic<int>& slot : chunk->fds) {
            const int fd = slot.load() - 1;
            if (fd >= 0) ioctl(fd, TIOCNXCL);
        }
    }
}
