// Calls on windows from a worker thread are carried out on the
// user-interface thread while the worker waits; TerminateThread ends such a
// wait, and a call that arrives after its caller was ended or after its
// window was destroyed is dropped without harm. PostMessage queues.
#include "tests/mfc/test_dialogs.h"
#include "tests/ui_support/ui_support.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace drovik::mfctest;
using namespace drovik::uitest;
using namespace std::chrono_literals;

namespace {

DWORD RunFunction(LPVOID parameter) {
    (*static_cast<std::function<void()>*>(parameter))();
    return 0;
}

// A worker thread of the win32 layer running body (which the caller keeps
// alive until the thread has ended).
HANDLE StartWorker(std::function<void()>& body) {
    return CreateThread(nullptr, 0, &RunFunction, &body, 0, nullptr);
}

// Blocks the user-interface thread without processing any event.
void StayBusy(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

class CrossThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestDialogs();
        ASSERT_TRUE(dialog.Create(kTestDialog));
        window = WidgetOf(dialog.m_hWnd);
        ASSERT_TRUE(label.SubclassDlgItem(kLabelId, &dialog));
    }
    void TearDown() override {
        if (dialog.m_hWnd) dialog.DestroyWindow();
        ProcessEventsFor(10);
    }
    QString LabelText() { return qobject_cast<QLabel*>(FindControl(window, kLabelId))->text(); }

    RecordingDialog dialog;
    QWidget* window = nullptr;
    CStatic label;
};

TEST_F(CrossThreadTest, SetWindowTextFromAWorkerReturnsOnlyAfterTheTextShows) {
    std::atomic<bool> returned{false};
    std::function<void()> body = [&] {
        label.SetWindowText("Wait for Module Reset...");
        returned = true;
    };
    HANDLE worker = StartWorker(body);
    ASSERT_NE(worker, nullptr);
    StayBusy(200ms);
    EXPECT_FALSE(returned.load()) << "the worker went on while the user-interface thread was busy";
    EXPECT_EQ(LabelText(), QStringLiteral("Port:"));
    QString textWhenReturned;
    ASSERT_TRUE(WaitUntil([&] {
        if (!returned.load()) return false;
        textWhenReturned = LabelText();
        return true;
    }));
    EXPECT_EQ(textWhenReturned, QStringLiteral("Wait for Module Reset..."));
    EXPECT_EQ(WaitForSingleObject(worker, 2000), WAIT_OBJECT_0);
    CloseHandle(worker);
}

TEST_F(CrossThreadTest, ProgressPositionFromAWorkerIsSetBeforeTheCallReturns) {
    std::atomic<int> clock{0};
    int setAt = -1;
    int returnedAt = -1;
    auto* bar = qobject_cast<QProgressBar*>(FindControl(window, kBarId));
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int) { setAt = clock++; });
    LRESULT previous = -1;
    std::function<void()> body = [&] {
        previous = SendMessageA(dialog.m_Bar.m_hWnd, PBM_SETPOS, 37, 0);
        returnedAt = clock++;
    };
    HANDLE worker = StartWorker(body);
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(bar->value(), 37);
    EXPECT_EQ(previous, 0);
    EXPECT_GE(setAt, 0);
    EXPECT_LT(setAt, returnedAt);
    CloseHandle(worker);
}

