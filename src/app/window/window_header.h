#pragma once
// WindowHeader: the band across the top of the main window: the status line, the activity dot and
// the row of buttons (speaker switch, the optional test buttons, Clear, Load, Save, Settings). It
// only shows; the window connects the buttons to what they do.
//
// Threads: GUI thread only.
#include <QLabel>
#include <QWidget>

class QLabel;
class QPushButton;

namespace talmirone {

struct StatusLine;

// The status line: as wide as its text where the header has room, narrower where it has not (its
// minimum width is nil, so a long text never widens the window or moves the buttons); a text that
// does not fit ends in "…" and shows whole in the tooltip. text() is the full text.
class StatusLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    // Whether the text is cut at the current width.
    bool elided() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class WindowHeader : public QWidget {
    Q_OBJECT
public:
    // `status_font_size` is the configured header font size; the test buttons exist only with
    // `test_buttons`.
    WindowHeader(int status_font_size, bool test_buttons, QWidget* parent = nullptr);

    void set_status(const QString& text);
    // A status line the user can click (pointing hand, `hint` in the tooltip); it emits
    // status_clicked until the next set_status.
    void set_clickable_status(const QString& text, const QString& hint);
    bool status_clickable() const { return clickable_; }
    // The dot's colour by name ("gray", "green", "#856404" ...).
    void set_indicator(const QString& colour);
    void show_status(const StatusLine& line);
    QString indicator_colour() const;
    // The speaker button's look for the pass-through switched on or off.
    void show_speaker(bool enabled);
    // Start enabled and Stop disabled while no call runs, the other way round during one.
    void set_test_buttons_idle(bool idle);

    StatusLabel* status_label = nullptr;
    QLabel* indicator_label = nullptr;
    QPushButton* speaker_button = nullptr;
    QPushButton* start_test_button = nullptr;  // only with test buttons
    QPushButton* stop_test_button = nullptr;   // only with test buttons
    QPushButton* clear_button = nullptr;
    QPushButton* load_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* settings_button = nullptr;

signals:
    void status_clicked();

private:
    bool clickable_ = false;
};

}  // namespace talmirone
