/*
 * test_seam.cpp - the platform table: whole, named, and put back by reset.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform.h"

// Checks that the global call table kiv_os is whole by default, has one distinct name for each
// entry, and gets a replaced entry back from kiv_os_reset().
TEST(Seam, DefaultTableIsWhole)
{
    kiv_os_reset();
    EXPECT_TRUE(kiv_os_whole(&kiv_os));
}

TEST(Seam, NamesAreUniqueAndCoverEveryEntry)
{
    std::set<std::string> names;
    for (const char *name : kiv_os_names) {
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ(names.size(), (size_t)KIV_OS_COUNT);
}

TEST(Seam, ResetPutsBackAReplacedEntry)
{
    const auto original = kiv_os.CloseHandle;
    // One null entry is enough to make the table not whole.
    kiv_os.CloseHandle = nullptr;
    EXPECT_FALSE(kiv_os_whole(&kiv_os));
    kiv_os_reset();
    EXPECT_EQ(kiv_os.CloseHandle, original);
    EXPECT_TRUE(kiv_os_whole(&kiv_os));
}
