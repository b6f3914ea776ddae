#pragma once
#include <QString>

namespace kv {

// One field as the DDL text that adds it ("ALTER TABLE t ADD " + definition),
// and the name under which its presence is tested when that differs in case.
struct FieldDef {
    const char *definition;
    const char *testedAs = nullptr;
    QString name() const; // testedAs, else the definition's first word
};

} // namespace kv
