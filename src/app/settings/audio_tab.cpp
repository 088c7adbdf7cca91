#include "app/settings/audio_tab.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs.h"

namespace talmirone::settings {

namespace {

QLabel* label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

// The slider position nearest to `value` for first + i * step, i in 0..steps.
int nearest_step(double value, double first, double step, int steps) {
    if (!std::isfinite(value)) return 0;
    const double i = std::round((value - first) / step);
    return static_cast<int>(std::clamp(i, 0.0, static_cast<double>(steps)));
}
}  // namespace

void AudioTab::_choose_own_model() {
    const QString title = QStringLiteral("Eigenes Modell");
    std::optional<QString> answer = ui::Dialogs::text(
        this, title,
        QStringLiteral("Repository des Modell-Servers (Name/Modell, zum Beispiel\n"
                       "'someone/whisper-large-v3-german') oder Ordner auf diesem Computer.\n"
                       "Leer lassen, um einen Ordner auszuwählen:"));
    if (answer && answer->trimmed().isEmpty())
        answer = ui::Dialogs::folder(this, QStringLiteral("Modell-Ordner wählen"), QString());
    const std::string model = answer ? answer->trimmed().toStdString() : std::string();
    std::optional<std::string> problem;
    if (!model.empty()) problem = own_model_problem(model);
    QSignalBlocker block(model_menu);
    if (!model.empty() && !problem) {
        const QString label = QString::fromStdString(kOwnModelPrefix + model);
        const int own = model_menu->findText(QString::fromUtf8(kOwnModelPrefix), Qt::MatchStartsWith);
        if (own >= 0) {
            model_menu->setItemText(own, label);
            model_menu->setItemData(own, QString::fromStdString(model));
        } else {
            model_menu->insertItem(model_menu->count() - 1, label, QString::fromStdString(model));
        }
        model_menu->setCurrentText(label);
        _take_model_choice();
        return;
    }
    if (problem) ui::Dialogs::warning(this, title, QString::fromStdString(*problem));
    model_menu->setCurrentIndex(shown_model_);  // the previous choice stays
}

void AudioTab::_fill_model_menu(const ModelFacts& facts) {
    if (values_.model_invalid)
        model_menu->addItem(QString::fromStdString(invalid_model_label(values_.model)), QVariant());
    for (const std::string& model : model_menu_entries(values_.model_invalid ? std::string() : values_.model))
        model_menu->addItem(QString::fromStdString(model_menu_label(model, facts)),
                            QString::fromStdString(model));
    model_menu->addItem(QString::fromUtf8(kOwnModelChoice), QVariant());
    const int current =
        values_.model_invalid ? 0 : model_menu->findData(QString::fromStdString(values_.model));
    model_menu->setCurrentIndex(std::max(current, 0));
    shown_model_ = model_menu->currentIndex();
}

void AudioTab::_take_model_choice() {
    const QVariant data = model_menu->currentData();
    shown_model_ = model_menu->currentIndex();
    if (!data.isValid()) return;  // the refused name's entry: still no choice
    values_.model = data.toString().toStdString();
    values_.model_invalid = false;
}

QString seconds_text(double value) {
    // Two decimals where the value needs them (0.75), else one (2.0).
    const double tenths = value * 10.0;
    if (std::abs(tenths - std::round(tenths)) < 1e-9) return QString::number(value, 'f', 1);
    return QString::number(value, 'f', 2);
}

AudioTab::AudioTab(EditedValues& values, const std::vector<DeviceRecord>& inputs,
                   const std::vector<DeviceRecord>& outputs, const QString& device_list_error,
                   const ModelFacts& model_facts, QWidget* parent)
    : QWidget(parent), values_(values) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* page = nullptr;
    outer->addWidget(scrolling_page(this, 5, page));
    QWidget* content = page->parentWidget();

    page->addWidget(heading(QStringLiteral("Spracherkennung"), content));
    page->addWidget(label(QStringLiteral("Sprache:"), content));
    language_menu = new QComboBox(content);
    for (const LabelCode& e : kLanguageOptions) language_menu->addItem(QString::fromUtf8(e.label));
    language_menu->setCurrentText(QString::fromStdString(values_.language_label));
    auto* language_row = new QHBoxLayout();
    language_row->setContentsMargins(20, 0, 0, 0);
    language_row->addWidget(language_menu);
    page->addLayout(language_row);
    add_indented(
        page, hint(QStringLiteral("Wählen Sie die Sprache, in der hauptsächlich gesprochen wird."), content),
        40);
    connect(language_menu, &QComboBox::currentTextChanged, this,
            [this](const QString& t) { values_.language_label = t.toStdString(); });

