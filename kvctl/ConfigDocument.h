#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kv {

// The tree of a configuration document, the same for YAML and JSON. Maps keep
// their keys in the order written, so that a written document has a stable order.
struct DocNode {
    enum class Kind { Null, Scalar, Map, List };
    Kind kind = Kind::Null;
    QString text;                           // a scalar's text ("80", "true", "web01")
    bool quoted = false;                    // a scalar that is a string; unquoted ones are numbers and booleans
    QList<QPair<QString, DocNode>> entries; // a map's keys and values, in order
    QList<DocNode> items;                   // a list's items

    static DocNode string(const QString &s);
    static DocNode number(qint64 n);
    static DocNode boolean(bool b);
    static DocNode map()
    {
        DocNode n;
        n.kind = Kind::Map;
        return n;
    }
    static DocNode list()
    {
        DocNode n;
        n.kind = Kind::List;
        return n;
    }
    void add(const QString &key, const DocNode &value) { entries.append({key, value}); }

    bool isNull() const { return kind == Kind::Null; }
    bool isScalar() const { return kind == Kind::Scalar; }
    bool isMap() const { return kind == Kind::Map; }
    bool isList() const { return kind == Kind::List; }
    bool operator==(const DocNode &other) const;
};

enum class DocFormat { Yaml, Json };

// The format a file name asks for by its extension (.yaml, .yml, .json); false when
// the extension is none of them.
bool FormatOfFileName(const QString &fileName, DocFormat *format);
// "yaml" or "json" as given to --format.
bool FormatOfName(const QString &name, DocFormat *format);

// What a document may be: no larger, no deeper (maps and lists within each other).
constexpr qsizetype kMaxDocumentBytes = 16 * 1024 * 1024;
constexpr int kMaxDocumentDepth = 64;

// Reads a document; false with the parser's message (with line and column) in *error.
// Both formats refuse the same: a document over kMaxDocumentBytes or deeper than
// kMaxDocumentDepth, text that is not UTF-8 or holds NUL, a key given twice in one
// map, and YAML's anchors and aliases (a configuration has no use for them, and
// aliases of aliases expand without end).
bool ParseDocument(const QByteArray &text, DocFormat format, DocNode *root, QString *error);
// Writes a document, keys in their order, strings always quoted.
QByteArray WriteDocument(const DocNode &root, DocFormat format);

} // namespace kv
