#include "Database.h"
#include "Transaction.h"

#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// A SQLite file with one table, and a second connection to it (another program).
class TwoConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("guard.db");
        ASSERT_TRUE(db.open(path));
        ASSERT_TRUE(db.exec("CREATE TABLE Rows (Value INTEGER)"));
        ASSERT_TRUE(other.open(path, false));
        // A lock held by the other side fails a statement at once instead of after seconds.
        ASSERT_TRUE(db.exec("PRAGMA busy_timeout=0"));
        ASSERT_TRUE(other.exec("PRAGMA busy_timeout=0"));
    }

    int rows(Database &connection) { return connection.scalar("SELECT COUNT(*) FROM Rows").toInt(); }

    QTemporaryDir dir;
    Database db, other;
};

// How the guard is ended, and whether the row written in it is kept. After the
// guard has ended, the connection starts a transaction of its own: a guard that
// rolled back once more when it goes out of scope would take that row away too.
struct EndCase {
    const char *name;
    std::function<void(Transaction &)> end;
    bool kept;
};

class TransactionEnd : public TwoConnections, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TransactionEnd, KeepsTheRowsOnlyWhenCommitted)
{
    {
        Transaction t(db);
        ASSERT_TRUE(t.begun());
        ASSERT_TRUE(db.exec("INSERT INTO Rows (Value) VALUES (1)"));
        GetParam().end(t);
        if (GetParam().kept) {
            ASSERT_TRUE(db.exec("BEGIN"));
            ASSERT_TRUE(db.exec("INSERT INTO Rows (Value) VALUES (2)"));
        }
    }
    if (GetParam().kept) {
        ASSERT_TRUE(db.exec("COMMIT")) << "the guard ended the transaction it did not begin";
        EXPECT_EQ(rows(other), 2);
    } else {
        EXPECT_EQ(rows(other), 0);
        EXPECT_TRUE(other.exec("INSERT INTO Rows (Value) VALUES (3)")) << "the write lock was left held";
    }
}

INSTANTIATE_TEST_SUITE_P(Transaction, TransactionEnd,
                         ::testing::Values(EndCase{"Committed", [](Transaction &t) { ASSERT_TRUE(t.commit()); }, true},
                                           EndCase{"CommittedThenRolledBack",
                                                   [](Transaction &t) {
                                                       ASSERT_TRUE(t.commit());
                                                       t.rollback();
                                                   },
                                                   true},
                                           EndCase{"RolledBack", [](Transaction &t) { t.rollback(); }, false},
                                           EndCase{"LeftToItsScope", [](Transaction &) {}, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Whether the lock form keeps the other connection from writing before the
// transaction's first write.
struct LockCase {
    const char *name;
    Transaction::Lock lock;
    bool othersMayWrite;
};

class TransactionLock : public TwoConnections, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TransactionLock, ImmediateTakesTheWriteLockAtOnce)
{
    Transaction t(db, GetParam().lock);
    ASSERT_TRUE(t.begun());
    EXPECT_EQ(other.exec("INSERT INTO Rows (Value) VALUES (1)"), GetParam().othersMayWrite);
    EXPECT_TRUE(db.exec("INSERT INTO Rows (Value) VALUES (2)") && t.commit());
    EXPECT_EQ(rows(db), GetParam().othersMayWrite ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Transaction, TransactionLock,
                         ::testing::Values(LockCase{"Deferred", Transaction::Lock::Deferred, true},
                                           LockCase{"Immediate", Transaction::Lock::Immediate, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TwoConnections, ImmediateBeginRefusedWhileAnotherWritesIsNotBegun)
{
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    Transaction t(db, Transaction::Lock::Immediate);
    EXPECT_FALSE(t.begun());
    ASSERT_TRUE(other.exec("ROLLBACK"));
}

} // namespace
