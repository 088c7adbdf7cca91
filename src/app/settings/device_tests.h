#pragma once
// The device tests of the settings dialog: an input test with a live level meter and a speaker test
// that loops a short melody, each in a small window of its own, each on a worker thread that owns
// its stream. All tests of one dialog share one running flag: every start sets it, every stop
// clears it, and every running test ends once it is clear.
//
// Threads: the operations below run on the GUI thread. Workers and the input stream's callback
// touch no widget: the callback only stores the latest level, a GUI timer shows it ten times a
// second, and workers post glyphs and failures (ui::post). Workers hold the flag and their own
// state alive, never the windows.
#include <QDialog>
#include <atomic>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace talmirone::settings {

// One test window: status text, level text and bar (input test) or note glyph (output test), and
// the button "Test beenden". Closing it by button or title bar runs `on_stop`.
class DeviceTestWindow : public QDialog {
    Q_OBJECT
public:
    DeviceTestWindow(QWidget* parent, const QString& title, QSize size, bool input);
    std::function<void()> on_stop;
    // Destroys the window without running on_stop (after a failure, or with the dialog).
    void discard();

    QLabel* status_label = nullptr;
    QLabel* level_label = nullptr;      // input test
    QProgressBar* level_bar = nullptr;  // input test, 0..1000
    QLabel* glyph_label = nullptr;      // output test
    QPushButton* stop_button = nullptr;
    // Shows one level: text with one decimal, bar fill, colour by level.
    void show_level(double level_db);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool discarding_ = false;
};

class DeviceTests : public QObject {
    Q_OBJECT
public:
    // Test windows become children of `dialog`.
    explicit DeviceTests(QWidget* dialog);
    ~DeviceTests() override;  // ends every test

    // -999 (kNoDevice) tests the system's default device, except for the caller list, where it means
    // that nothing is selected: then only the warning "Kein Gerät" appears.
    void test_device(int device, const QString& name);
    void stop_device_test(DeviceTestWindow* window);
    void test_output_device(int device);
    void stop_output_test(DeviceTestWindow* window);
    // Clears the running flag: every test ends, no window is touched.
    void end_all();

    // Shared with workers, callbacks and posted updates; an atomic, read without a lock.
    const std::shared_ptr<std::atomic<bool>> testing_active;

    // Streams of device tests open at this moment, in the whole process (tests check that none stays).
    static int open_streams();

private:
    void _stop(DeviceTestWindow* window);
    QWidget* dialog_;
};

}  // namespace talmirone::settings
