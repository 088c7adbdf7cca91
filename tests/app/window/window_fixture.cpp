#include "window_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <set>
#include <cstdlib>
#include <thread>

#include "app/archive/load_conversation_dialog.h"
#include "app/settings/settings_dialog.h"
#include "app/ui/dialogs.h"
#include "app/window/tray_icon.h"
#include "audio/devices/portaudio_streams.h"
#include "support/window_access.h"
#include "core/log.h"
#include "support/fake_hub_server.h"
#include "support/log_lines.h"
#include "vad/silero_vad.h"

namespace talmirone::test {

namespace fs = std::filesystem;

namespace {
// Which windows Qt holds blocked, as it announces to them.
class ModalBlockWatch : public QObject {
public:
    static ModalBlockWatch& installed() {
        static ModalBlockWatch* watch = [] {
            auto* w = new ModalBlockWatch(qApp);
            qApp->installEventFilter(w);
            return w;
        }();
        return *watch;
    }
    bool blocked(const QObject* window) const { return blocked_.count(window) != 0; }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        if (!target->isWindowType()) return false;
        if (event->type() == QEvent::WindowBlocked && blocked_.insert(target).second)
            connect(target, &QObject::destroyed, this, [this, target] { blocked_.erase(target); });
        if (event->type() == QEvent::WindowUnblocked) blocked_.erase(target);
        return false;
    }

private:
    using QObject::QObject;
    std::set<const QObject*> blocked_;
};
}  // namespace

WindowEnv::WindowEnv(const std::string& name, Model model)
    : dir(name),
      post_time(std::make_shared<ui::ManualPostTime>()),
      previous_post_time(ui::Poster::instance().time()) {
    ui::Poster::instance().use_time(post_time);
    ModalBlockWatch::installed();
    test_hub_cache_root();  // resolved while HOME is still the real one
    home = dir / "home";
    hub = home / ".cache" / "huggingface" / "hub";
    fs::create_directories(hub);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("USERPROFILE", home.c_str(), 1);
    ::unsetenv("HF_HUB_CACHE");
    ::unsetenv("HF_HOME");
    // Nothing may reach the public hub from a test.
    ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
    if (model == Model::linked) link_test_model(hub);
    if (model == Model::empty_entry) fs::create_directories(hub / "models--Systran--faster-whisper-base");

    config = std::make_unique<Config>(dir / "data", DeviceDiscovery{});
    config->audio.whisper_model = std::string("base");
    config->audio.output_device = std::nullopt;
    config->audio.enable_speaker_output = false;
    config->save();
    const fs::path shared = env_or("TALMIRONE_SHARED_DIR", "/work/shared");
    const fs::path vad = SileroVAD::model_path(config->audio.temp_dir.get() / "torch_hub");
    fs::create_directories(vad.parent_path());
    fs::copy_file(shared / "models" / "silero_vad.jit", vad, fs::copy_options::overwrite_existing);

    log_file = log::log_file_for(config->base_path);
    log::setup(log_file, true);
}

WindowEnv::~WindowEnv() {
    log::setup({}, false);
    ui::Poster::instance().use_time(previous_post_time);
}

void WindowEnv::skip(std::chrono::milliseconds by) const {
    post_time->advance(by);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::size_t WindowEnv::log_count(const std::string& part) const { return count_log_lines(log_file, part); }

std::string WindowEnv::log_text() const {
    std::string all;
    for (const auto& l : log_messages(log_file)) all += "\n  " + l;
    return all;
}

std::unique_ptr<Config> WindowEnv::reread_config() const {
    return std::make_unique<Config>(config->base_path, DeviceDiscovery{});
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (auto manual = std::dynamic_pointer_cast<ui::ManualPostTime>(ui::Poster::instance().time()))
            manual->advance(std::chrono::milliseconds(20));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // deleteLater() waits for a return to the event loop, which a test never makes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

void link_test_model(const fs::path& hub, const std::string& size) {
    const std::string entry = "models--openai--whisper-" + size;  // the hub's checkpoint
    const fs::path source = test_hub_cache_root() / entry;
    if (!fs::exists(source / "refs" / "main"))
        throw std::runtime_error("test model missing: " + source.string());
    fs::create_directories(hub);
    fs::create_directory_symlink(source, hub / entry);
}

bool blocked_by_modal(const QWindow* window) { return ModalBlockWatch::installed().blocked(window); }

void user_click(QWidget* widget) {
    QWidget* top = widget->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
}

QString controls_that_do_not_answer(TranscriptionWindow& window) {
    using namespace std::chrono_literals;
    QStringList dead;
    WindowTestAccess w = in(window);
    window.showNormal();
    if (!wait_until([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 2s))
        return QStringLiteral("window not shown");

    user_click(w.settings_button());
    QPointer<settings::SettingsDialog> settings = window.findChild<settings::SettingsDialog*>();
    if (settings && settings->isVisible()) {
        settings->reject();
        wait_until([&] { return settings.isNull(); }, 2s);
    } else {
        dead << QStringLiteral("Settings");
    }

    // The archive browser runs its own event loop: it is looked for and closed from inside it.
    bool browser_opened = false;
    QTimer::singleShot(0, [&] {
        if (auto* browser =
                qobject_cast<archive::LoadConversationDialog*>(QApplication::activeModalWidget())) {
            browser_opened = true;
            browser->reject();
        }
    });
    user_click(w.load_button());
    // Greyed out during a call: the window shows that it does not apply, which is an answer.
    if (!browser_opened && w.load_button()->isEnabled()) dead << QStringLiteral("Load");

    const std::size_t boxes = ui::Dialogs::shown().size();
    user_click(w.save_button());  // an empty chat: "nothing to save"; else the consent question
    if (ui::Dialogs::shown().size() == boxes) dead << QStringLiteral("Save");

    // The title bar's close button reaches a window that is not blocked.
    if (blocked_by_modal(window.windowHandle())) {
        dead << QStringLiteral("close button");
    } else {
        window.windowHandle()->close();  // hides the window, or minimises it while capture runs
        if (!wait_until([&] { return window.isHidden() || window.isMinimized(); }, 2s))
            dead << QStringLiteral("close button");
    }

    if (!w.tray_icon()) setup_tray_icon(window);
    QMenu* menu = w.tray_icon()->contextMenu();
    menu->popup(QPoint(50, 50));
    if (wait_until([&] { return menu->isVisible() && menu->windowHandle(); }, 2s)) {
        QAction* show = menu->defaultAction();
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(show).center());
        if (!wait_until([&] { return window.isVisible() && !window.isMinimized(); }, 2s))
            dead << QStringLiteral("tray entry");
    } else {
        dead << QStringLiteral("tray menu");
    }
    menu->hide();
    return dead.join(QStringLiteral(", "));
}

std::optional<int> device_index(const std::string& name) {
    for (const auto& d : audio::list_devices())
        if (d.name == name) return d.index;
    return std::nullopt;
}

}  // namespace talmirone::test
