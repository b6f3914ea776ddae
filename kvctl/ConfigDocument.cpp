/*
 * Reads and writes a configuration document as a DocNode tree, in YAML or JSON. ParseDocument
 * first refuses text that is too large, holds NUL or is not UTF-8. JSON is parsed by QJsonDocument
 * and then checked again for depth, repeated keys and escaped NUL. YAML goes through a yaml-cpp
 * event handler that builds the tree itself and refuses anchors, repeated or non-scalar keys and
 * deep nesting as they arrive. WriteDocument turns a tree back into text and keeps each scalar's
 * quoted flag.
 */
#include "ConfigDocument.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace kv {

// Quoted scalars are text that must stay text: JSON writes them as strings and YAML in double
// quotes. number and boolean leave quoted false, so they are written bare.
DocNode DocNode::string(const QString &s)
{
    DocNode n;
    n.kind = Kind::Scalar;
    n.text = s;
    n.quoted = true;
    return n;
}

DocNode DocNode::number(qint64 value)
{
    DocNode n;
    n.kind = Kind::Scalar;
    n.text = QString::number(value);
    return n;
}

DocNode DocNode::boolean(bool b)
{
    DocNode n;
    n.kind = Kind::Scalar;
    n.text = b ? QStringLiteral("true") : QStringLiteral("false");
    return n;
}

// Compares the whole subtree, including the quoted flag, so "80" as a string differs from 80 as a
// number.
bool DocNode::operator==(const DocNode &other) const
{
    return kind == other.kind && text == other.text && quoted == other.quoted && entries == other.entries
        && items == other.items;
}

// The suffix matches in any letter case, so "conf.YML" is YAML. For any other suffix, format is
// left untouched and false is returned.
bool FormatOfFileName(const QString &fileName, DocFormat *format)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("yaml") || suffix == QLatin1String("yml"))
        *format = DocFormat::Yaml;
    else if (suffix == QLatin1String("json"))
        *format = DocFormat::Json;
    else
        return false;
    return true;
}

bool FormatOfName(const QString &name, DocFormat *format)
{
    // The name is treated as a file suffix, so "Yaml" gives YAML. Only the part after the last dot
    // counts, so "a.json" is JSON too.
    return FormatOfFileName(QStringLiteral("x.") + name, format);
}

namespace {

// ---------------------------------------------------------------- YAML

// Builds the tree from the parser's events, so that an alias is refused where it
// stands instead of being expanded into a node graph first.
class YamlTreeBuilder : public YAML::EventHandler {
public:
    // The finished tree. add sets it when a node arrives with no map or list open, which is the
    // document's top node.
    DocNode root;

    void OnDocumentStart(const YAML::Mark &mark) override { m_mark = mark; }
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark &mark, YAML::anchor_t anchor) override
    {
        m_mark = mark;
        refuseAnchor(anchor);
        add(DocNode());
    }
    // An alias or anchor stops the parse by an exception that carries the position where it is
    // written.
    void OnAlias(const YAML::Mark &mark, YAML::anchor_t) override { refuse(mark, AnchorsRefused); }
    void OnAnchor(const YAML::Mark &mark, const std::string &) override { refuse(mark, AnchorsRefused); }
    void OnScalar(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t anchor, const std::string &value) override
    {
        m_mark = mark;
        refuseAnchor(anchor);
        // A NUL can still arrive through an escape in a quoted scalar, even though the raw text
        // was checked for it.
        if (value.find('\0') != std::string::npos)
            refuse(mark, QStringLiteral("a value holds the character NUL"));
        DocNode n;
        n.kind = DocNode::Kind::Scalar;
        n.text = QString::fromStdString(value);
        // A plain 80 or true keeps quoted false and is written back bare, while '80' or "80" stays
        // a string.
        n.quoted = tag != "?"; // plain scalars carry the tag "?"
        add(n);
    }
    void OnSequenceStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open(mark, anchor, DocNode::list());
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark &mark, const std::string &, YAML::anchor_t anchor, YAML::EmitterStyle::value) override
    {
        open(mark, anchor, DocNode::map());
    }
    void OnMapEnd() override { close(); }

