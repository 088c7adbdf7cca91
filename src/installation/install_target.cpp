#include "installation/install_target.h"

#include "installation/install_manifest.h"
#include "installation/protected_folders.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::installation {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& p) { return "\"" + platform::path_to_utf8(p) + "\""; }

TargetCheck refuse(std::string reason) { return {TargetKind::refused, std::move(reason), std::nullopt}; }

bool is_empty_folder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec && it == fs::directory_iterator();
}

// Ours: a manifest that names this very folder, or the old marker.
std::optional<TargetKind> installation_kind(const fs::path& folder, std::string& problem) {
    try {
        if (const auto manifest = read_manifest(folder)) {
            std::error_code ec;
            if (fs::equivalent(manifest->install_folder, folder, ec))
                return TargetKind::existing_installation;
            problem = " (sein Manifest gehört zu " + quoted(manifest->install_folder) + ")";
            return std::nullopt;
        }
    } catch (const ManifestError& e) {
        problem = std::string(" (") + kManifestName + ": " + e.what() + ")";
        return std::nullopt;
    }
    if (has_legacy_marker(folder)) return TargetKind::legacy_installation;
    return std::nullopt;
}

TargetCheck check(const fs::path& target, bool allow_proposal) {
    if (target.empty()) return refuse("Kein Installationsordner angegeben");
    if (!target.is_absolute())
        return refuse("Bitte geben Sie den vollständigen Pfad des Installationsordners an: " +
                      quoted(target));
    const fs::path normal = target.lexically_normal();
    if (normal == normal.root_path() || !normal.has_relative_path())
        return refuse("Ein Laufwerk oder Wurzelverzeichnis kann kein Installationsordner sein: " +
                      quoted(target));
    if (const auto link = link_on_path(normal))
        return refuse("Der Pfad führt über eine Verknüpfung (symbolischer Link oder Junction): " +
                      quoted(*link) + ". Bitte wählen Sie den Ordner ohne Verknüpfung.");
    if (const auto p = protected_folder_within(normal)) {
        if (is_same_or_inside(normal, p->path))
            return refuse(quoted(target) + " ist ein Ordner des Benutzers oder des Systems (" + p->name +
                          ") und kann kein Installationsordner sein");
        return refuse(quoted(target) + " enthält einen Ordner des Benutzers oder des Systems (" + p->name +
                      ": " + quoted(p->path) + ") und kann kein Installationsordner sein");
    }
    std::error_code ec;
    const fs::file_status status = fs::status(normal, ec);
    if (!fs::exists(status)) return {TargetKind::new_folder, {}, std::nullopt};
    if (!fs::is_directory(status)) return refuse(quoted(target) + " ist eine Datei, kein Ordner");
    std::string problem;
    if (const auto kind = installation_kind(normal, problem)) return {*kind, {}, std::nullopt};
    if (is_empty_folder(normal)) return {TargetKind::new_folder, {}, std::nullopt};

    TargetCheck refused =
        refuse("Der Ordner " + quoted(target) + " ist nicht leer und keine Talmirone-Installation" + problem +
               ". Talmirone wird nur in einen leeren oder neuen Ordner installiert.");
    if (allow_proposal) {
        const fs::path sub = normal / "Talmirone";
        if (check(sub, false).accepted()) refused.proposal = sub;
    }
    return refused;
}

}  // namespace

std::optional<fs::path> link_on_path(const fs::path& path) {
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        if (prefix == prefix.root_path()) continue;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(prefix, ec))) return std::nullopt;  // the rest is yet to be made
        if (platform::is_link(prefix)) return prefix;
    }
    return std::nullopt;
}

TargetCheck check_install_target(const fs::path& target) { return check(target, true); }

}  // namespace talmirone::installation
