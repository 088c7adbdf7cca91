#pragma once
// WindowHeader: the band across the top of the main window: the status line, the activity dot and
// the row of buttons (speaker switch, the optional test buttons, Clear, Load, Save, Settings). It
// only shows; the window connects the buttons to what they do.
//
// Threads: GUI thread only.
#include <QWidget>

class QLabel;
class QPushButton;

namespace talmirone {

struct StatusLine;

class WindowHeader : public QWidget {
    Q_OBJECT
public:
    // `status_font_size` is the configured header font size; the test buttons exist only with
    // `test_buttons`.
    WindowHeader(int status_font_size, bool test_buttons, QWidget* parent = nullptr);

    void set_status(const QString& text);
    // The dot's colour by name ("gray", "green", "#856404" ...).
    void set_indicator(const QString& colour);
    void show_status(const StatusLine& line);
    QString indicator_colour() const;
    // The speaker button's look for the pass-through switched on or off.
    void show_speaker(bool enabled);
    // Start enabled and Stop disabled while no call runs, the other way round during one.
    void set_test_buttons_idle(bool idle);

    QLabel* status_label = nullptr;
    QLabel* indicator_label = nullptr;
    QPushButton* speaker_button = nullptr;
    QPushButton* start_test_button = nullptr;  // only with test buttons
    QPushButton* stop_test_button = nullptr;   // only with test buttons
    QPushButton* clear_button = nullptr;
    QPushButton* load_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* settings_button = nullptr;
};

}  // namespace talmirone