private:
    static inline const QString AnchorsRefused =
        QStringLiteral("anchors and aliases (& and *) are not accepted in a configuration document");

    // One map or list under construction. For a map, hasKey tells whether the next node is the
    // value for key, and keys holds every key seen so far, to refuse repeats.
    struct Open {
        DocNode node;
        QString key;
        bool hasKey = false;
        QSet<QString> keys;
    };

    // Thrown as a yaml-cpp parser exception, so ParseDocument reports it in the same
    // line-and-column form as the parser's own errors.
    [[noreturn]] static void refuse(const YAML::Mark &mark, const QString &why)
    {
        throw YAML::ParserException(mark, why.toStdString());
    }
    void refuseAnchor(YAML::anchor_t anchor) const
    {
        if (anchor != YAML::NullAnchor)
            refuse(m_mark, AnchorsRefused);
    }
    // Each map or list start pushes a frame. A collection that opens while kMaxDocumentDepth
    // frames are already open is refused.
    void open(const YAML::Mark &mark, YAML::anchor_t anchor, const DocNode &node)
    {
        m_mark = mark;
        refuseAnchor(anchor);
        if (m_open.size() >= kMaxDocumentDepth)
            refuse(mark, QStringLiteral("maps and lists are nested deeper than %1").arg(kMaxDocumentDepth));
        m_open.push_back(Open{node, {}, false, {}});
    }
    // The finished collection is moved out of its frame before the pop. It is then added to its
    // parent as one node, or becomes root.
    void close()
    {
        DocNode node = std::move(m_open.back().node);
        m_open.pop_back();
        add(node);
    }
    // Map entries arrive as alternating key and value nodes: the first of each pair becomes the
    // key, and the second is appended under it. Only scalar or null keys are allowed, and they are
    // compared by text.
    void add(const DocNode &node)
    {
        if (m_open.empty()) {
            root = node;
            return;
        }
        Open &top = m_open.back();
        if (top.node.isList()) {
            top.node.items << node;
        } else if (!top.hasKey) {
            if (!node.isNull() && !node.isScalar())
                refuse(m_mark, QStringLiteral("a key is a map or a list"));
            if (top.keys.contains(node.text))
                refuse(m_mark, QStringLiteral("the key \"%1\" is given twice").arg(node.text));
            top.keys.insert(node.text);
            top.key = node.text;
            top.hasKey = true;
        } else {
            top.node.entries.append({top.key, node});
            top.hasKey = false;
        }
    }

    // The position of the latest event, used when a refusal comes from add or refuseAnchor, which
    // get no mark of their own.
    YAML::Mark m_mark;
    std::vector<Open> m_open;
};

void ToYaml(YAML::Emitter &out, const DocNode &node)
{
    switch (node.kind) {
    case DocNode::Kind::Null: out << YAML::Null; break;
    case DocNode::Kind::Scalar:
        if (node.quoted)
            out << YAML::DoubleQuoted << node.text.toStdString();
        else
            out << node.text.toStdString();
        break;
    case DocNode::Kind::Map:
        // An empty map or list is written in flow style, which gives {} or [] rather than a block
        // with nothing in it.
        if (node.entries.isEmpty())
            out << YAML::Flow;
        out << YAML::BeginMap;
        for (const auto &[key, value] : node.entries)
            ToYaml(out << YAML::Key << key.toStdString() << YAML::Value, value);
        out << YAML::EndMap;
        break;
    case DocNode::Kind::List:
        if (node.items.isEmpty())
            out << YAML::Flow;
        out << YAML::BeginSeq;
        for (const DocNode &item : node.items)
            ToYaml(out, item);
        out << YAML::EndSeq;
        break;
    }
}

// ---------------------------------------------------------------- JSON

