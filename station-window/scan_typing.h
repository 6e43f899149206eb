// scan_typing.h - scans typed into a window: a keyboard-wedge scanner (or a
// person) types a unit id or a position's label and ends it with Enter. A
// line typed anywhere in the window that is not an edit field (a tile, a
// switch, a button, a table) is a scan; a line edit, a spin box or an
// editable box keeps its own keys, and so does a dialog (its own window).
//
// Principles of operation: a printable character typed without Ctrl, Alt or
// Meta is kept and does nothing else; Enter with text kept ends the scan
// (scanned) and does nothing else; Enter and Space with nothing kept, and
// every other key, go on as they would (Enter acknowledges a tile). Text
// left alone for kForgetMs is forgotten, so a stray key never starts the
// next scan. typing says what is kept so far, for the operator to see.
//
// Thread rules: the window's thread. Nothing fails.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QWidget;

namespace drovik::stationwindow {

class ScanTyping : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kForgetMs = 10000;

    // Listens to the keys of window's widgets (through the application),
    // once enabled.
    explicit ScanTyping(QWidget* window);
    ~ScanTyping() override;

    const QString& Kept() const { return m_Kept; }
    // Off (a station without unit ids): every key goes on as it would.
    void SetEnabled(bool bEnabled);

signals:
    void scanned(const QString& text);
    void typing(const QString& kept);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_pWindow;
    QString m_Kept;
    QElapsedTimer m_LastKey;
    bool m_bEnabled = false;
};

// Whether a widget takes typed text itself (a line edit, a text edit, a spin
// box, an editable combo box).
bool TakesText(const QWidget* widget);

}  // namespace drovik::stationwindow
