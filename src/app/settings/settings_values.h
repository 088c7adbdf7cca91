#pragma once
// The fifteen values the settings dialog edits, how they are taken from the configuration when the
// dialog opens, and how a save writes them back. The dialog's tabs edit one EditedValues; nothing
// reaches the configuration before write_into. No Qt: the rules can be checked on their own.
#include <array>
#include <functional>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/device_record.h"

namespace talmirone::settings {

// "No specific device": the "Systemstandard (empfohlen)" entries and an empty caller selection.
inline constexpr int kNoDevice = -999;

// The ranges of the sliders: chat font size in points, pause in seconds.
inline constexpr int kFontSizeMin = 12;
inline constexpr int kFontSizeMax = 30;
inline constexpr double kPauseMin = 0.5;

struct LabelCode {
    const char* label;
    const char* code;
};

// Language labels of the menu, in menu order, with their recogniser codes ("auto": detect).
inline constexpr std::array<LabelCode, 14> kLanguageOptions{{
    {"Deutsch", "de"},
    {"Englisch", "en"},
    {"Türkisch", "tr"},
    {"Polnisch", "pl"},
    {"Russisch", "ru"},
    {"Italienisch", "it"},
    {"Französisch", "fr"},
    {"Spanisch", "es"},
    {"Arabisch", "ar"},
    {"Rumänisch", "ro"},
    {"Niederländisch", "nl"},
    {"Griechisch", "el"},
    {"Portugiesisch", "pt"},
    {"Automatisch erkennen", "auto"},
}};

// Stored language -> menu label: absent gives "Automatisch erkennen", an unknown code "Deutsch".
std::string language_label_for(const std::optional<std::string>& code);
// Menu label -> stored language: "auto" is stored absent, an unknown label gives "de".
std::optional<std::string> language_code_for(const std::string& label);

// The quality words of the offered models, in menu order (their sizes come from the model table).
inline constexpr std::array<LabelCode, 5> kModelQualities{{
    {"Einfache Erkennung, sehr schnell", "tiny"},
    {"Verbesserte Erkennung, schnell", "base"},
    {"Gute Erkennung", "small"},
    {"Sehr gute Erkennung", "medium"},
    {"Beste Erkennung", "large-v2"},
}};
// The model menu's last entry, which asks for a model of the user's own (a folder or a hub
// repository), and the start of the label such a model is shown with ("Eigenes Modell: <model>").
inline constexpr const char* kOwnModelChoice = "Eigenes Modell …";
inline constexpr const char* kOwnModelPrefix = "Eigenes Modell: ";

// What the model menu knows of this computer.
struct ModelFacts {
    std::set<std::string> on_disk;           // models that load without a download
    std::optional<std::string> recommended;  // the largest offered size that keeps up here (measured)
};
// The facts for the offered models and `current`: what is in the model cache, and the stored
// recommendation in `user_data` (none before the first measurement).
ModelFacts model_facts(const std::string& current, const std::filesystem::path& user_data);

// The models the menu lists, in order: the offered sizes, then `current` when it is none of them.
std::vector<std::string> model_menu_entries(const std::string& current);
// A model's entry in the menu: "Gute Erkennung (~484 MB)", followed by " – empfohlen für diesen
// Computer" and " – ✓ heruntergeladen" where they apply; another known size "Modell 'tiny.en'
// (~75 MB)"; a repository or folder "Eigenes Modell: <model>".
std::string model_menu_label(const std::string& model, const ModelFacts& facts);
// The entry of a stored model name the configuration refused (`stored`: its JSON text).
std::string invalid_model_label(const std::string& stored);

// Whether a text the user gave is usable as an own model (an absolute folder holding a model of
// either layout, or a valid hub repository id); the German reason when not.
std::optional<std::string> own_model_problem(const std::string& model);

// Keywords that mark the virtual cable in a device name (matched without regard to case).
inline const std::vector<std::string> kCableKeywords{"CABLE", "Virtual", "VB-Audio"};
bool name_has_keyword(const std::string& name, const std::vector<std::string>& keywords);

// The caller device to preselect when none is configured: the first listed device whose name holds
// a keyword (devices in list order, keywords in their order); else the system's default input
// (`default_input`, whose failure is ignored); else the first listed device; else nothing.
std::optional<int> find_device_by_keywords(const std::vector<DeviceRecord>& devices,
                                           const std::vector<std::string>& keywords,
                                           const std::function<std::optional<int>()>& default_input);

// Button text colour for a fill colour "#rrggbb": "#000000" or "#ffffff", whichever has the higher
// contrast ratio with it; unreadable texts give "#ffffff".
std::string contrast_colour(const std::string& colour);

// The volume as the label shows it: percent with the fraction cut off, "80%".
std::string volume_percent(double volume);

struct EditedValues {
    // display tab
    std::string user_name;
    std::string caller_color;
    std::string user_color;
    std::string bg_color;
    int font_size = 16;
    bool auto_save = false;
    bool live_preview = true;
    bool live_preview_user = false;
    // audio tab
    std::string language_label;
    std::string model;  // the model name; with model_invalid the text the configuration refused
    bool model_invalid = false;
    double pause = 2.0;
    bool adaptive_pause = true;
    bool echo_filter = true;
    int caller_device = kNoDevice;
    int user_device = kNoDevice;
    int output_device = kNoDevice;
    double volume = 0.8;

    // The dialog's starting values. `caller_guess` runs only when no caller device is configured.
    static EditedValues from_config(const Config& config,
                                    const std::function<std::optional<int>()>& caller_guess);
};

struct SaveOutcome {
    bool model_changed = false;
    std::string old_model;
    std::string new_model;
};

// Writes every value into the configuration, in the save order, each once; does not store the file.
// Throws std::invalid_argument, writing nothing, while the model is one the configuration refused.
SaveOutcome write_into(const EditedValues& values, Config& config);

}  // namespace talmirone::settings
