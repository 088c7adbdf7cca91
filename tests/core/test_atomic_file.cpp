#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "file_size_limit.h"
#include "support/scratch_dir.h"

namespace talmirone {
namespace {

namespace fs = std::filesystem;
using test::read_file_bytes;

size_t entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheWholeContent) {
    test::ScratchDir dir("atomic");
    const fs::path file = dir / "a.json";
    write_file_atomically(file, "first version, longer");
    write_file_atomically(file, "second");
    EXPECT_EQ(read_file_bytes(file), "second");
    write_file_atomically(file, "");
    EXPECT_EQ(read_file_bytes(file), "");
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, FailuresThrowAndLeaveTheOriginal) {
    test::ScratchDir dir("atomic-fail");
    const fs::path file = dir / "a.json";
    write_file_atomically(file, "original");

    try {
        write_file_atomically(dir / "missing" / "b.json", "x");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string name = (fs::path("missing") / "b.json").string();
        EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }

#ifdef _WIN32
    // The replacement fails (the file is in use elsewhere): the original stays as it was.
    {
        test::FileInUse busy(file);
        ASSERT_TRUE(busy.ok());
        EXPECT_THROW(write_file_atomically(file, "a much longer replacement"), std::runtime_error);
    }
#else
    // The write fails half-way (file-size limit): the original stays as it was.
    {
        test::FileSizeLimit limit(4);
        ASSERT_TRUE(limit.ok());
        EXPECT_THROW(write_file_atomically(file, "a much longer replacement"), std::runtime_error);
    }
#endif

    EXPECT_EQ(read_file_bytes(file), "original");
    EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace talmirone
