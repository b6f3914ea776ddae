#pragma once
#include "Database.h"

#include <QString>

namespace kv {

// A transaction on one connection: begun when made, rolled back when it goes out
// of scope unless it was committed or rolled back before.
class Transaction {
public:
    enum class Lock {
        Deferred,  // BEGIN: the write lock is taken by the first write
        Immediate, // BEGIN IMMEDIATE: the write lock is taken at once, so the rows
                   // read in the transaction are the ones its writes compare with
        Upgrade,   // a schema upgrade's (see Database::beginUpgrade)
    };

    explicit Transaction(Database &db, Lock lock = Lock::Deferred) : m_db(db)
    {
        switch (lock) {
        case Lock::Deferred: m_begun = m_db.exec(QStringLiteral("BEGIN")); break;
        case Lock::Immediate: m_begun = m_db.exec(QStringLiteral("BEGIN IMMEDIATE")); break;
        case Lock::Upgrade: m_begun = m_db.beginUpgrade(); break;
        }
    }
    ~Transaction()
    {
        // A closed connection has nothing left to roll back.
        if (m_begun && !m_ended && m_db.isOpen())
            rollback();
    }
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // False when the begin failed: then nothing is to be done in it.
    bool begun() const { return m_begun; }

    // False when the engine refused: the transaction is still open then, for rollback().
    bool commit()
    {
        if (m_ended)
            return false;
        m_ended = m_db.exec(QStringLiteral("COMMIT"));
        return m_ended;
    }

    void rollback()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_db.exec(QStringLiteral("ROLLBACK"));
    }

private:
    Database &m_db;
    bool m_begun = false;
    bool m_ended = false;
};

} // namespace kv
