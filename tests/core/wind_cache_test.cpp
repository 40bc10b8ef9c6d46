#include "core/wind_cache.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/wind_write.h"
#include "tests/support/ktwind.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

class WindCache : public fixture::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        path_ = file("a.ktw").string();
        ASSERT_TRUE(saveWindFile(path_, fixture::makeWindField(3, 10, 24.0f, 100.0f)));
    }
    void touch(const std::string& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }

    std::string path_;
    WindFileCache cache_;
};

TEST_F(WindCache, LoadsOnceAndAgainOnlyForAnotherPathOrWriteTime) {
    ASSERT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Reloaded);
    ASSERT_TRUE(cache_.field.has_value());
    EXPECT_EQ(cache_.field->firstFrame, 10);
    EXPECT_EQ(cache_.path, path_);
    EXPECT_EQ(cache_.writeTime, fs::last_write_time(path_));
    EXPECT_EQ(writeTimeLow(cache_),
              uint32_t(uint64_t(fs::last_write_time(path_).time_since_epoch().count()) & 0xFFFFFFFFu));
    const WindField* loaded = &*cache_.field;

    EXPECT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Reused);
    EXPECT_EQ(&*cache_.field, loaded);

    // The same bytes with a newer write time are read again.
    touch(path_);
    EXPECT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Reloaded);
    EXPECT_EQ(cache_.writeTime, fs::last_write_time(path_));

    // Another file at another path, even with the same write time.
    const std::string other = file("b.ktw").string();
    ASSERT_TRUE(saveWindFile(other, fixture::makeWindField(2, 40, 24.0f, 100.0f)));
    fs::last_write_time(other, fs::last_write_time(path_));
    EXPECT_EQ(refreshWindFile(other, cache_), WindFileStatus::Reloaded);
    EXPECT_EQ(cache_.field->firstFrame, 40);
    EXPECT_EQ(cache_.path, other);
}

TEST_F(WindCache, MissingFilesKeepTheCacheAndBadOnesEmptyIt) {
    ASSERT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Reloaded);

    // Gone for a while (or a folder in its place): what was loaded stays, and comes back as it was.
    const std::string kept = file("kept.ktw").string();
    fs::rename(path_, kept);
    EXPECT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Missing);
    EXPECT_EQ(refreshWindFile(dir_.string(), cache_), WindFileStatus::Missing);
    EXPECT_TRUE(cache_.field.has_value());
    EXPECT_EQ(cache_.path, path_);
    fs::rename(kept, path_);
    EXPECT_EQ(refreshWindFile(path_, cache_), WindFileStatus::Reused);

    // A file that does not load leaves no field, and is tried again next time.
    const std::string bad = file("bad.ktw").string();
    fixture::KtwindOptions cut;
    cut.bodyBytes = 100;
    ASSERT_TRUE(fixture::writeKtwind(bad, fixture::makeWindField(3), cut));
    EXPECT_EQ(refreshWindFile(bad, cache_), WindFileStatus::Unreadable);
    EXPECT_FALSE(cache_.field.has_value());
    EXPECT_EQ(cache_.path, bad);
    EXPECT_EQ(refreshWindFile(bad, cache_), WindFileStatus::Unreadable);
    ASSERT_TRUE(saveWindFile(bad, fixture::makeWindField(3)));
    fs::last_write_time(bad, cache_.writeTime);  // even with the write time of the failed load
    EXPECT_EQ(refreshWindFile(bad, cache_), WindFileStatus::Reloaded);

    EXPECT_EQ(refreshWindFile("", cache_), WindFileStatus::Cleared);
    EXPECT_FALSE(cache_.field.has_value());
    EXPECT_TRUE(cache_.path.empty());
}

}  // namespace
}  // namespace kestrin
