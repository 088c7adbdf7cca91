#pragma once
// The tab "Audio": recognition language and model, the pause and its adaptation, the echo filter,
// the three audio devices (caller cable, microphone, speaker) with their test buttons, and the
// speaker volume. Edits the dialog's values in place. GUI thread only.
#include <QWidget>
#include <functional>
#include <vector>

#include "app/settings/settings_values.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;

namespace talmirone::settings {

class AudioTab : public QWidget {
    Q_OBJECT
public:
    // `device_list_error`, when not empty, says why the device lists are empty.
    AudioTab(EditedValues& values, const std::vector<DeviceRecord>& inputs,
             const std::vector<DeviceRecord>& outputs, const QString& device_list_error,
             const ModelFacts& model_facts = {}, QWidget* parent = nullptr);

    // Pressed test buttons: the current device value ("Caller" / "User" for the inputs).
    std::function<void(int device, const QString& name)> on_test_input;
    std::function<void(int device)> on_test_output;

    QComboBox* language_menu = nullptr;
    QComboBox* model_menu = nullptr;
    QSlider* pause_slider = nullptr;
    QLabel* pause_label = nullptr;
    QCheckBox* adaptive_pause_box = nullptr;
    QCheckBox* echo_filter_box = nullptr;
    QSlider* volume_slider = nullptr;
    QLabel* volume_label = nullptr;
    QLabel* device_warning = nullptr;  // only when the device lists could not be read
    // One radio button per entry, in list order (user and output lists start with the default entry).
    std::vector<QRadioButton*> caller_radios;
    std::vector<QRadioButton*> user_radios;
    std::vector<QRadioButton*> output_radios;
    QPushButton* caller_test_button = nullptr;
    QPushButton* user_test_button = nullptr;
    QPushButton* output_test_button = nullptr;

private:
    // Radio buttons bound to `value`; the entry whose number equals it is selected (none when no entry does).
    std::vector<QRadioButton*> _device_list(QVBoxLayout* page, int& value,
                                            const std::vector<DeviceRecord>& devices,
                                            const QString& default_caption, bool mark_cable);
    QSlider* _stepped_slider(QVBoxLayout* page, int indent, double first, double step, int steps,
                             double& value, QLabel*& value_label);
    // "Eigenes Modell …" was chosen: asks for a hub repository or a folder; a usable answer becomes
    // the menu's "Eigenes Modell: <model>" entry, anything else brings back the previous choice.
    void _choose_own_model();
    // The menu's entries (each with its model name as data; the refused name's and the last entry
    // without), the stored model selected.
    void _fill_model_menu(const ModelFacts& facts);
    // The selected entry becomes the edited model (the refused name's entry changes nothing).
    void _take_model_choice();
    int shown_model_ = 0;  // the entry a failed own-model choice goes back to

    EditedValues& values_;
};

// How the pause label shows a value: "2.0", "0.75".
QString seconds_text(double value);

}  // namespace talmirone::settings
