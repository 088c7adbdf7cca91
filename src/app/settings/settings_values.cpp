#include "app/settings/settings_values.h"

#include <QColor>
#include "app/ui/contrast.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "hub/models/model_cache.h"
#include "hub/models/model_recommendation.h"
#include <stdexcept>
#include "platform/paths.h"

namespace talmirone::settings {

namespace {

const LabelCode* by_code(const auto& table, const std::string& code) {
    for (const LabelCode& e : table)
        if (code == e.code) return &e;
    return nullptr;
}

const LabelCode* by_label(const auto& table, const std::string& label) {
    for (const LabelCode& e : table)
        if (label == e.label) return &e;
    return nullptr;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<int> stored_device(int value) {
    return value == kNoDevice ? std::nullopt : std::optional<int>(value);
}

}  // namespace

std::string language_label_for(const std::optional<std::string>& code) {
    if (!code) return by_code(kLanguageOptions, "auto")->label;
    const LabelCode* e = by_code(kLanguageOptions, *code);
    return e ? e->label : kLanguageOptions.front().label;
}

std::optional<std::string> language_code_for(const std::string& label) {
    const LabelCode* e = by_label(kLanguageOptions, label);
    const std::string code = e ? e->code : "de";
    if (code == "auto") return std::nullopt;
    return code;
}

ModelFacts model_facts(const std::string& current, const std::filesystem::path& user_data) {
    ModelFacts facts;
    for (const std::string& model : model_menu_entries(current))
        if (hub::locate_whisper_model(model)) facts.on_disk.insert(model);
    if (auto record = hub::read_speed_record(hub::speed_record_file(user_data)))
        facts.recommended = record->recommended;
    return facts;
}

std::vector<std::string> model_menu_entries(const std::string& current) {
    std::vector<std::string> entries;
    for (const LabelCode& e : kModelQualities) entries.emplace_back(e.code);
    if (!by_code(kModelQualities, current) &&
        hub::model_reference_kind(current) != hub::ModelReference::invalid)
        entries.push_back(current);
    return entries;
}

std::string model_menu_label(const std::string& model, const ModelFacts& facts) {
    const hub::ModelReference kind = hub::model_reference_kind(model);
    if (kind == hub::ModelReference::folder || kind == hub::ModelReference::repository)
        return kOwnModelPrefix + model;
    const LabelCode* e = by_code(kModelQualities, model);
    std::string label = e ? std::string(e->label) : "Modell '" + model + "'";
    if (const std::optional<int> mb = hub::whisper_model_megabytes(model))
        label += " (~" + hub::approximate_size_text(*mb) + ")";
    if (facts.recommended == model) label += " – empfohlen für diesen Computer";
    if (facts.on_disk.contains(model)) label += " – ✓ heruntergeladen";
    return label;
}

std::string invalid_model_label(const std::string& stored) {
    return "⚠️ Ungültig: " + stored + " – bitte ein Modell wählen";
}

std::optional<std::string> own_model_problem(const std::string& model) {
    switch (hub::model_reference_kind(model)) {
        case hub::ModelReference::folder:
            if (hub::folder_layout(platform::utf8_to_path(model))) return std::nullopt;
            return "Der Ordner '" + model +
                   "' enthält kein Sprachmodell (model.bin, oder model.safetensors mit config.json).";
        case hub::ModelReference::repository:
            return std::nullopt;
        case hub::ModelReference::size:
            return "'" + model + "' ist eine der Modellgrößen; bitte wählen Sie sie direkt im Menü.";
        case hub::ModelReference::invalid:
            break;
    }
    return "'" + model +
           "' ist weder ein Ordner (vollständiger Pfad) noch ein Repository des Modell-Servers (Form: "
           "Name/Modell, zum Beispiel 'someone/whisper-large-v3-german').";
}

bool name_has_keyword(const std::string& name, const std::vector<std::string>& keywords) {
    const std::string lower = ascii_lower(name);
    for (const std::string& k : keywords)
        if (lower.find(ascii_lower(k)) != std::string::npos) return true;
    return false;
}

std::optional<int> find_device_by_keywords(const std::vector<DeviceRecord>& devices,
                                           const std::vector<std::string>& keywords,
                                           const std::function<std::optional<int>()>& default_input) {
    for (const DeviceRecord& d : devices)
        if (name_has_keyword(d.name, keywords)) return d.index;
    if (default_input) {
        try {
            if (const std::optional<int> d = default_input()) return d;
        } catch (const std::exception&) {
            // The query failing only means there is no default to offer.
        }
    }
    if (!devices.empty()) return devices.front().index;
    return std::nullopt;
}

std::string contrast_colour(const std::string& colour) {
    std::size_t start = 0;
    while (start < colour.size() && colour[start] == '#') ++start;
    if (colour.size() - start < 6) return "#ffffff";
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = hex_digit(colour[start + 2 * i]);
        const int lo = hex_digit(colour[start + 2 * i + 1]);
        if (hi < 0 || lo < 0) return "#ffffff";
        rgb[i] = hi * 16 + lo;
    }
    // Black or white, whichever contrasts more with the fill (relative luminance, not brightness:
    // white on the default caller blue is only 3.7:1).
    return ui::readable_text_colour(QColor(rgb[0], rgb[1], rgb[2]), QColor()).name().toStdString();
}

std::string volume_percent(double volume) {
    // Slider positions are i / 20; 100 * (i / 20.0) is exact for every i, so cutting the fraction
    // off never turns 35 into 34.
    return std::to_string(static_cast<long long>(std::trunc(volume * 100.0))) + "%";
}

EditedValues EditedValues::from_config(const Config& config,
                                       const std::function<std::optional<int>()>& caller_guess) {
    const AudioConfig& a = config.audio;
    const GUIConfig& g = config.gui;
    EditedValues v;
    v.user_name = g.user_name;
    v.caller_color = g.caller_color;
    v.user_color = g.user_color;
    v.bg_color = g.bg_color;
    v.auto_save = g.auto_save_conversations;
    v.live_preview = g.live_preview_on();
    v.live_preview_user = g.live_preview_user.get().value_or(false);
    // A stored value that the controls cannot show is kept as it stands when the program can work
    // with it (a font size of 500, a pause of 99 s); one it cannot use starts at the control's
    // nearest value, so that a save never writes it back (a pause the service refuses, a font size
    // of 0 or less, a volume outside 0..1).
    v.font_size = g.font_size > 0 ? g.font_size.get() : kFontSizeMin;
    v.language_label = language_label_for(a.language);
    // A name the load refused shows as it stands in the file, marked invalid; the model in use is
    // then the default.
    if (const std::optional<std::string> refused = config.rejected_value("whisper_model")) {
        v.model = *refused;
        v.model_invalid = true;
    } else {
        v.model = a.whisper_model;
        v.model_invalid = hub::model_reference_kind(v.model) == hub::ModelReference::invalid;
    }
    v.pause =
        a.pause_timeout > 0.0 && std::isfinite(a.pause_timeout.get()) ? a.pause_timeout.get() : kPauseMin;
    v.adaptive_pause = a.enable_adaptive_pause;
    v.echo_filter = a.enable_echo_filter;
    if (const std::optional<int> caller = a.caller_device.get()) {
        v.caller_device = *caller;
    } else {
        const std::optional<int> guess = caller_guess ? caller_guess() : std::nullopt;
        v.caller_device = guess.value_or(kNoDevice);
    }
    v.user_device = a.user_device.get().value_or(kNoDevice);
    v.output_device = a.output_device.get().value_or(kNoDevice);
    v.volume = std::isfinite(a.speaker_volume.get()) ? std::clamp(a.speaker_volume.get(), 0.0, 1.0) : 1.0;
    return v;
}

SaveOutcome write_into(const EditedValues& v, Config& config) {
    AudioConfig& a = config.audio;
    GUIConfig& g = config.gui;
    // Nothing is written while the model is the refused one: the dialog asks for a choice first.
    if (v.model_invalid) throw std::invalid_argument("Bitte wählen Sie ein Sprachmodell im Menü.");
    SaveOutcome out;
    out.old_model = a.whisper_model;
    a.caller_device = stored_device(v.caller_device);
    a.user_device = stored_device(v.user_device);
    a.output_device = stored_device(v.output_device);
    a.speaker_volume = v.volume;
    out.new_model = v.model;
    a.whisper_model = out.new_model;
    config.forget_rejected_value("whisper_model");
    out.model_changed = out.old_model != out.new_model;
    a.language = language_code_for(v.language_label);
    g.font_size = v.font_size;
    g.caller_color = v.caller_color;
    g.user_color = v.user_color;
    g.bg_color = v.bg_color;
    g.user_name = v.user_name;
    g.auto_save_conversations = v.auto_save;
    // Written only once the user changes it, so an untouched file stays as it was.
    if (v.live_preview != g.live_preview_on()) g.live_preview = v.live_preview;
    if (v.live_preview_user != g.live_preview_user.get().value_or(false))
        g.live_preview_user = v.live_preview_user;
    a.pause_timeout = v.pause;
    a.enable_adaptive_pause = v.adaptive_pause;
    a.enable_echo_filter = v.echo_filter;
    return out;
}

}  // namespace talmirone::settings
