#pragma once
#include <QString>
#include <QStringList>

namespace kv {

// A plain, hand-editable INI file with the semantics administrators know from
// profile files: sections and keys match without regard to case, values are
// taken literally (blanks around them trimmed, one pair of enclosing quotes
// removed), and writing one key leaves every other line as it was.
// Every call reads the file afresh, so edits by hand or by another program are
// seen at once; a write rewrites the file through a temporary file, keeps the
// bytes of every line it does not change and writes its own line as UTF-8.
// Lines read as UTF-8 when they are valid UTF-8, else as Latin-1. A file the
// programs create is for owner and group only (0640).
class IniFile {
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }
    bool exists() const;

    QString readString(const QString &section, const QString &key, const QString &def = QString()) const;
    // Integer as the profile functions read it: decimal, or hexadecimal after "0x"; otherwise def.
    int readInteger(const QString &section, const QString &key, int def) const;
    // A boolean is stored as an integer: 0 is false, any other number true; otherwise def.
    bool readBool(const QString &section, const QString &key, bool def) const;
    bool hasKey(const QString &section, const QString &key) const;
    QStringList sections() const;
    QStringList keys(const QString &section) const;

    // Each write returns false (and leaves the file as it was) when the file cannot be written.
    bool writeString(const QString &section, const QString &key, const QString &value);
    bool writeInteger(const QString &section, const QString &key, int value);
    bool writeBool(const QString &section, const QString &key, bool value);
    bool deleteKey(const QString &section, const QString &key);
    bool eraseSection(const QString &section);

private:
    struct Lines;
    Lines readRaw() const;
    QStringList readLines() const;
    bool writeRaw(const Lines &lines) const;
    QString m_path;
};

} // namespace kv
