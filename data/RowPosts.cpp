/*
 * Posts edited rows of one table so that each row is written only while it still holds what it was
 * read with. When the database is not PostgreSQL, post() sends each row through Database::post().
 * Otherwise it groups the rows into shapes: the same field names, the same set of read fields, at
 * most kMaxRows rows and no rowid twice. postTogether() then binds each shape into one UPDATE …
 * FROM (VALUES …) RETURNING statement, which statement() writes and caches in m_written. Column
 * types come from readTypes() once per object, and a row whose rowid is not returned is reported
 * as changed elsewhere.
 */
#include "RowPosts.h"
#include "Database.h"

#include <algorithm>

namespace kv {

namespace {

// Given to each row whose rowid the statement did not return: either the rowid is gone or a
// compared field no longer holds its read value.
const QString kChangedElsewhere = QStringLiteral("the row was changed or deleted by another session");

// Statements are prepared for so many rows: a few sizes serve every count.
int paddedCount(int rows)
{
    // Smallest power of two not below rows, and 1 for zero rows: 5 rows give 8 and 32 give 32.
    // With kMaxRows at 32, each shape needs at most six statement texts (1, 2, 4, 8, 16, 32 rows).
    int n = 1;
    while (n < rows)
        n *= 2;
    return n;
}

} // namespace

std::vector<RowPosts::Outcome> RowPosts::post(const std::vector<Record *> &rows)
{
    // Every outcome starts as posted with no error and only failures overwrite it, so a row
    // skipped below because nothing changed stays posted.
    std::vector<Outcome> outcome(rows.size());
    if (!m_db.isPostgres()) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (!m_db.post(m_table, *rows[i]))
                outcome[i] = {false, m_db.lastError()};
        return outcome;
    }
    std::vector<Shape> shapes;
    for (int i = 0; i < int(rows.size()); ++i) {
        Record &row = *rows[size_t(i)];
        const QStringList changed = row.modifiedFields();
        if (changed.isEmpty())
            continue;
        // A negative rowid leaves nothing for rowid=v.kv_r to match; Record defaults it to -1.
        if (row.rowId() < 0) {
            outcome[size_t(i)] = {false, QStringLiteral("row was not read for editing")};
            continue;
        }
        const int count = int(row.fieldNames().size());
        // compared marks the fields the row was read with; only these get an IS NOT DISTINCT FROM
        // test, so rows share a statement only when their marks are equal.
        QVector<bool> compared(count);
        for (int f = 0; f < count; ++f)
            compared[f] = row.originalValue(f).isValid(); // not when added after the read
        // Joins the first shape with equal names and marks that has room below kMaxRows and holds
        // no row with this rowid. A second edit of the same rowid therefore goes to another
        // statement, so no VALUES list names a rowid twice; without a match a new shape is
        // appended.
        auto shape = std::find_if(shapes.begin(), shapes.end(), [&](const Shape &s) {
            return s.compared == compared && s.names == row.fieldNames() && int(s.rows.size()) < kMaxRows
                && std::none_of(s.rows.begin(), s.rows.end(), [&](int k) { return rows[size_t(k)]->rowId() == row.rowId(); });
        });
        if (shape == shapes.end())
            shape = shapes.insert(shapes.end(), Shape{row.fieldNames(), compared, {}, {}});
        // changed is the union over the shape. A row that did not change one of these fields binds
        // its current value for it, which for a read field is the value the WHERE requires the
        // stored one to match.
        for (const QString &f : changed)
            if (!shape->changed.contains(f))
                shape->changed << f;
        shape->rows.push_back(i);
    }
    for (Shape &shape : shapes) {
        // The same order of fields whatever the rows' order: one statement per set.
        std::sort(shape.changed.begin(), shape.changed.end(),
                  [&shape](const QString &a, const QString &b) { return shape.names.indexOf(a) < shape.names.indexOf(b); });
        postTogether(rows, shape, outcome);
    }
    return outcome;
}

