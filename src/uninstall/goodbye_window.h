#pragma once
// The frameless goodbye window after the run: thanks, and a countdown line that goes from 8 down to
// 1 once a second; eight seconds after it appeared it closes itself and calls `on_done`. It stays
// above all other windows. GUI thread only.
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;

namespace talmirone::uninstall {

class GoodbyeWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 300;
    static constexpr int kSeconds = 8;

    GoodbyeWindow(QWidget* parent, std::function<void()> on_done);

    QLabel* countdown_label = nullptr;
    int remaining = kSeconds;

private:
    void _tick();
    QTimer timer_;
    std::function<void()> on_done_;
};

QString countdown_text(int seconds);

}  // namespace talmirone::uninstall