    page->addWidget(label(QStringLiteral("Sprachbibliothek (Qualität):"), content));
    model_menu = new QComboBox(content);
    _fill_model_menu(model_facts);
    add_indented(page, model_menu, 20);
    add_indented(
        page,
        hint(QStringLiteral("Je höher die Qualität, desto genauer aber langsamer die Erkennung."), content),
        40);
    connect(model_menu, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (model_menu->itemText(index) == QString::fromUtf8(kOwnModelChoice))
            _choose_own_model();
        else
            _take_model_choice();
    });

    page->addWidget(label(QStringLiteral("Satzpausen (Sekunden):"), content));
    pause_slider = _stepped_slider(page, 20, 0.5, 0.25, 10, values_.pause, pause_label);
    add_indented(page, hint(QStringLiteral("Zeit zwischen Sätzen bevor Text angezeigt wird."), content), 40);

    adaptive_pause_box =
        new QCheckBox(QStringLiteral("Automatische Anpassung der Pause an Sprechgeschwindigkeit"), content);
    adaptive_pause_box->setFont(arial(12));
    adaptive_pause_box->setChecked(values_.adaptive_pause);
    add_indented(page, adaptive_pause_box, 20);
    connect(adaptive_pause_box, &QCheckBox::toggled, this, [this](bool on) { values_.adaptive_pause = on; });
    add_indented(page,
                 hint(QStringLiteral("Passt die Pause automatisch an: kürzere Pause bei schnellem Sprechen, "
                                     "längere bei langsamem."),
                      content),
                 40);

    page->addSpacing(10);
    page->addWidget(heading(QStringLiteral("Echo-Filterung"), content));
    add_indented(page,
                 hint(QStringLiteral(
                          "Verhindert doppelte Transkriptionen wenn das Mikrofon die Lautsprecher aufnimmt."),
                      content),
                 20);
    echo_filter_box = new QCheckBox(QStringLiteral("Echo-Filterung aktivieren"), content);
    echo_filter_box->setFont(arial(12));
    echo_filter_box->setChecked(values_.echo_filter);
    add_indented(page, echo_filter_box, 20);
    connect(echo_filter_box, &QCheckBox::toggled, this, [this](bool on) { values_.echo_filter = on; });

    add_separator(page, content);
    page->addWidget(heading(QStringLiteral("Audio-Geräte"), content));
    if (!device_list_error.isEmpty()) {
        device_warning = new QLabel(
            QStringLiteral("⚠️ Die Geräteliste konnte nicht gelesen werden:\n") + device_list_error,
            content);
        device_warning->setFont(arial(kSmallestTextPixels));
        device_warning->setStyleSheet(QStringLiteral("color: orange;"));
        add_indented(page, device_warning, 20);
    }

    page->addWidget(label(QStringLiteral("Anrufer (Virtual Cable - ERFORDERLICH!):"), content));
    auto* cable_warning =
        new QLabel(QStringLiteral("⚠️ Hier MUSS das Virtual Cable (CABLE Output) ausgewählt werden!\n"
                                  "Ohne Virtual Cable funktioniert die Telefon-Transkription nicht."),
                   content);
    cable_warning->setFont(arial(kSmallestTextPixels));
    cable_warning->setStyleSheet(QStringLiteral("color: orange;"));
    add_indented(page, cable_warning, 20);
    caller_radios = _device_list(page, values_.caller_device, inputs, QString(), true);
    caller_test_button = new QPushButton(QStringLiteral("Ausgewähltes Gerät testen"), content);
    caller_test_button->setFixedWidth(200);
    fix_button_height(caller_test_button, 28);
    add_indented(page, caller_test_button, 20);
    connect(caller_test_button, &QPushButton::clicked, this, [this] {
        if (on_test_input) on_test_input(values_.caller_device, QStringLiteral("Caller"));
    });

    add_separator(page, content);
    page->addWidget(label(QStringLiteral("Nutzer (Mikrofon):"), content));
    user_radios = _device_list(page, values_.user_device, inputs,
                               QStringLiteral("🎤 Systemstandard (empfohlen)"), false);
    user_test_button = new QPushButton(QStringLiteral("Ausgewähltes Gerät testen"), content);
    user_test_button->setFixedWidth(200);
    fix_button_height(user_test_button, 28);
    add_indented(page, user_test_button, 20);
    connect(user_test_button, &QPushButton::clicked, this, [this] {
        if (on_test_input) on_test_input(values_.user_device, QStringLiteral("User"));
    });

    add_separator(page, content);
    page->addWidget(label(QStringLiteral("Lautsprecher (Audio-Ausgabe):"), content));
    add_indented(
        page,
        hint(QStringLiteral("Leitet das Audio vom Anrufer an die Lautsprecher weiter.\nKann während des "
                            "Gesprächs mit dem 🔊-Button an/ausgeschaltet werden."),
             content),
        20);
    output_radios = _device_list(page, values_.output_device, outputs,
                                 QStringLiteral("🔊 Systemstandard (empfohlen)"), false);
    output_test_button = new QPushButton(QStringLiteral("Ausgewähltes Gerät testen"), content);
    output_test_button->setFixedWidth(200);
    fix_button_height(output_test_button, 28);
    add_indented(page, output_test_button, 20);
    connect(output_test_button, &QPushButton::clicked, this, [this] {
        if (on_test_output) on_test_output(values_.output_device);
    });

    page->addSpacing(15);
    add_indented(page, label(QStringLiteral("Lautstärke:"), content), 20);
    volume_slider = new QSlider(Qt::Horizontal, content);
    volume_slider->setRange(0, 20);
    volume_slider->setPageStep(1);
    volume_slider->setValue(nearest_step(values_.volume, 0.0, 0.05, 20));
    auto* volume_row = new QHBoxLayout();
    volume_row->setContentsMargins(40, 0, 20, 0);
    volume_row->addWidget(volume_slider);
    page->addLayout(volume_row);
    volume_label = new QLabel(QString::fromStdString(volume_percent(values_.volume)), content);
    add_indented(page, volume_label, 40);
    connect(volume_slider, &QSlider::valueChanged, this, [this](int i) {
        values_.volume = i / 20.0;
        volume_label->setText(QString::fromStdString(volume_percent(values_.volume)));
    });
    page->addStretch(1);
}

