// win32_testing.h - the seams of the Win32 layer that tests may use.
//
// What it offers
//   - SleepClock / SetSleepClock: replace the clock behind Sleep (and
//     SleepOrEvent). FastTestClock
//     records every pause it is asked for and sleeps only a small part of it,
//     still through the layer's interruptible wait (TerminateThread ends it).
//   - SetSysfsRootForTesting / SetDevRootForTesting: let the port enumeration
//     read a fake /sys tree and name devices under a fake /dev.
//   - ListComPortDevices: the machine's serial devices in COM order.
//   - DebugOutputCapture: collects what OutputDebugStringA writes.
//   - PauseInterruptibly: the layer's own wakeable pause, for clocks of tests.
//   - SerialDriverStandIn / ScopedSerialDriverStandIn: answer a serial port's
//     driver queries (modem lines, queue sizes, line status) in place of the
//     kernel, so a pseudo-terminal can play a real driver's answers.
//
// Thread rules: every function here may be called from any thread. Replacing
// the clock or the roots while another thread uses them is allowed (the
// switch is atomic), but a test should do it before starting its threads.
// The program itself never calls anything declared here.
#pragma once

#include "platform/win32/win32.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace drovik::win32 {

class KernelObject;

// ---- The clock behind Sleep --------------------------------------------------
class SleepClock {
public:
    virtual ~SleepClock() = default;
    // Called by Sleep on the sleeping thread. An implementation that waits must
    // wait through PauseInterruptibly so that TerminateThread can end it.
    virtual void Sleep(DWORD ms) = 0;
    // Called by SleepOrEvent: a pause that object (an event) ends early;
    // SleepOrEvent's results. By default Sleep's pause, after which the
    // object is looked at once.
    virtual DWORD SleepOrSignalled(DWORD ms, KernelObject& object);
};

// Installs clock for every thread's Sleep; nullptr restores the real clock.
// The clock must outlive every Sleep that may use it.
void SetSleepClock(SleepClock* clock);

// Waits for the given time or until TerminateThread marks the calling thread
// (which then ends as at any blocking call of the layer). INFINITE-like waits:
// pass std::chrono::microseconds::max() to wait until terminated.
void PauseInterruptibly(std::chrono::microseconds duration);

// A clock for tests: records every requested pause in order and really waits
// only min(requested, max(requested * scale, floor)), so a 5000 ms pause costs
// 5 ms and a 10 ms polling pause 1 ms with the defaults, without spinning.
class FastTestClock : public SleepClock {
public:
    explicit FastTestClock(double scale = 0.001,
                           std::chrono::microseconds floor = std::chrono::microseconds(1000));
    void Sleep(DWORD ms) override;
    // Recorded as a pause of ms, and as short; the object ends it at once.
    DWORD SleepOrSignalled(DWORD ms, KernelObject& object) override;

    // Every pause requested so far, in order; with minimum > 0 only those of at
    // least minimum ms (to leave out a polling loop's short pauses).
    std::vector<DWORD> Pauses(DWORD minimum = 0) const;
    void Clear();

private:
    // Records a pause of ms; how long it really lasts (nullopt: without end).
    std::optional<std::chrono::microseconds> Record(DWORD ms);

    const double scale_;
    const std::chrono::microseconds floor_;
    mutable std::mutex mutex_;
    std::vector<DWORD> pauses_;
};

// Installs a clock for the life of a scope.
class ScopedSleepClock {
public:
    explicit ScopedSleepClock(SleepClock& clock) { SetSleepClock(&clock); }
    ~ScopedSleepClock() { SetSleepClock(nullptr); }
    ScopedSleepClock(const ScopedSleepClock&) = delete;
    ScopedSleepClock& operator=(const ScopedSleepClock&) = delete;
};

// ---- Port enumeration --------------------------------------------------------
// root plays /sys (the layer reads root + "/class/tty/..."); nullptr = "/sys".
void SetSysfsRootForTesting(const char* root);
// root plays /dev (a port's device is root + "/" + name); nullptr = "/dev".
void SetDevRootForTesting(const char* root);

// The serial devices of the machine in COM order (COM1 first), as device
// paths. Read from sysfs alone; no device is opened.
std::vector<std::string> ListComPortDevices();

// ---- A serial driver's answers ---------------------------------------------------
// While installed, every ioctl the layer makes on a serial port's descriptor
// (TIOCMBIC, TIOCMGET, TIOCOUTQ, TIOCSERGETLSR, TIOCGSERIAL, TIOCEXCL ...) is
// first offered to Answer, on the thread that makes it: true gives the
// driver's answer (the ioctl's result in *result; on -1 Answer sets errno) and
// the kernel is not asked; false lets the ioctl through. The line settings
// (tcgetattr, tcsetattr, tcflush) always go to the real terminal. While one is
// installed, every port is taken for a real device, not a pseudo-terminal: its
// writes wait for the driver's queue to drain, and its set-up is traced.
class SerialDriverStandIn {
public:
    virtual ~SerialDriverStandIn() = default;
    virtual bool Answer(unsigned long request, void* argument, int* result) = 0;
};

// nullptr: the kernel answers alone again. Install before opening the ports.
void SetSerialDriverStandIn(SerialDriverStandIn* standIn);

class ScopedSerialDriverStandIn {
public:
    explicit ScopedSerialDriverStandIn(SerialDriverStandIn& standIn) { SetSerialDriverStandIn(&standIn); }
    ~ScopedSerialDriverStandIn() { SetSerialDriverStandIn(nullptr); }
    ScopedSerialDriverStandIn(const ScopedSerialDriverStandIn&) = delete;
    ScopedSerialDriverStandIn& operator=(const ScopedSerialDriverStandIn&) = delete;
};

// ---- Debugger output -----------------------------------------------------------
// While an object of this class lives, OutputDebugStringA hands its text to it
// (and on to where DROVIK_TRACE sends it as well, when alsoOnward). Objects
// nest: the newest one captures, and the previous one captures again once it
// is gone.
class DebugOutputCapture {
public:
    explicit DebugOutputCapture(bool alsoOnward = false);
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string Text() const;  // everything captured so far
    void Clear();

    // Used by OutputDebugStringA; returns whether the text should go on as well.
    bool Append(const char* text, std::size_t length);

private:
    const bool also_onward_;
    DebugOutputCapture* previous_;
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace drovik::win32
