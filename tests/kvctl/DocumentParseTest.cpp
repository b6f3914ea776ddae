// The configuration document's reader: what both formats refuse, and that a
// refusal comes before anything is expanded.
#include "ConfigDocument.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Lists nested depth deep around a value, in the flow style both formats share.
QByteArray Nested(int depth)
{
    // Worked example: Nested(2) gives "[[1]]". Only the brackets count as depth, so wrapping the
    // result in a top-level map adds one more level. That is why the refused cases pass
    // kMaxDocumentDepth lists and the accepted case passes one fewer.
    return QByteArray(depth, '[') + "1" + QByteArray(depth, ']');
}

// The "billion laughs" document, scaled down: each level lists the one before
// levels times, so that expanding it makes levels^levels values.
QByteArray AliasBomb(int levels)
{
    // l0 is the only scalar. Every later level is a flow list of aliases to the level below, so
    // nothing but l0 holds text.
    QByteArray text = "l0: &l0 \"lol\"\n";
    for (int i = 1; i <= levels; ++i) {
        // For levels = 2 the loop appends "l1: &l1 [*l0, *l0]" and then "l2: &l2 [*l1, *l1]". With
        // AliasBomb(6), full expansion would reach 6^6 = 46656 copies of "lol".
        text += "l" + QByteArray::number(i) + ": &l" + QByteArray::number(i) + " [";
        for (int j = 0; j < levels; ++j)
            text += (j ? ", *l" : "*l") + QByteArray::number(i - 1);
        text += "]\n";
    }
    return text;
}

// One document the reader must refuse: a case name for the test list, the format it is read as,
// its raw bytes, and a fragment the error text must contain.
struct Malformed {
    const char *name;
    DocFormat format;
    QByteArray text;
    // Matched with contains(), so a short piece such as "NUL" is enough. The longer ones also pin
    // the line and column.
    const char *message;
};

// Named by the case, in the test list and in messages.
void PrintTo(const Malformed &c, std::ostream *os)
{
    *os << c.name;
}

class MalformedDocument : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedDocument, IsRefusedWithAClearMessage)
{
    const Malformed &c = GetParam();
    DocNode root;
    QString error;
    QElapsedTimer took;
    took.start();
    // The result is not asserted, so the time and message checks still run and report even if the
    // document is wrongly accepted.
    EXPECT_FALSE(ParseDocument(c.text, c.format, &root, &error));
    // The 5 s bound is loose on purpose. It only catches a reader that expands aliases or builds a
    // huge tree before refusing.
    EXPECT_LT(took.elapsed(), 5000) << "refused at once, nothing expanded";
    // The actual error is printed on failure, so a wrong message can be seen without a debugger.
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << qPrintable(error);
}

