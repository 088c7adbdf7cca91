#include "app/settings/device_tests.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "app/settings/device_test_signal.h"
#include "app/settings/settings_values.h"
#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "app/ui/post.h"
#include "audio/devices/portaudio_streams.h"
#include "core/log.h"

namespace talmirone::settings {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An input that delivers no block for this long counts as gone (unplugged, taken away).
constexpr auto kSilentDeviceLimit = 2s;

std::atomic<int> g_open_streams{0};

// A worker's stream, counted from its opening until it is closed (also when the worker fails).
template <typename Stream>
struct CountedStream {
    explicit CountedStream(std::unique_ptr<Stream> s) : stream(std::move(s)) { ++g_open_streams; }
    ~CountedStream() {
        stream->stop_and_close();  // an output stream plays what was written to its end
        --g_open_streams;
    }
    CountedStream(const CountedStream&) = delete;
    CountedStream& operator=(const CountedStream&) = delete;
    Stream* operator->() const { return stream.get(); }
    std::unique_ptr<Stream> stream;
};

// What the input callback stores for the GUI timer.
struct LatestLevel {
    std::atomic<double> level_db{-200.0};
    std::atomic<bool> fresh{false};
    std::atomic<Clock::rep> last_block{0};
};

std::optional<int> device_or_default(int device) {
    return device == kNoDevice ? std::nullopt : std::optional<int>(device);
}

// Posts the failure of a test: the error box, then the closing of its window. The flag stays.
void post_failure(QPointer<DeviceTestWindow> window, const std::string& error) {
    log::Logger("settings").error("Gerätetest fehlgeschlagen: " + error);
    ui::post(0, [window, error] {
        if (!window) return;
        ui::Dialogs::critical(window, QStringLiteral("Fehler"),
                              QStringLiteral("Konnte Gerät nicht öffnen:\n") + QString::fromStdString(error));
        if (window) window->discard();
    });
}

// Sleeps up to `total` in short steps; false as soon as the flag is clear.
bool sleep_while(const std::atomic<bool>& active, std::chrono::milliseconds total) {
    const auto end = Clock::now() + total;
    while (Clock::now() < end) {
        if (!active) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(50ms, end - Clock::now()));
    }
    return active;
}

}  // namespace

// ---- window -------------------------------------------------------------------------------------

DeviceTestWindow::DeviceTestWindow(QWidget* parent, const QString& title, QSize size, bool input)
    : QDialog(parent) {
    setWindowTitle(title);
    setFixedSize(size);
    setWindowModality(Qt::NonModal);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    status_label = new QLabel(this);
    status_label->setFont(arial(14));
    status_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(status_label);
    if (input) {
        // No value yet: a dash until the first block is measured, not a level nobody measured.
        level_label = new QLabel(QStringLiteral("—"), this);
        level_label->setFont(arial(24, true));
        level_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(level_label);
        level_bar = new QProgressBar(this);
        level_bar->setRange(0, 1000);
        level_bar->setValue(0);
        level_bar->setTextVisible(false);
        level_bar->setFixedSize(300, 14);
        layout->addWidget(level_bar, 0, Qt::AlignHCenter);
    } else {
        glyph_label = new QLabel(QStringLiteral("♪"), this);
        glyph_label->setFont(arial(24));
        glyph_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(glyph_label);
    }
    stop_button = new QPushButton(QStringLiteral("Test beenden"), this);
    layout->addWidget(stop_button, 0, Qt::AlignHCenter);
    connect(stop_button, &QPushButton::clicked, this, [this] {
        if (on_stop) on_stop();
    });
}

void DeviceTestWindow::show_level(double level_db) {
    level_label->setText(QString::fromStdString(level_text(level_db)));
    level_label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ui::named_colour(level_colour(level_db)).name()));
    level_label->setProperty("level_colour", QString::fromLatin1(level_colour(level_db)));
    level_bar->setValue(static_cast<int>(std::lround(level_bar_fraction(level_db) * 1000.0)));
}

void DeviceTestWindow::discard() {
    discarding_ = true;
    close();
}

void DeviceTestWindow::closeEvent(QCloseEvent* event) {
    // The title bar's button stops like "Test beenden"; this close then destroys the window (the
    // stop's own close, nested in this one, does nothing).
    if (!discarding_) {
        discarding_ = true;
        if (on_stop) on_stop();
    }
    QDialog::closeEvent(event);
}

// ---- tests --------------------------------------------------------------------------------------