TEST_F(CrossThreadTest, TerminateThreadEndsAWorkerWaitingForABusyUserInterfaceThread) {
    std::atomic<bool> ranOn{false};
    std::function<void()> body = [&] {
        label.SetWindowText("from the worker");
        ranOn = true;  // must never run: the worker is ended inside the call
    };
    HANDLE worker = StartWorker(body);
    // The cancel path's situation: the user-interface thread waits (without
    // processing messages) for an end event that does not come.
    HANDLE neverSignalled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(neverSignalled, 300), WAIT_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TerminateThread(worker, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
    // Now the queued call arrives: it is dropped.
    ProcessEventsFor(50);
    EXPECT_FALSE(ranOn.load());
    EXPECT_EQ(LabelText(), QStringLiteral("Port:"));
    // The window works as before.
    label.SetWindowText("after");
    EXPECT_EQ(LabelText(), QStringLiteral("after"));
    CloseHandle(neverSignalled);
    CloseHandle(worker);
}

TEST_F(CrossThreadTest, ACallToAWindowDestroyedBeforeItArrivesIsDroppedAndReleasesTheWorker) {
    const HWND bar = dialog.m_Bar.m_hWnd;
    std::atomic<LRESULT> result{-1};
    std::function<void()> body = [&] { result = SendMessageA(bar, PBM_SETPOS, 50, 0); };
    HANDLE worker = StartWorker(body);
    StayBusy(100ms);  // the call is queued by now
    dialog.DestroyWindow();
    EXPECT_EQ(dialog.m_hWnd, nullptr);
    EXPECT_EQ(dialog.m_Bar.m_hWnd, nullptr) << "attached controls are detached with their window";
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(result.load(), 0);
    CloseHandle(worker);
    // A call made after the window is gone returns at once.
    result = -1;
    HANDLE late = StartWorker(body);
    EXPECT_EQ(WaitForSingleObject(late, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), 0);
    CloseHandle(late);
}

TEST_F(CrossThreadTest, PostMessageFromAWorkerQueuesAndReturnsAtOnce) {
    std::atomic<BOOL> posted{FALSE};
    std::function<void()> body = [&] { posted = PostMessageA(dialog.m_hWnd, WM_CLOSE, 0, 0); };
    HANDLE worker = StartWorker(body);
    // The worker ends although this thread handles nothing meanwhile.
    EXPECT_EQ(WaitForSingleObject(worker, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(dialog.cancelClicks, 0);
    ProcessEventsFor(30);
    EXPECT_EQ(dialog.cancelClicks, 1) << "the posted WM_CLOSE clicked Cancel";
    CloseHandle(worker);
}

TEST_F(CrossThreadTest, APostedMessageToAWindowGoneMeanwhileIsDropped) {
    const HWND stale = dialog.m_hWnd;
    EXPECT_TRUE(PostMessageA(stale, WM_CLOSE, 0, 0));
    dialog.DestroyWindow();
    ProcessEventsFor(30);
    EXPECT_EQ(dialog.cancelClicks, 0);
    EXPECT_FALSE(PostMessageA(stale, WM_CLOSE, 0, 0)) << "a handle of a destroyed window is refused";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageA(stale, WM_CLOSE, 0, 0), 0);
}

TEST_F(CrossThreadTest, AMessageBoxFromAWorkerIsShownOnTheUserInterfaceThreadOverItsWindow) {
    bool shownOnUiThread = false;
    QString text, caption, detail;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* owner = nullptr;
    WhenModalAppears([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shownOnUiThread = QThread::currentThread() == window->thread();
        text = box->text();
        caption = box->windowTitle();
        detail = box->informativeText();
        icon = box->icon();
        owner = box->parentWidget();
        AcceptMessageBox(box);
    });
    std::atomic<int> result{0};
    std::function<void()> body = [&] {
        AfxSetNextMessageBoxDetail("/dev/ttyUSB0: <in use> & busy");
        result =
            dialog.MessageBox("Timeout Error. Check the RS-232", "Drovik Information", MB_OK | MB_ICONERROR);
    };
    HANDLE worker = StartWorker(body);
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
    EXPECT_EQ(result.load(), IDOK);
    EXPECT_TRUE(shownOnUiThread);
    EXPECT_EQ(text, QStringLiteral("Timeout Error. Check the RS-232"));
    EXPECT_EQ(caption, QStringLiteral("Drovik Information"));
    EXPECT_EQ(detail, QStringLiteral("/dev/ttyUSB0: <in use> & busy"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(owner, window);
    CloseHandle(worker);
}

}  // namespace
