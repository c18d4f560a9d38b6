/*
 * test_rowerror.cpp - RowErrorMsgSet stores three values and nothing else.
 */
#include <gtest/gtest.h>

#include <kivutil.h>

#include <cstring>

namespace {

/* A provider record: the leading part and more of the owner's own. */
struct OwnerRecord {
    RowErrorRecord head;
    unsigned char tail[16];
};

} // namespace

TEST(RowErrorMsgSet, NullRecordIsIgnored)
{
    RowErrorMsgSet(nullptr, 1, 2, 3);
}

TEST(RowErrorMsgSet, StoresValuesUnchangedAndTouchesNothingElse)
{
    const int32_t cases[][3] = {{0, 0, 0}, {-1, -1, -1}, {1, -2, 0x7FFFFFFF}, {INT32_MIN, 42, -1}};
    for (const auto &values : cases) {
        OwnerRecord record;
        std::memset(&record, 0xA5, sizeof record);
        void *const owner = record.head.pvOwner;
        RowErrorMsgSet(&record.head, values[0], values[1], values[2]);
        EXPECT_EQ(record.head.dwValue1, values[0]);
        EXPECT_EQ(record.head.dwValue2, values[1]);
        EXPECT_EQ(record.head.dwValue3, values[2]);
        EXPECT_EQ(record.head.pvOwner, owner);
        /* The padding after the third field and the owner's tail. */
        const unsigned char *after = (const unsigned char *)&record.head.dwValue3 + 4;
        const unsigned char *end = (const unsigned char *)(&record + 1);
        for (; after < end; after++)
            ASSERT_EQ(*after, 0xA5);
    }
}
