#pragma once
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kv {

// One edited field of a dialog: its column, the control that shows it, how the
// dialog's copy of the fields is shown there (read) and taken back (write).
// Either may be empty: a control that only shows, a field that no box holds.
template <class Fields>
struct FieldRow {
    const char *field;
    QWidget *control;
    std::function<void(const Fields &)> read;
    std::function<void(Fields &)> write;
};

// The field table of a dialog. Fields are shown in the table's order, so a row
// whose control reacts to others (an automatic subject, a type's layout) comes
// where that reaction is wanted.
template <class Fields>
class FieldTable {
public:
    void add(FieldRow<Fields> row) { m_rows.push_back(std::move(row)); }

    void text(const char *field, QLineEdit *box, QString Fields::*member)
    {
        add({field, box, [box, member](const Fields &f) { box->setText(f.*member); },
             [box, member](Fields &f) { f.*member = box->text(); }});
    }
    // An empty box is 0.
    void number(const char *field, QLineEdit *box, int Fields::*member)
    {
        add({field, box, [box, member](const Fields &f) { box->setText(QString::number(f.*member)); },
             [box, member](Fields &f) { f.*member = box->text().toInt(); }});
    }
    // An empty box for none, and back.
    void optionalNumber(const char *field, QLineEdit *box, std::optional<int> Fields::*member)
    {
        add({field, box,
             [box, member](const Fields &f) { box->setText((f.*member) ? QString::number(*(f.*member)) : QString()); },
             [box, member](Fields &f) {
                 f.*member = box->text().isEmpty() ? std::nullopt : std::optional<int>(box->text().toInt());
             }});
    }
    void check(const char *field, QCheckBox *box, bool Fields::*member)
    {
        add({field, box, [box, member](const Fields &f) { box->setChecked(f.*member); },
             [box, member](Fields &f) { f.*member = box->isChecked(); }});
    }
    void memo(const char *field, QPlainTextEdit *box, QString Fields::*member)
    {
        add({field, box, [box, member](const Fields &f) { box->setPlainText(f.*member); },
             [box, member](Fields &f) { f.*member = box->toPlainText(); }});
    }

    void show(const Fields &fields) const
    {
        for (const FieldRow<Fields> &row : m_rows)
            if (row.read)
                row.read(fields);
    }
    void take(Fields *fields) const
    {
        for (const FieldRow<Fields> &row : m_rows)
            if (row.write)
                row.write(*fields);
    }
    const std::vector<FieldRow<Fields>> &rows() const { return m_rows; }

private:
    std::vector<FieldRow<Fields>> m_rows;
};

} // namespace kv
