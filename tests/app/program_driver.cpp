// program_driver.cpp - the program as it starts: its own application object
// (app/DrovikApp.cpp), its windows and resources, run through the layer's
// AfxWinMain, with a driver on the user-interface thread that plays the user.
// It prints "label=value" lines about what the start showed, answers the
// start-up message, ends the main window the way argv[1] names ("exit",
// "escape", "close" or "enter") and reports how the program ended.
#include "app/DrovikApp.h"
#include "platform/mfc/mfc_qt.h"
#include "res/resource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

// Only direct children are searched, and one with no window handle is passed over before its id is
// compared. The result is null when no child matches.
QWidget* Control(QWidget* dialog, int id) {
    for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (AfxWindowOfWidget(child) != nullptr && AfxControlIdOfWidget(child) == id) return child;
    return nullptr;
}

void Report(const char* label, const std::string& value) {
    std::printf("%s=%s\n", label, value.c_str());
    // Output to a pipe is block-buffered, so each line is flushed to reach the reader even if the
    // process is killed later.
    std::fflush(stdout);
}

void EndMainWindow(QWidget* window, const std::string& way) {
    if (way == "escape") {
        // Keys go to the widget with the focus, as from a real keyboard, or to the window itself
        // when nothing in it has the focus.
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    } else if (way == "close") {
        window->close();
    } else if (way == "enter") {
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Return);
    } else {
        // Reached for "exit" and for any word not matched above.
        QTest::mouseClick(Control(window, IDCANCEL), Qt::LeftButton);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);  // AfxWinMain takes the one that exists
    const std::string way = argc > 1 ? argv[1] : "exit";
    bool boxSeen = false;
    bool mainSeen = false;
    auto* driver = new QTimer(&application);
    driver->setInterval(10);
    // AfxWinMain blocks until the program ends, so the driver works from timer ticks, which the
    // event loops of modal windows still deliver. The captured locals of main outlive the ticking,
    // which stops once AfxWinMain returns.
    QObject::connect(driver, &QTimer::timeout, driver, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        // Only the first message box is answered; a later one falls through to the title test
        // below.
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && !boxSeen) {
            boxSeen = true;
            Report("box", box->text().toStdString());
            Report("box caption", box->windowTitle().toStdString());
            CWnd* mainWnd = AfxGetMainWnd();
            QWidget* mainWindow = mainWnd != nullptr ? AfxWidgetOfWindow(mainWnd->m_hWnd) : nullptr;
            // "0" covers both a main window that is still hidden and none registered yet.
            Report("main window shown under the box",
                   mainWindow != nullptr && mainWindow->isVisible() ? "1" : "0");
            box->button(QMessageBox::Ok)->click();
            return;
        }
        if (modal->windowTitle() == QStringLiteral("Palmor Loader 3.0") && !mainSeen) {
            mainSeen = true;
            CWinApp* app = AfxGetApp();
            Report("application", app == &theApp ? "theApp" : "another");
            Report("name", app->m_pszAppName ? app->m_pszAppName : "");
            Report("key", app->m_pszRegistryKey ? app->m_pszRegistryKey : "");
            Report("profile", app->m_pszProfileName ? app->m_pszProfileName : "");
            CWnd* mainWnd = AfxGetMainWnd();
            Report("main window registered",
                   mainWnd != nullptr && AfxWidgetOfWindow(mainWnd->m_hWnd) == modal ? "1" : "0");
            auto* list = qobject_cast<QComboBox*>(Control(modal, IDC_COMBO_PORT));
            Report("selected", list != nullptr ? list->currentText().toStdString() : "");
            QPointer<QWidget> window(modal);
            // Ending the window is put off so that this tick returns first. The QPointer turns
            // null if the window is destroyed within those 50 ms, and mainSeen keeps later ticks
            // from scheduling a second ending.
            QTimer::singleShot(50, &application, [window, way] {
                if (!window.isNull()) EndMainWindow(window.data(), way);
            });
        }
    });
    driver->start();

    const int result = AfxWinMain(argc, argv);
    driver->stop();
    int visible = 0;
    // Hidden top-level widgets are listed too, so only visible ones count as left over.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) ++visible;
    Report("windows left", std::to_string(visible));
    Report("returned", std::to_string(result));
    return result;
}