// The lambda names each instance after its case, so names must be unique and valid as test names.
// The byte counts 14 and 17 keep the embedded NUL, which the C-string constructor would cut off.
// The escaped-key case expects "Port", so duplicate keys are compared after escapes are resolved.
// Each too-large text is kMaxDocumentBytes of 'a' plus its quotes and key, so it exceeds the limit
// by only a few bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDocument,
    ::testing::Values(
        Malformed{"YamlAliasBomb", DocFormat::Yaml, AliasBomb(6), "anchors and aliases"},
        Malformed{"YamlAnchor", DocFormat::Yaml, "Version: &v 1\n", "anchors and aliases"},
        Malformed{"YamlAnchoredMap", DocFormat::Yaml, "Settings: &s\n  SECONDWAIT: 30\n", "anchors and aliases"},
        Malformed{"YamlDuplicateKey", DocFormat::Yaml, "Version: 1\nGroups: []\nVersion: 1\n",
                  "line 3, column 1: the key \"Version\" is given twice"},
        Malformed{"JsonDuplicateKey", DocFormat::Json, "{\"Version\": 1,\n \"Version\": 1}",
                  "line 2, column 2: the key \"Version\" is given twice"},
        Malformed{"JsonDuplicateKeyEscaped", DocFormat::Json, "{\"Groups\": [{\"Port\": 1, \"P\\u006frt\": 2}]}",
                  "the key \"Port\" is given twice"},
        Malformed{"YamlBadUtf8", DocFormat::Yaml,
                  "Version: 1\nServer: \"a\xff"
                  "b\"\n",
                  "line 2: the text is not valid UTF-8"},
        Malformed{"JsonBadUtf8", DocFormat::Json,
                  "{\"Version\": 1,\n\"Server\": \"a\xff"
                  "b\"}",
                  "line 2: the text is not valid UTF-8"},
        Malformed{"YamlNulByte", DocFormat::Yaml, QByteArray("Server: \"a\0b\"\n", 14), "line 1, column 11: the character NUL"},
        Malformed{"JsonNulByte", DocFormat::Json, QByteArray("{\"Server\": \"a\0b\"}", 17), "the character NUL"},
        Malformed{"YamlNulEscape", DocFormat::Yaml, "Server: \"a\\0b\"\n", "NUL"},
        Malformed{"YamlNulHexEscape", DocFormat::Yaml, "Server: \"a\\x00b\"\n", "NUL"},
        Malformed{"JsonNulEscape", DocFormat::Json, "{\"Server\": \"a\\u0000b\"}", "NUL"},
        Malformed{"YamlTooDeep", DocFormat::Yaml, "x: " + Nested(kMaxDocumentDepth) + "\n", "nested deeper than 64"},
        Malformed{"JsonTooDeep", DocFormat::Json, "{\"x\": " + Nested(kMaxDocumentDepth) + "}", "nested deeper than 64"},
        Malformed{"YamlTooLarge", DocFormat::Yaml, "x: \"" + QByteArray(kMaxDocumentBytes, 'a') + "\"\n", "larger than 16 MiB"},
        Malformed{"JsonTooLarge", DocFormat::Json, "{\"x\": \"" + QByteArray(kMaxDocumentBytes, 'a') + "\"}",
                  "larger than 16 MiB"}),
    [](const ::testing::TestParamInfo<Malformed> &info) { return std::string(info.param.name); });

// What lies just inside the limits reads the same in both formats.
TEST(DocumentLimits, WhatFitsReadsTheSameInBothFormats)
{
    // Together with the enclosing map this is one level fewer than the refused cases, the deepest
    // document that should still read.
    const QByteArray deepest = Nested(kMaxDocumentDepth - 1); // within the top map
    const QByteArray yaml = "x: " + deepest + "\ny: \"a\\\\u0000\"\nz: {Port: 1}\nw: {Port: 2}\n";
    const QByteArray json = "{\"x\": " + deepest + ", \"y\": \"a\\\\u0000\", \"z\": {\"Port\": 1}, \"w\": {\"Port\": 2}}";
    DocNode fromYaml, fromJson;
    QString error;
    ASSERT_TRUE(ParseDocument(yaml, DocFormat::Yaml, &fromYaml, &error)) << qPrintable(error);
    ASSERT_TRUE(ParseDocument(json, DocFormat::Json, &fromJson, &error)) << qPrintable(error);
    ASSERT_TRUE(fromYaml.isMap());
    ASSERT_EQ(fromYaml.entries.size(), 4);
    EXPECT_EQ(fromYaml.entries[1].second.text, "a\\u0000") << "an escaped backslash is no NUL";
    // entries[0] is the value of x, the outermost list.
    const DocNode *innermost = &fromYaml.entries[0].second;
    // The loop steps down items[0] kMaxDocumentDepth - 2 times. With Nested(n - 1) that moves from
    // list 1 to list n - 1, the innermost one, which holds only the scalar.
    for (int i = 1; i < kMaxDocumentDepth - 1; ++i)
        innermost = &innermost->items[0];
    ASSERT_EQ(innermost->items.size(), 1);
    EXPECT_EQ(innermost->items[0].text, "1");
    // QJsonObject orders keys by name; compare them by key.
    for (const auto &[key, value] : fromYaml.entries) {
        const auto found = std::find_if(fromJson.entries.begin(), fromJson.entries.end(),
                                        [&key](const auto &entry) { return entry.first == key; });
        ASSERT_NE(found, fromJson.entries.end()) << qPrintable(key);
        // The whole subtrees are compared with DocNode's ==, so nesting, scalars and the escaped
        // text must match too.
        EXPECT_TRUE(found->second == value) << qPrintable(key);
    }
}

} // namespace
