#include "ConfigDocument.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <yaml-cpp/yaml.h>

#include <cmath>

namespace kv {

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

bool DocNode::operator==(const DocNode &other) const
{
    return kind == other.kind && text == other.text && quoted == other.quoted && entries == other.entries
        && items == other.items;
}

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
    return FormatOfFileName(QStringLiteral("x.") + name, format);
}

namespace {

// ---------------------------------------------------------------- YAML

DocNode FromYaml(const YAML::Node &node)
{
    DocNode n;
    switch (node.Type()) {
    case YAML::NodeType::Scalar:
        n.kind = DocNode::Kind::Scalar;
        n.text = QString::fromStdString(node.Scalar());
        n.quoted = node.Tag() != "?"; // plain scalars carry the tag "?"
        break;
    case YAML::NodeType::Sequence:
        n.kind = DocNode::Kind::List;
        for (const YAML::Node &item : node)
            n.items << FromYaml(item);
        break;
    case YAML::NodeType::Map:
        n.kind = DocNode::Kind::Map;
        for (auto it = node.begin(); it != node.end(); ++it)
            n.entries.append({QString::fromStdString(it->first.IsScalar() ? it->first.Scalar() : std::string()),
                              FromYaml(it->second)});
        break;
    default:
        break;
    }
    return n;
}

void ToYaml(YAML::Emitter &out, const DocNode &node)
{
    switch (node.kind) {
    case DocNode::Kind::Null:
        out << YAML::Null;
        break;
    case DocNode::Kind::Scalar:
        if (node.quoted)
            out << YAML::DoubleQuoted << node.text.toStdString();
        else
            out << node.text.toStdString();
        break;
    case DocNode::Kind::Map:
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
    case QJsonValue::Bool:
        return DocNode::boolean(value.toBool());
    case QJsonValue::Double: {
        const double d = value.toDouble();
        n.kind = DocNode::Kind::Scalar;
        n.text = d == std::floor(d) && std::fabs(d) < 9e15 ? QString::number(qint64(d)) : QString::number(d, 'g', 17);
        return n;
    }
    case QJsonValue::String:
        return DocNode::string(value.toString());
    case QJsonValue::Array:
        n.kind = DocNode::Kind::List;
        for (const QJsonValue &item : value.toArray())
            n.items << FromJson(item);
        return n;
    case QJsonValue::Object: {
        n.kind = DocNode::Kind::Map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            n.entries.append({it.key(), FromJson(it.value())});
        return n;
    }
    default:
        return n;
    }
}

QByteArray JsonString(const QString &s)
{
    // The array's compact form is ["..."]: the string with JSON's escapes.
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

void ToJson(QByteArray &out, const DocNode &node, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' '), closing(2 * depth, ' ');
    switch (node.kind) {
    case DocNode::Kind::Null:
        out += "null";
        break;
    case DocNode::Kind::Scalar:
        out += node.quoted ? JsonString(node.text) : node.text.toUtf8();
        break;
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

bool ParseDocument(const QByteArray &text, DocFormat format, DocNode *root, QString *error)
{
    if (format == DocFormat::Json) {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(text, &parse);
        if (parse.error != QJsonParseError::NoError) {
            const QByteArray before = text.left(parse.offset);
            *error = QStringLiteral("line %1, column %2: %3")
                         .arg(before.count('\n') + 1)
                         .arg(parse.offset - before.lastIndexOf('\n'))
                         .arg(parse.errorString());
            return false;
        }
        *root = doc.isArray() ? FromJson(doc.array()) : FromJson(doc.object());
        return true;
    }
    try {
        *root = FromYaml(YAML::Load(text.toStdString()));
    } catch (const YAML::Exception &e) {
        *error = QStringLiteral("line %1, column %2: %3")
                     .arg(e.mark.line + 1)
                     .arg(e.mark.column + 1)
                     .arg(QString::fromStdString(e.msg));
        return false;
    }
    return true;
}

QByteArray WriteDocument(const DocNode &root, DocFormat format)
{
    if (format == DocFormat::Json) {
        QByteArray out;
        ToJson(out, root, 0);
        return out + '\n';
    }
    YAML::Emitter out;
    out.SetIndent(2);
    ToYaml(out, root);
    return QByteArray(out.c_str()) + '\n';
}

} // namespace kv