DeviceTests::DeviceTests(QWidget* dialog)
    : QObject(dialog), testing_active(std::make_shared<std::atomic<bool>>(false)), dialog_(dialog) {}

DeviceTests::~DeviceTests() { end_all(); }

void DeviceTests::end_all() { testing_active->store(false); }

int DeviceTests::open_streams() { return g_open_streams.load(); }

void DeviceTests::_stop(DeviceTestWindow* window) {
    testing_active->store(false);
    if (window) window->discard();
}

void DeviceTests::stop_device_test(DeviceTestWindow* window) { _stop(window); }
void DeviceTests::stop_output_test(DeviceTestWindow* window) { _stop(window); }

void DeviceTests::test_device(int device, const QString& name) {
    if (device == kNoDevice && name == QStringLiteral("Caller")) {
        ui::Dialogs::warning(dialog_, QStringLiteral("Kein Gerät"),
                             QStringLiteral("Bitte wählen Sie erst ein Gerät aus."));
        return;
    }
    const bool caller = name == QStringLiteral("Caller");
    auto* window = new DeviceTestWindow(
        dialog_, caller ? QStringLiteral("Test: Anrufer-Eingang") : QStringLiteral("Test: Mikrofon"),
        QSize(400, 200), true);
    window->setObjectName(QStringLiteral("input_test"));
    // The caller side records what the softphone plays into the cable: nobody can speak into it.
    window->status_label->setText(
        caller ? QStringLiteral("Teste den Anrufer-Eingang...\nSpielen Sie im Softphone einen Ton ab "
                                "oder starten Sie einen Testanruf.")
               : QStringLiteral("Teste das Mikrofon...\nSprechen Sie oder machen Sie Geräusche!"));
    testing_active->store(true);
    QPointer<DeviceTestWindow> target(window);
    window->on_stop = [this, target] { stop_device_test(target); };

    auto latest = std::make_shared<LatestLevel>();
    // The meter: ten times a second, the latest level the callback stored.
    auto* timer = new QTimer(window);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, window, [target, latest, active = testing_active] {
        if (target && *active && latest->fresh.exchange(false)) target->show_level(latest->level_db.load());
    });
    timer->start();
    window->show();

    std::thread([active = testing_active, latest, target, device] {
        try {
            CountedStream stream(audio::InputStream::open(
                device_or_default(device), kInputTestRate, kInputTestBlock,
                [latest, active](std::span<const float> block) {
                    if (!*active) return;
                    latest->level_db.store(block_level_db(block));
                    latest->fresh.store(true);
                    latest->last_block.store(Clock::now().time_since_epoch().count());
                }));
            const auto started = Clock::now();
            stream->start();
            while (*active) {
                std::this_thread::sleep_for(100ms);
                const Clock::rep last = latest->last_block.load();
                const Clock::time_point since = last ? Clock::time_point(Clock::duration(last)) : started;
                if (*active && Clock::now() - since > kSilentDeviceLimit)
                    throw audio::AudioError(
                        "Das Gerät liefert keine Audiodaten mehr (getrennt oder nicht verfügbar).");
            }
        } catch (const std::exception& e) {
            post_failure(target, e.what());
        }
    }).detach();
}

void DeviceTests::test_output_device(int device) {
    auto* window =
        new DeviceTestWindow(dialog_, QStringLiteral("Test: Lautsprecher"), QSize(400, 180), false);
    window->setObjectName(QStringLiteral("output_test"));
    window->status_label->setText(
        QStringLiteral("🎵 Spiele Test-Melodie ab...\nSie sollten eine kleine Tonfolge hören!"));
    testing_active->store(true);
    QPointer<DeviceTestWindow> target(window);
    window->on_stop = [this, target] { stop_output_test(target); };
    window->show();

    std::thread([active = testing_active, target, device] {
        auto show_glyph = [active, target](const char* glyph) {
            ui::post(0, [active, target, text = QString::fromUtf8(glyph)] {
                if (target && *active) target->glyph_label->setText(text);
            });
        };
        try {
            CountedStream stream(audio::OutputStream::open(device_or_default(device), kOutputTestRate, 0));
            stream->start();
            while (*active) {
                for (const Note& note : kTestMelody) {
                    if (!*active) break;
                    show_glyph(note.glyph);
                    stream->write(generate_note(note.frequency, note.seconds));
                    std::this_thread::sleep_for(50ms);
                }
                show_glyph("♪");
                if (!sleep_while(*active, 1000ms)) break;
            }
        } catch (const std::exception& e) {
            post_failure(target, e.what());
        }
    }).detach();
}

}  // namespace talmirone::settings
