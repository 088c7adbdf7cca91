#include "settings_fixture.h"

#include <QComboBox>
#include <stdexcept>

#include <QCoreApplication>
#include <QRadioButton>
#include <QThread>

namespace talmirone::test {

std::vector<DeviceRecord> fixed_inputs() {
    return {{0, "Mikrofon (Realtek Audio)", 2},
            {1, "CABLE Output (VB-Audio Virtual Cable)", 2},
            {2, "Headset", 1}};
}

std::vector<DeviceRecord> fixed_outputs() {
    return {{0, "Lautsprecher (Realtek Audio)", 2}, {3, "Kopfhörer", 2}};
}

DeviceDiscovery fixed_discovery(std::vector<DeviceRecord> inputs, std::vector<DeviceRecord> outputs) {
    DeviceDiscovery d;
    d.inputs = [inputs] { return inputs; };
    d.outputs = [outputs] { return outputs; };
    return d;
}

SettingsEnv::SettingsEnv(const std::string& name, std::optional<DeviceDiscovery> discovery) : dir(name) {
    config = std::make_unique<Config>(dir / "data", std::move(discovery));
}

std::unique_ptr<Config> SettingsEnv::reread() const {
    return std::make_unique<Config>(config->base_path, DeviceDiscovery{});
}

std::string SettingsEnv::file_text() const { return read_file_bytes(config->config_file); }

bool settle_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

QRadioButton* radio_for(const std::vector<QRadioButton*>& radios, int device) {
    for (QRadioButton* r : radios)
        if (r->property("device").toInt() == device) return r;
    return nullptr;
}

std::vector<int> checked_devices(const std::vector<QRadioButton*>& radios) {
    std::vector<int> out;
    for (QRadioButton* r : radios)
        if (r->isChecked()) out.push_back(r->property("device").toInt());
    return out;
}

void choose_model(settings::AudioTab* tab, const char* model) {
    const int index = tab->model_menu->findData(QString(model));
    if (index < 0) throw std::runtime_error(std::string("no menu entry for ") + model);
    tab->model_menu->setCurrentIndex(index);
}

}  // namespace talmirone::test