DocNode FromJson(const QJsonValue &value)
{
    DocNode n;
    switch (value.type()) {
    case QJsonValue::Bool: return DocNode::boolean(value.toBool());
    case QJsonValue::Double: {
        const double d = value.toDouble();
        n.kind = DocNode::Kind::Scalar;
        // Whole numbers below 9e15 in size print as integers, so 80.0 becomes "80". Other numbers
        // keep 17 significant digits, enough for the double to read back the same.
        n.text = d == std::floor(d) && std::fabs(d) < 9e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
        return n;
    }
    case QJsonValue::String: return DocNode::string(value.toString());
    case QJsonValue::Array:
        n.kind = DocNode::Kind::List;
        for (const QJsonValue &item : value.toArray())
            n.items << FromJson(item);
        return n;
    case QJsonValue::Object: {
        n.kind = DocNode::Kind::Map;
        const QJsonObject object = value.toObject();
        // QJsonObject iterates its keys in sorted order, so a map read from JSON lists its entries
        // by key rather than in the text's order.
        for (auto it = object.begin(); it != object.end(); ++it)
            n.entries.append({it.key(), FromJson(it.value())});
        return n;
    }
    // Null and undefined values give the default node.
    default: return n;
    }
}

QString Position(const QByteArray &text, qsizetype offset)
{
    const QByteArray before = text.left(offset);
    return QStringLiteral("line %1, column %2: ").arg(before.count('\n') + 1).arg(offset - before.lastIndexOf('\n'));
}

// What QJsonDocument lets pass: how deep maps and lists are nested, a key given
// twice in one object (it keeps only one), the escape \u0000 (it ends the string
// there). The text has been parsed already, so it is well formed.
bool CheckJsonStructure(const QByteArray &text, QString *error)
{
    struct Open {
        bool object;
        bool expectKey;
        QSet<QString> keys;
    };
    // One frame per open object or array. Braces and commas inside strings never reach these
    // tests, because each string is skipped whole.
    std::vector<Open> open;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            if (int(open.size()) >= kMaxDocumentDepth) {
                *error =
                    Position(text, i) + QStringLiteral("objects and arrays are nested deeper than %1").arg(kMaxDocumentDepth);
                return false;
            }
            open.push_back(Open{c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            open.pop_back();
        } else if (c == ',' && !open.empty() && open.back().object) {
            // In an object a comma ends a value, so the next string is a key. A string value
            // arrives while expectKey is false and is only skipped.
            open.back().expectKey = true;
        } else if (c == '"') {
            qsizetype end = i + 1;
            // The text has parsed already, so every string is closed and this loop stops at its
            // closing quote. A backslash skips the character it escapes, so \" does not end the
            // string.
            for (; text[end] != '"'; ++end) {
                if (text[end] != '\\')
                    continue;
                if (text.mid(end, 6) == "\\u0000") {
                    *error = Position(text, i) + QStringLiteral("a string holds the character NUL");
                    return false;
                }
                ++end; // the escaped character
            }
            const QByteArray token = text.mid(i, end + 1 - i);
            if (!open.empty() && open.back().expectKey) {
                const QString key = QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
                if (open.back().keys.contains(key)) {
                    *error = Position(text, i) + QStringLiteral("the key \"%1\" is given twice").arg(key);
                    return false;
                }
                open.back().keys.insert(key);
                open.back().expectKey = false;
            }
            i = end;
        }
    }
    return true;
}

