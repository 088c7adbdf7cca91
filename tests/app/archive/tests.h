#pragma once
// The archive's Qt test classes, one factory per test file, run in order by main.cpp.
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <string>

namespace talmirone::archive::test {

std::unique_ptr<QObject> conversation_files_tests();
std::unique_ptr<QObject> archive_mode_tests();
std::unique_ptr<QObject> load_conversation_dialog_tests();

// A scratch path as the QString the archive takes.
inline QString qt_path(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// The bytes of a file in the golden folder.
std::string golden(const std::string& name);

}  // namespace talmirone::archive::test