QSlider* AudioTab::_stepped_slider(QVBoxLayout* page, int indent, double first, double step, int steps,
                                   double& value, QLabel*& value_label) {
    QWidget* content = page->parentWidget();
    auto* row_widget = new QWidget(content);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(indent, 0, 0, 0);
    auto* slider = new QSlider(Qt::Horizontal, row_widget);
    slider->setRange(0, steps);
    slider->setPageStep(1);
    slider->setFixedWidth(300);
    // A stored value between steps or outside the range is shown at the nearest position and kept
    // as it stands until the slider is moved.
    slider->setValue(nearest_step(value, first, step, steps));
    value_label = new QLabel(seconds_text(value), row_widget);
    value_label->setFixedWidth(50);
    value_label->setFont(arial(12, true));
    row->addWidget(slider);
    row->addWidget(value_label);
    row->addStretch(1);
    page->addWidget(row_widget);
    QLabel* shown = value_label;
    connect(slider, &QSlider::valueChanged, this, [&value, first, step, shown](int i) {
        value = first + i * step;
        shown->setText(seconds_text(value));
    });
    return slider;
}

std::vector<QRadioButton*> AudioTab::_device_list(QVBoxLayout* page, int& value,
                                                  const std::vector<DeviceRecord>& devices,
                                                  const QString& default_caption, bool mark_cable) {
    QWidget* content = page->parentWidget();
    auto* group = new QButtonGroup(this);
    std::vector<QRadioButton*> radios;
    auto add = [&](const QString& caption, int number, const QFont& font, const QString& colour) {
        auto* radio = new QRadioButton(caption, content);
        radio->setFont(font);
        if (!colour.isEmpty()) radio->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
        radio->setProperty("device", number);
        radio->setChecked(number == value);
        group->addButton(radio);
        add_indented(page, radio, 20);
        connect(radio, &QRadioButton::toggled, this, [&value, number](bool on) {
            if (on) value = number;
        });
        radios.push_back(radio);
    };
    if (!default_caption.isEmpty()) add(default_caption, kNoDevice, arial(12, true), QString());
    for (const DeviceRecord& d : devices) {
        QString caption = QStringLiteral("[%1] %2").arg(d.index).arg(QString::fromStdString(d.name));
        if (mark_cable && name_has_keyword(d.name, kCableKeywords))
            add(caption + QStringLiteral(" ✓ ERFORDERLICH"), d.index, arial(12, true),
                QStringLiteral("#10b981"));
        else if (mark_cable)
            add(caption, d.index, arial(11), QString());
        else
            add(caption, d.index, QFont(), QString());
    }
    return radios;
}

}  // namespace talmirone::settings