// What both formats refuse before they are parsed: too large, NUL, not UTF-8.
bool CheckDocumentText(const QByteArray &text, QString *error)
{
    if (text.size() > kMaxDocumentBytes) {
        *error = QStringLiteral("the document is larger than %1 MiB").arg(kMaxDocumentBytes / (1024 * 1024));
        return false;
    }
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0) {
        *error = Position(text, nul) + QStringLiteral("the character NUL is not accepted");
        return false;
    }
    // Line by line, so that the message can say where.
    qsizetype lineStart = 0;
    // The condition lineStart <= size also checks a last line without a newline. Text that ends in
    // a newline ends with an empty slice. Valid UTF-8 never holds a newline byte inside a
    // character, so splitting at newlines leaves valid text whole.
    for (int line = 1; lineStart <= text.size(); ++line) {
        qsizetype lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(QByteArrayView(text).sliced(lineStart, lineEnd - lineStart));
        if (utf8.hasError()) {
            *error = QStringLiteral("line %1: the text is not valid UTF-8").arg(line);
            return false;
        }
        lineStart = lineEnd + 1;
    }
    return true;
}

QByteArray JsonString(const QString &s)
{
    // The array's compact form is ["..."]: the string with JSON's escapes.
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // Dropping the first and last byte removes [ and ], which leaves the quoted and escaped
    // string.
    return array.mid(1, array.size() - 2);
}

void ToJson(QByteArray &out, const DocNode &node, int depth)
{
    // Children are indented two spaces per level and the closing bracket two spaces less. At depth
    // 0, items get two spaces and the bracket none.
    const QByteArray indent(2 * (depth + 1), ' '), closing(2 * depth, ' ');
    switch (node.kind) {
    case DocNode::Kind::Null: out += "null"; break;
    case DocNode::Kind::Scalar: out += node.quoted ? JsonString(node.text) : node.text.toUtf8(); break;
    case DocNode::Kind::Map:
        if (node.entries.isEmpty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        for (qsizetype i = 0; i < node.entries.size(); ++i) {
            out += indent + JsonString(node.entries[i].first) + ": ";
            ToJson(out, node.entries[i].second, depth + 1);
            out += i + 1 < node.entries.size() ? ",\n" : "\n";
        }
        out += closing + '}';
        break;
    case DocNode::Kind::List:
        if (node.items.isEmpty()) {
            out += "[]";
            break;
        }
        out += "[\n";
        for (qsizetype i = 0; i < node.items.size(); ++i) {
            out += indent;
            ToJson(out, node.items[i], depth + 1);
            out += i + 1 < node.items.size() ? ",\n" : "\n";
        }
        out += closing + ']';
        break;
    }
}

} // namespace

// NUL, size and UTF-8 are checked on the raw bytes first, so both formats refuse them with the
// same messages.
bool ParseDocument(const QByteArray &text, DocFormat format, DocNode *root, QString *error)
{
    if (!CheckDocumentText(text, error))
        return false;
    if (format == DocFormat::Json) {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
        if (parse.error != QJsonParseError::NoError) {
            *error = Position(text, parse.offset) + parse.errorString();
            return false;
        }
        // It runs only after a successful parse, because CheckJsonStructure relies on well-formed
        // text. The top of a QJsonDocument is an array or an object.
        if (!CheckJsonStructure(text, error))
            return false;
        *root = doc.isArray() ? FromJson(doc.array()) : FromJson(doc.object());
        return true;
    }
    // yaml-cpp marks are 0-based, so the message adds one to line and column.
    try {
        std::istringstream in(text.toStdString());
        YAML::Parser parser(in);
        YamlTreeBuilder builder;
        // Only the first document of a YAML stream is read. When the text holds none, root
        // receives the builder's default node.
        parser.HandleNextDocument(builder);
        *root = builder.root;
    } catch (const YAML::Exception &e) {
        *error =
            QStringLiteral("line %1, column %2: %3").arg(e.mark.line + 1).arg(e.mark.column + 1).arg(QString::fromStdString(e.msg));
        return false;
    }
    return true;
}

QByteArray WriteDocument(const DocNode &root, DocFormat format)
{
    if (format == DocFormat::Json) {
        QByteArray out;
        ToJson(out, root, 0);
        // Both formats end the text with a newline.
        return out + '\n';
    }
    YAML::Emitter out;
    out.SetIndent(2);
    ToYaml(out, root);
    return QByteArray(out.c_str()) + '\n';
}

} // namespace kv