void RowPosts::postTogether(const std::vector<Record *> &rows, const Shape &shape, std::vector<Outcome> &outcome)
{
    const auto failAll = [&](const QString &why) {
        for (int i : shape.rows)
            outcome[size_t(i)] = {false, why};
    };
    // Without column types the casts cannot be written, so every row of the shape fails with the
    // database's error; the types are queried only until one read succeeds.
    if (!readTypes()) {
        failAll(m_db.lastError());
        return;
    }
    // Per row: its rowid, the values to write, the values it was read with.
    const int count = paddedCount(int(shape.rows.size()));
    QVariantList binds;
    // The bind order must match the VALUES columns statement() writes: rowid, then shape.changed
    // in order, then the read values of compared fields in table order. Example: changed {A} and
    // compared {A,B} bind 4 values per row.
    const auto bindRow = [&](const Record &row, bool real) {
        binds << (real ? QVariant(row.rowId()) : QVariant());
        for (const QString &f : shape.changed)
            binds << row.value(f);
        for (int f = 0; f < shape.names.size(); ++f)
            if (shape.compared[f])
                binds << row.originalValue(f);
    };
    // Real rows come first, then padding up to count: a shape of 5 rows padded to 8 binds 3 copies
    // of the first row with a null rowid, which rowid=v.kv_r never matches.
    for (int i : shape.rows)
        bindRow(*rows[size_t(i)], true);
    // Rows without a rowid find nothing.
    for (int i = int(shape.rows.size()); i < count; ++i)
        bindRow(*rows[size_t(shape.rows.front())], false);
    QList<qint64> posted;
    // Gathers the rowid of each record the RETURNING clause yields; returning true keeps reading.
    const bool ok = m_db.each(statement(shape, count), binds, [&posted](const Record &r) {
        posted << r.rowId();
        return true;
    });
    if (!ok) {
        // Nothing of the statement was written. The server out of use fails every
        // row alike; else each row is posted alone, to fail by itself if at all.
        if (m_db.lastErrorIsConnectionLoss() || m_db.lastErrorIsFileFault()) {
            failAll(m_db.lastError());
            return;
        }
        // Each row goes alone through Database::post(), so a value a column cannot take fails only
        // its own row.
        for (int i : shape.rows)
            if (!m_db.post(m_table, *rows[size_t(i)]))
                outcome[size_t(i)] = {false, m_db.lastError()};
        return;
    }
    // A returned rowid means its row passed every comparison and was written, and acceptPosted()
    // makes those values the read ones. A row not returned keeps its changes.
    for (int i : shape.rows) {
        Record &row = *rows[size_t(i)];
        if (posted.contains(row.rowId()))
            row.acceptPosted();
        else
            outcome[size_t(i)] = {false, kChangedElsewhere};
    }
}

QString RowPosts::statement(const Shape &shape, int count)
{
    // A cached text is reused only when count, marks, changed list and names are all equal.
    // changed is already in table order, so rows changing the same fields in any order share one
    // text.
    for (const Written &w : m_written)
        if (w.count == count && w.compared == shape.compared && w.changed == shape.changed && w.names == shape.names)
            return w.sql;
    const SqlDialect &d = m_db.dialect();
    const QString table = d.quote(m_table);
    // Each placeholder is cast to the column's server type so the VALUES columns carry the types
    // the SET and the comparisons need; a column missing from m_types is cast to text.
    const auto cast = [this](const QString &field) {
        return QStringLiteral("CAST(? AS ") + m_types.value(field.toLower(), QStringLiteral("text")) + QLatin1Char(')');
    };
    // kv_s<k> numbers a changed field by its place in shape.changed, and kv_o<f> a compared field
    // by its place in shape.names.
    QStringList columns{QStringLiteral("kv_r")}, marks{QStringLiteral("CAST(? AS bigint)")}, sets;
    for (int k = 0; k < shape.changed.size(); ++k) {
        columns << QStringLiteral("kv_s%1").arg(k);
        marks << cast(shape.changed[k]);
        sets << d.quote(shape.changed[k]) + QStringLiteral("=v.kv_s%1").arg(k);
    }
    QString where = table + QStringLiteral(".rowid=v.kv_r");
    // IS NOT DISTINCT FROM counts two nulls as equal, so a field read as null passes while it is
    // still null.
    for (int f = 0; f < shape.names.size(); ++f) {
        if (!shape.compared[f])
            continue;
        columns << QStringLiteral("kv_o%1").arg(f);
        marks << cast(shape.names[f]);
        where += QStringLiteral(" AND ") + table + QLatin1Char('.') + d.quote(shape.names[f])
            + QStringLiteral(" IS NOT DISTINCT FROM v.kv_o%1").arg(f);
    }
    const QString row = QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << row;
    // At most 16 texts are kept, and the oldest is dropped first.
    if (m_written.size() >= 16)
        m_written.erase(m_written.begin());
    m_written.push_back({shape.names, shape.changed, shape.compared, count,
                         QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + sets.join(QLatin1Char(','))
                             + QStringLiteral(" FROM (VALUES ") + values.join(QLatin1Char(',')) + QStringLiteral(") AS v(")
                             + columns.join(QLatin1Char(',')) + QStringLiteral(") WHERE ") + where
                             + QStringLiteral(" RETURNING ") + table + QStringLiteral(".rowid AS kv_rowid")});
    return m_written.back().sql;
}

bool RowPosts::readTypes()
{
    // An empty hash means not yet read or a previous read found nothing. A failed query or a table
    // with no columns returns false, and the next call queries again.
    if (!m_types.isEmpty())
        return true;
    bool ok = false;
    for (const Record &r : m_db.query(m_db.dialect().columnTypesQuery(), {m_table}, &ok))
        m_types.insert(r.text(QStringLiteral("name")).toLower(), r.text(QStringLiteral("type")));
    return ok && !m_types.isEmpty();
}

} // namespace kv
