// drovik-station [STATION-FILE]: the operators' window on the station core.
// Opens the station file given, or else the one opened last. Exit status 0.
#include <QApplication>
#include <QIcon>

#include "station_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Drovik"));
    QApplication::setApplicationName(QStringLiteral("drovik-station"));
    QApplication::setApplicationDisplayName(QStringLiteral("Drovik Station"));
    QApplication::setDesktopFileName(QStringLiteral("drovik-station"));
    QIcon icon;
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        icon.addFile(QStringLiteral(":/icons/%1/apps/drovik.png").arg(QString::fromLatin1(size)));
    QApplication::setWindowIcon(icon);

    drovik::stationwindow::StationWindow window;
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() > 1) {
        window.OpenStation(arguments.at(1));
    } else {
        window.OpenLastStation();
    }
    // A station's screen is given to the station.
    window.showMaximized();
    return QApplication::exec();
}
