#pragma once
// Texts that read as links while they are enabled: blue and underlined, under the pointing
// hand. Disabled (the scan window disables its panels while it scans) they look as any
// disabled text does, so that they do not invite a click that would do nothing. A disabled
// widget shows the plain arrow whatever its own cursor is.

#include <QLabel>
#include <QLineEdit>

class QEvent;
class QPaintEvent;

namespace veltrane::scanner {

// A read-only line as a link. A text longer than its room shows its end, a folder's or a
// file's own name, behind an ellipsis at the left.
class LinkEdit : public QLineEdit {
    Q_OBJECT
    // The text as it is drawn (read by the GUI tests' layout check).
    Q_PROPERTY(QString shownText READ ShownText)

public:
    explicit LinkEdit(QWidget* parent = nullptr);

    // The text as it is drawn: whole, or its end behind an ellipsis.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont linkFont() const;
    QRect textArea() const;
};

// A label of plain text as a link.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

} // namespace veltrane::scanner
