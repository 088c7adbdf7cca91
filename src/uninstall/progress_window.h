#pragma once
// The window that shows the uninstall run's log while it happens: each line is appended, scrolled
// to and drawn at once (the run works on the GUI thread, so pending window events are processed
// after every line). Closing it by hand is refused while the run lasts. GUI thread only.
#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace talmirone::uninstall {

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 300;

    explicit ProgressWindow(QWidget* parent = nullptr);

    // Appends the message and a line break, scrolls to the end, processes pending events.
    void log(const QString& message);
    QString log_text() const;

    QPlainTextEdit* log_area = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace talmirone::uninstall
