// elided_label.h - a label that never cuts its text silently: text wider
// than the label wraps at word boundaries onto at most its number of lines
// (one unless set), the last line shown ends in an ellipsis when text is
// left over, and the label's tooltip then holds the whole text (after any
// tooltip of its own).
//
// Its size hints ask for the whole text's width but let a layout make it
// narrower, down to a few characters; its height is always its number of
// lines, so a layout does not move when the text changes.
//
// Thread rules: the window's thread. Nothing fails.
#pragma once

#include <QLabel>
#include <QString>

namespace drovik::stationwindow {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void SetFullText(const QString& text);
    const QString& FullText() const { return m_FullText; }
    // At most this many lines (1 or more).
    void SetMaxLines(int nLines);
    // A tooltip shown whether or not the text is cut ("" for none).
    void SetOwnToolTip(const QString& toolTip);
    // The text shown is cut (it ends in an ellipsis).
    bool Elided() const { return m_bElided; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Refit();

    QString m_FullText;
    QString m_OwnToolTip;
    int m_nMaxLines = 1;
    bool m_bElided = false;
};

}  // namespace drovik::stationwindow
