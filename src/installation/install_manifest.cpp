#include "installation/install_manifest.h"

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone::installation {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* kFormatName = "Talmirone install manifest";
constexpr int kFormatVersion = 1;

ordered_json file_json(const ManifestFile& f) {
    ordered_json j = ordered_json::object();
    j["path"] = f.path;
    j["size"] = f.digest.size;
    j["sha256"] = f.digest.sha256;
    return j;
}

bool is_hex_digest(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

const ordered_json& member(const ordered_json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) throw ManifestError(std::string("Eintrag \"") + name + "\" fehlt");
    return *it;
}

std::string text_member(const ordered_json& object, const char* name) {
    const ordered_json& v = member(object, name);
    if (!v.is_string()) throw ManifestError(std::string("Eintrag \"") + name + "\" ist kein Text");
    return v.get<std::string>();
}

const ordered_json& array_member(const ordered_json& object, const char* name) {
    const ordered_json& v = member(object, name);
    if (!v.is_array()) throw ManifestError(std::string("Eintrag \"") + name + "\" ist keine Liste");
    return v;
}

ManifestFile parse_file(const ordered_json& j) {
    if (!j.is_object()) throw ManifestError("Dateieintrag ist kein Objekt");
    ManifestFile f;
    f.path = text_member(j, "path");
    const ordered_json& size = member(j, "size");
    if (!size.is_number_unsigned()) throw ManifestError("Dateigröße ungültig: " + f.path);
    f.digest.size = size.get<std::uint64_t>();
    f.digest.sha256 = text_member(j, "sha256");
    if (!is_hex_digest(f.digest.sha256)) throw ManifestError("Prüfsumme ungültig: " + f.path);
    return f;
}

bool is_absolute_text(const std::string& text) { return platform::utf8_to_path(text).is_absolute(); }

}  // namespace

fs::path InstallManifest::inside(const std::string& relative) const {
    if (relative.empty()) return install_folder;
    return (install_folder / platform::utf8_to_path(relative)).make_preferred();
}

bool is_safe_relative_path(std::string_view relative) {
    if (relative.empty()) return false;
    if (relative.find('\\') != std::string_view::npos || relative.find(':') != std::string_view::npos)
        return false;
    if (relative.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string manifest_text(const InstallManifest& m) {
    ordered_json j = ordered_json::object();
    j["format"] = kFormatName;
    j["version"] = kFormatVersion;
    j["install_folder"] = platform::path_to_utf8(m.install_folder);
    j["folders"] = m.folders;
    ordered_json files = ordered_json::array();
    for (const auto& f : m.files) files.push_back(file_json(f));
    j["files"] = std::move(files);
    ordered_json outside = ordered_json::array();
    for (const auto& f : m.outside_files) outside.push_back(file_json(f));
    j["outside_files"] = std::move(outside);
    j["outside_folders"] = m.outside_folders;
    JsonStyle style;
    style.indent = 2;
    return dump_json(j, style) + "\r\n";
}

InstallManifest parse_manifest(std::string_view text) {
    if (text.size() > kMaxManifestBytes) throw ManifestError("Manifest ist zu groß");
    ordered_json j;
    try {
        j = parse_json_bounded(text, 8);
    } catch (const std::exception&) {
        throw ManifestError("Manifest ist kein gültiges JSON");
    }
    if (!j.is_object()) throw ManifestError("Manifest ist kein Objekt");
    if (text_member(j, "format") != kFormatName) throw ManifestError("Kein Talmirone-Manifest");
    const ordered_json& version = member(j, "version");
    if (!version.is_number_integer() || version.get<long long>() != kFormatVersion)
        throw ManifestError("Unbekannte Manifest-Version");

    InstallManifest m;
    const std::string folder = text_member(j, "install_folder");
    if (!is_absolute_text(folder))
        throw ManifestError("Installationsordner im Manifest ist kein absoluter Pfad");
    m.install_folder = platform::utf8_to_path(folder);

    for (const auto& f : array_member(j, "folders")) {
        if (!f.is_string()) throw ManifestError("Ordnereintrag ist kein Text");
        const std::string path = f.get<std::string>();
        if (!path.empty() && !is_safe_relative_path(path))
            throw ManifestError("Unzulässiger Ordnerpfad: " + path);
        m.folders.push_back(path);
    }
    for (const auto& f : array_member(j, "files")) {
        ManifestFile file = parse_file(f);
        if (!is_safe_relative_path(file.path)) throw ManifestError("Unzulässiger Dateipfad: " + file.path);
        m.files.push_back(std::move(file));
    }
    for (const auto& f : array_member(j, "outside_files")) {
        ManifestFile file = parse_file(f);
        if (!is_absolute_text(file.path))
            throw ManifestError("Verknüpfungspfad ist nicht absolut: " + file.path);
        m.outside_files.push_back(std::move(file));
    }
    for (const auto& f : array_member(j, "outside_folders")) {
        if (!f.is_string() || !is_absolute_text(f.get<std::string>()))
            throw ManifestError("Ordnerpfad außerhalb ist nicht absolut");
        m.outside_folders.push_back(f.get<std::string>());
    }
    return m;
}

std::optional<InstallManifest> read_manifest(const fs::path& folder) {
    const fs::path file = folder / kManifestName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (!fs::exists(status)) return std::nullopt;
    if (!fs::is_regular_file(status) || platform::is_link(file))
        throw ManifestError(std::string(kManifestName) + " ist keine gewöhnliche Datei");
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec || size > kMaxManifestBytes) throw ManifestError(std::string(kManifestName) + " ist zu groß");
    const auto text = platform::read_file(file);
    if (!text) throw ManifestError(std::string(kManifestName) + " kann nicht gelesen werden");
    return parse_manifest(*text);
}

void write_manifest(const InstallManifest& manifest) {
    write_file_atomically(manifest.install_folder / kManifestName, manifest_text(manifest));
}

bool has_legacy_marker(const fs::path& folder) {
    const fs::path marker = folder / kLegacyMarkerName;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(marker, ec)) || fs::file_size(marker, ec) > 4096)
        return false;
    const auto text = platform::read_file(marker);
    if (!text) return false;
    std::string_view line(*text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line == kLegacyMarkerText;
}

bool passes_through_link(const fs::path& folder, const std::string& relative) {
    fs::path at = folder;
    std::size_t start = 0;
    while (start < relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        at /= platform::utf8_to_path(relative.substr(start, end - start));
        if (end < relative.size() && platform::is_link(at))
            return true;  // the last part is checked by the caller
        start = end + 1;
    }
    return false;
}

bool file_matches(const fs::path& path, const FileDigest& recorded) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status) || platform::is_link(path)) return false;
    if (fs::file_size(path, ec) != recorded.size || ec) return false;
    const auto digest = digest_file(path);
    return digest && *digest == recorded;
}

}  // namespace talmirone::installation
