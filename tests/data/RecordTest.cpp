// A row's own record of what changed since it was read: what a post writes, what it
// compares, and what cancel() puts back.
#include "Record.h"

#include <gtest/gtest.h>

using kv::Record;

namespace {

Record ReadRow()
{
    return Record({"Server", "StatusIcon", "LastStatus", "Note"},
                  {QString("alpha"), qint64(1), QString("up"), QVariant(QMetaType::fromType<QString>())}, 7);
}

TEST(RecordChanges, WhatChangedSinceTheRead)
{
    Record row = ReadRow();
    EXPECT_FALSE(row.isModified());

    row.set("StatusIcon", 3);
    row.set("StatusIcon", 2);    // the value read is kept over several sets
    row.set("LastStatus", "up"); // set to what it was: no change
    row.set("Note", QVariant()); // null to null: no change
    row.set("Added", 5);         // not read: always written, never compared
    EXPECT_EQ(row.modifiedFields(), QStringList({"StatusIcon", "Added"}));
    EXPECT_EQ(row.originalValue(1).toInt(), 1);
    EXPECT_EQ(row.originalValue(0).toString(), "alpha");
    EXPECT_FALSE(row.originalValue(4).isValid());
    EXPECT_FALSE(row.originalValue(9).isValid());

    row.set("StatusIcon", 1); // back to the value read
    EXPECT_EQ(row.modifiedFields(), QStringList({"Added"}));

    row.set("Server", QVariant()); // a value made null, and null given a value
    row.set("Note", "n");
    EXPECT_EQ(row.modifiedFields(), QStringList({"Server", "Note", "Added"}));
}

TEST(RecordChanges, CancelPutsBackWhatWasRead)
{
    Record row = ReadRow();
    row.set("Server", "beta");
    row.set("Added", 5);
    row.cancel();
    EXPECT_EQ(row.fieldNames(), QStringList({"Server", "StatusIcon", "LastStatus", "Note"}));
    EXPECT_EQ(row.text("Server"), "alpha");
    EXPECT_FALSE(row.isModified());
    row.set("Server", "gamma");
    EXPECT_EQ(row.originalValue(0).toString(), "alpha");
}

TEST(RecordChanges, AfterAPostTheValuesPostedCountAsRead)
{
    Record row = ReadRow();
    row.set("Server", "beta");
    row.set("Added", 5);
    row.acceptPosted();
    EXPECT_FALSE(row.isModified());
    EXPECT_EQ(row.originalValue(0).toString(), "beta");
    EXPECT_EQ(row.originalValue(4).toInt(), 5);
    row.set("Server", "gamma");
    EXPECT_EQ(row.modifiedFields(), QStringList({"Server"}));
    row.cancel();
    EXPECT_EQ(row.text("Server"), "beta");
}

TEST(RecordChanges, CopiesChangeApart)
{
    Record row = ReadRow();
    row.set("Server", "beta");
    Record copy = row;
    copy.set("Server", "gamma");
    copy.set("StatusIcon", 4);
    EXPECT_EQ(row.text("Server"), "beta");
    EXPECT_EQ(row.modifiedFields(), QStringList({"Server"}));
    EXPECT_EQ(copy.modifiedFields(), QStringList({"Server", "StatusIcon"}));
    EXPECT_EQ(copy.originalValue(0).toString(), "alpha");
}

// Rows of other queries put the same names in other places, and a row given a field
// it lacked has a list of names of its own: every row finds its own.
TEST(RecordFields, EachRowFindsItsOwnPlaces)
{
    const QStringList order1{"Server", "StatusIcon", "LastStatus"};
    const QStringList order2{"LastStatus", "Server"};
    Record a(order1, {QString("a"), qint64(1), QString("a up")});
    Record b(order2, {QString("b up"), QString("b")});
    Record c(order1, {QString("c"), qint64(3), QString("c up")});
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(a.text("Server"), "a");
        EXPECT_EQ(b.text("Server"), "b");
        EXPECT_EQ(b.text("laststatus"), "b up");
        EXPECT_EQ(c.integer("StatusIcon"), 3);
        EXPECT_FALSE(b.has("StatusIcon"));
        EXPECT_EQ(a.text(QString("Last") + "Status"), "a up");
    }
    c.set("Added", 9);
    EXPECT_EQ(c.integer("Added"), 9);
    EXPECT_FALSE(a.has("Added"));
    EXPECT_EQ(c.text("Server"), "c");
}

} // namespace
