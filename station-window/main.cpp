// drovik-station [STATION-FILE]: the operators' window on the station core.
// Opens the station file given, or else the one opened last. --help and
// --version print and exit 0; an unknown option is told on stderr, exit 2.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include <cstdio>

#include "generated/drovik_version.h"
#include "station-window/station_window.h"

namespace {

void Name(QCoreApplication& application) {
    QCoreApplication::setOrganizationName(QStringLiteral("Drovik"));
    QCoreApplication::setApplicationName(QStringLiteral("drovik-station"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(drovik::kVersion));
    static_cast<void>(application);
}

}  // namespace

int main(int argc, char** argv) {
    // The command line is read before any display is opened: --help and
    // --version work without one, and a wrong option says so on stderr.
    QStringList arguments;
    {
        QCoreApplication core(argc, argv);
        Name(core);
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("The operators' window of a station that flashes camera modules."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addPositionalArgument(QStringLiteral("station-file"),
                                     QStringLiteral("The station file to open (else the one opened last)."),
                                     QStringLiteral("[STATION-FILE]"));
        if (!parser.parse(QCoreApplication::arguments()) || parser.positionalArguments().size() > 1) {
            const QString error = parser.errorText().isEmpty() ? QStringLiteral("give at most one station file")
                                                               : parser.errorText();
            std::fprintf(stderr, "drovik-station: %s\nTry 'drovik-station --help'.\n", qPrintable(error));
            return 2;
        }
        if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
        if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
        arguments = parser.positionalArguments();
    }

    QApplication application(argc, argv);
    Name(application);
    QApplication::setApplicationDisplayName(QStringLiteral("Drovik Station"));
    QApplication::setDesktopFileName(QStringLiteral("drovik-station"));

    QIcon icon;
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"})
        icon.addFile(QStringLiteral(":/icons/%1/apps/drovik.png").arg(QString::fromLatin1(size)));
    QApplication::setWindowIcon(icon);

    drovik::stationwindow::StationWindow window;
    if (!arguments.isEmpty()) {
        window.OpenStation(arguments.at(0));
    } else {
        window.OpenLastStation();
    }
    // A station's screen is given to the station.
    window.showMaximized();
    return QApplication::exec();
}
