// Runs the archive's Qt test classes in one executable under one QApplication.
#include <QApplication>
#include <QTest>

#include "tests.h"
#include "support/scratch_dir.h"

namespace talmirone::archive::test {
std::string golden(const std::string& name) {
    return talmirone::test::read_file_bytes(talmirone::test::env_or("TALMIRONE_ARCHIVE_GOLDEN", "golden") +
                                            "/" + name);
}
}  // namespace talmirone::archive::test

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace talmirone::archive::test;
    int failures = 0;
    for (auto make : {conversation_files_tests, archive_mode_tests, load_conversation_dialog_tests}) {
        std::unique_ptr<QObject> test = make();
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
