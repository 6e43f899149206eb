// serial_port.h - the kernel object behind a serial port handle.
//
// Principles of operation
//   Open: stat first (a name that is not a character device opens nothing),
//   then open(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC), refuse anything
//   that is not a terminal, take flock(LOCK_EX | LOCK_NB) (another opener, even
//   in this process, gets ERROR_SHARING_VIOLATION) before touching the line,
//   so a port someone else holds keeps its lines and settings. Then, before
//   anything else: DTR and RTS dropped (the kernel raises both in open()
//   whenever the terminal's saved speed is not B0, and a module wired to
//   either sees a pulse until they drop; GetCommState reports them off), the
//   line made raw at the speed it had (the driver's defaults echo what comes
//   in, edit lines and obey XON/XOFF), and what came in before discarded (on
//   a device also what the defaults queued for output: echoes). Then
//   TIOCEXCL (other programs' opens fail with EBUSY). The descriptor stays
//   non-blocking: all waiting is done with poll() through InterruptiblePoll,
//   so TerminateThread can wake every blocking call.
//   In use, or only marked: the lock is the test of "in use". The exclusive
//   mark belongs to the terminal and outlives a program killed while holding
//   it (SIGKILL, a quit without cleaning up) for as long as anything keeps
//   the terminal open: the simulated module's end of a pseudo-terminal, or
//   any other program on a USB adapter; a replug makes a new terminal.
//   Root (CAP_SYS_ADMIN) opens through the mark: with the lock free the port
//   is taken and closing it clears the mark; with the lock held the flock
//   fails: ERROR_SHARING_VIOLATION ("in use by another program"). An
//   ordinary user's open fails with EBUSY; /proc/locks then tells whether
//   anyone holds the lock: yes is ERROR_SHARING_VIOLATION, no is
//   kPortLeftExclusiveError, whose text says how to clear the mark (this
//   user can get no descriptor, hence no TIOCNXCL). A leftover mark is
//   traced either way.
//   Low latency: each open asks the driver to pass received bytes on at once
//   (ASYNC_LOW_LATENCY through TIOCSSERIAL; an FTDI adapter's latency timer
//   then holds a reply 1 ms instead of 16), and closing takes the request
//   back if this open made it. Drivers without the setting, or that refuse
//   it, are left as they are; pseudo-terminals have none.
//   Traces (DebugTrace) on real devices only, since a pseudo-terminal would
//   only add lines to every trace: each set-up step (the lines dropped and
//   how long after the open, the raw line, low latency, every SetCommState's
//   line settings and modem lines), the first drain of each open and every
//   drain that ran out of time.
//   Hang-up: once the peer is gone (pseudo-terminal master closed, USB adapter
//   unplugged) the kernel reports POLLHUP/POLLERR and reads give nothing or
//   EIO; reads, writes, flushes and ClearCommError then fail at once with
//   kPortHungUpError instead of waiting or spinning.
//   Writes: WriteFile returns once the bytes have left the driver's output
//   queue, as a synchronous write to a Windows COM port does; so a PurgeComm
//   right after it (the download window's end of a run) never discards what
//   was written, such as the last line of a download. That wait (and
//   FlushFileBuffers) has a deadline: the line time of what is queued plus
//   kDrainMargin, renewed while the queue shrinks. A queue that stops moving
//   fails the call with kPortNotDrainedError ("the adapter did not send its
//   data"); TerminateThread ends the wait at once. Where the driver reports
//   its transmitter, an empty queue is followed by a bounded wait for it (a
//   transmitter that never reports empty is taken as sent, traced, and not
//   asked again on this open). A pseudo-terminal has no output queue: its
//   writes have handed their bytes on when write() returns, so neither they
//   nor FlushFileBuffers wait or ask the line (a flush fails once a call of
//   the port has seen it hung up; a hang-up no call has seen yet fails the
//   next read or write). PurgeComm's TXCLEAR
//   leaves a pseudo-terminal alone: it has no output queue, and flushing it
//   would discard what the other end has already been given but not read.
//
// Thread rules: one thread uses a port at a time (the owner's business, as on
// Windows); the settings are guarded all the same. Failures return FALSE with
// the last error set.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/thread_control.h"

