#pragma once
#include "Record.h"

#include <QString>

#include <optional>
#include <variant>

namespace kv {

// The columns of a typed copy of a row (MonitorFields, GroupFields): each
// column's name and the member that holds it. The copy is read from a row and
// written back with the types the tables keep: UIDs as doubles, flags as -1/0,
// a missing number as 0 (std::optional: null in the row).
template <class Fields>
struct FieldColumn {
    const char *field;
    std::variant<QString Fields::*, int Fields::*, bool Fields::*, qint64 Fields::*, std::optional<int> Fields::*> member;
};

namespace detail {
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace detail

template <class Fields, std::size_t N>
Fields ReadColumns(const FieldColumn<Fields> (&columns)[N], const Record &row, Fields f = Fields())
{
    for (const FieldColumn<Fields> &c : columns) {
        const QString field = QLatin1String(c.field);
        std::visit(detail::Overloaded{
                       [&](QString Fields::*m) { f.*m = row.text(field); },
                       [&](int Fields::*m) { f.*m = row.integer(field); },
                       [&](bool Fields::*m) { f.*m = row.boolean(field); },
                       [&](qint64 Fields::*m) { f.*m = row.value(field).toLongLong(); },
                       [&](std::optional<int> Fields::*m) {
                           f.*m = row.isNull(field) ? std::nullopt : std::optional<int>(row.integer(field));
                       },
                   },
                   c.member);
    }
    return f;
}

template <class Fields, std::size_t N>
Record WriteColumns(const FieldColumn<Fields> (&columns)[N], const Fields &f)
{
    Record r;
    for (const FieldColumn<Fields> &c : columns) {
        const QString field = QLatin1String(c.field);
        std::visit(detail::Overloaded{
                       [&](QString Fields::*m) { r.set(field, f.*m); },
                       [&](int Fields::*m) { r.set(field, f.*m); },
                       [&](bool Fields::*m) { r.setBool(field, f.*m); },
                       [&](qint64 Fields::*m) { r.set(field, double(f.*m)); },
                       [&](std::optional<int> Fields::*m) { r.set(field, (f.*m).value_or(0)); },
                   },
                   c.member);
    }
    return r;
}

} // namespace kv
