// ui_thread.h - carrying calls over to the user-interface thread.
//
// How it works
//   The user-interface thread is the thread of the QApplication. A call from
//   another thread is queued to it as a posted event and the caller waits on
//   an unnamed event of the win32 layer (CreateEventA + WaitForSingleObject),
//   which is a blocking call of that layer: TerminateThread ends the caller
//   there. The queued call and the caller share a reference-counted record;
//   when the caller leaves its wait without the call having run (it was
//   terminated), the record is marked abandoned and the call, arriving later,
//   is dropped. A call must therefore own everything it uses (capture by
//   value): it never points into the caller's stack.
//
// Thread rules: any thread. On the user-interface thread (or when no
// QApplication exists) the call runs at once.
// Failures: CallOnUiThread returns false when the call did not run (no
// event could be made, or the application is gone).
#pragma once

#include <functional>
#include <memory>

namespace drovik::mfc {

bool IsUiThread();

// Runs fn on the user-interface thread and waits until it has run.
bool CallOnUiThread(std::function<void()> fn);

// Queues fn to the user-interface thread and returns at once (also when
// called there). false when there is no application to queue to.
bool PostToUiThread(std::function<void()> fn);

// Runs fn on the user-interface thread and returns its result; fallback when
// it did not run. fn must capture by value.
template <class R, class F>
R OnUiThread(F fn, R fallback) {
    if (IsUiThread()) return fn();
    auto slot = std::make_shared<R>(fallback);
    CallOnUiThread([slot, fn]() mutable { *slot = fn(); });
    return *slot;
}

}  // namespace drovik::mfc