#include <linux/serial.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace drovik::win32 {

class SerialPort final : public KernelObject {
public:
    // nullptr with the last error set when the device cannot be opened.
    static std::shared_ptr<SerialPort> Open(const std::string& path);
    ~SerialPort() override;

    BOOL Read(void* buffer, DWORD count, DWORD* received) override;
    BOOL Write(const void* buffer, DWORD count, DWORD* written) override;
    BOOL Flush() override;  // waits until the output queue is empty

    BOOL Purge(DWORD flags);
    BOOL GetState(DCB* dcb);
    BOOL SetState(const DCB& dcb);
    BOOL GetTimeouts(COMMTIMEOUTS* timeouts);
    BOOL SetTimeouts(const COMMTIMEOUTS& timeouts);
    BOOL ClearError(DWORD* errors, COMSTAT* stat);

    // Waits until at least one received byte is waiting, at most ms (INFINITE:
    // no limit), leaving the time-outs alone. TRUE when a byte waits; FALSE
    // with ERROR_TIMEOUT when the limit ran out, kPortHungUpError on a hung-up
    // line. A blocking call (TerminateThread ends it). WaitCommInput sits on it.
    BOOL WaitForInput(DWORD ms);
    // The same wait, also ended by a waitable object (an event) becoming
    // signalled; nullptr: the port alone. WAIT_OBJECT_0 when a byte waits (it
    // wins when both are ready), WAIT_OBJECT_0 + 1 when the object was
    // signalled (taken as WaitForSingleObject takes it), WAIT_TIMEOUT, or
    // WAIT_FAILED with the last error set. WaitCommInputOrEvent sits on it.
    DWORD WaitForInputOrObject(DWORD ms, KernelObject* object);

private:
    SerialPort(int fd, const std::string& path, const termios& t, const DCB& remembered, bool pseudoTerminal,
               bool lowLatencySet);
    // Reports POLLHUP/POLLERR on the descriptor without waiting.
    bool HungUp() const;
    enum class DrainOutcome {
        kEmpty,       // the queue (and the transmitter, where reported) is empty
        kTimedOut,    // the caller's deadline (the write time-outs) passed first
        kNotDrained,  // the queue stopped moving; last error kPortNotDrainedError
        kFailed,      // the line failed or the wait was aborted; last error set
    };
    // Waits until the output queue (and, where the driver can tell, the
    // transmitter) is empty, or the caller's deadline passes, or its own
    // (see the header's Writes), or the line fails. It sleeps for the time the
    // queued bytes take at the line's rate before it looks again, so a piece
    // of a frame costs one or two wake-ups.
    DrainOutcome DrainOutput(const Deadline& callerDeadline);
    // The time `bytes` characters take at the line's current settings.
    std::chrono::microseconds LineTime(int bytes);

    const int fd_;
    const std::string path_;  // for the traces
    const bool pseudo_terminal_;
    const bool low_latency_set_;       // this open set ASYNC_LOW_LATENCY; closing clears it
    int transmit_fifo_ = 0;            // the UART's transmit FIFO in bytes, where the driver tells
    // The driver reports an empty transmitter (TIOCSERGETLSR); cleared once it
    // never did within its time. Used by the writing thread alone.
    bool transmitter_status_ = false;
    bool drain_traced_ = false;  // the first drain of this open has been traced
    // A call of this port has seen the line hung up, which it then is for
    // good: a flush of a pseudo-terminal, which has no queue to look at,
    // fails on it without asking the line.
    mutable std::atomic<bool> hang_up_seen_{false};
    std::mutex mutex_;                 // guards the members below
    DCB remembered_;
    std::optional<std::chrono::nanoseconds> character_time_;  // at the line's current settings
    COMMTIMEOUTS timeouts_{};
    bool have_counts_ = false;
    serial_icounter_struct last_counts_{};
};

}  // namespace drovik::win32
