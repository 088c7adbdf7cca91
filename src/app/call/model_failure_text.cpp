#include "app/call/model_failure_text.h"

#include "hub/models/model_cache.h"
#include "platform/paths.h"

namespace talmirone {

namespace {

std::string model_place(const std::string& model) {
    const std::vector<std::string> entries = hub::model_entry_names(model);
    if (entries.empty()) return "Erwartet wird der Ordner\n" + model;
    std::string text = entries.size() == 1 ? "Erwartet wird der Ordner" : "Erwartet wird einer der Ordner";
    for (const auto& e : entries) text += "\n'" + e + "'";
    return text + "\nim Modell-Ordner\n" + platform::path_to_utf8(hub::hub_cache_root());
}

}  // namespace

std::string model_folder_help(const std::string& model, std::optional<hub::FailureKind> fetch_failure) {
    const std::string place = model_place(model);
    if (hub::model_reference_kind(model) == hub::ModelReference::folder)
        return place + "\n\nBitte wählen Sie in den Settings den Ordner erneut oder ein anderes Modell.";
    if (fetch_failure == hub::FailureKind::unreachable)
        return "Das Sprachmodell wird beim ersten Gebrauch einmalig aus dem Internet geladen.\n\n" + place +
               "\n\nOhne Internet kann ein Administrator einen solchen Ordner von einem anderen Rechner "
               "dorthin "
               "kopieren. Der nächste Anrufstart versucht es erneut.";
    return place + "\n\nEin Administrator kann das Modell auch von einem anderen Rechner dorthin kopieren.";
}

ModelFailureText preload_failure_text(const std::string& model, const std::string& message,
                                      std::optional<hub::FailureKind> fetch_failure) {
    ModelFailureText t;
    t.title = "Sprachmodell fehlt";
    const std::string help = model_folder_help(model, fetch_failure);
    if (fetch_failure) {
        t.text = "Das Sprachmodell '" + model + "' ist nicht im Modell-Ordner.\n\n" + message + "\n\n" + help;
        t.status = "Sprachmodell '" + model + "' fehlt – " + hub::failure_status_text(*fetch_failure) +
                   " (siehe Meldung)";
    } else {
        t.text =
            "Das Sprachmodell '" + model + "' konnte nicht geladen werden:\n\n" + message + "\n\n" + help;
        t.status = "Sprachmodell '" + model + "' lässt sich nicht laden (siehe Meldung)";
    }
    return t;
}

ModelFailureText call_model_failure_text(const std::string& model, const std::string& message,
                                         std::optional<hub::FailureKind> fetch_failure) {
    ModelFailureText t;
    t.title = "Sprachmodell nicht verfügbar";
    t.text = "Das Sprachmodell '" + model + "' konnte nicht geladen werden:\n\n" + message + "\n\n" +
             model_folder_help(model, fetch_failure);
    t.status =
        "Keine Transkription – Sprachmodell '" + model + "' " +
        (fetch_failure ? "fehlt: " + hub::failure_status_text(*fetch_failure) : std::string("nicht ladbar")) +
        " (siehe Meldung)";
    return t;
}

}  // namespace talmirone
