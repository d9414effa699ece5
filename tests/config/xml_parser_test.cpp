/*
 * Feeds literal XML strings to XmlDocument::Parse and pins down which texts load, what tree comes
 * out, and how Find, GetValue and SetValue walk or change it. Data goes one way: Parse builds the
 * tree, Root() hands it out, and the checks read names, texts, attributes and children from there.
 * Tests that parse several texts into one document ask for Root() again after each parse, because
 * a parse replaces the earlier tree. A few checks run the UTF-16 to UTF-8 conversion directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/xml_document.h"
#include "config/xml_text.h"

namespace {

// Call this only after a successful parse: Root() is null otherwise and is dereferenced here
// without a check.
std::u16string ValueOf(XmlDocument& document, const char16_t* path) {
    return document.Root()->GetValue(path).Str();
}

}  // namespace

TEST(XmlParse, AcceptsAndRejects) {
    struct Case {
        const char* text;
        bool loads;
    };
    const Case cases[] = {
        {"<config></config>", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><config></config>", true},
        {"<?xml version=\"1.0\"?><config></config>", true},
        // A declaration anywhere but at the very start is an element that never ends.
        {" <?xml version=\"1.0\"?><config></config>", false},
        {"\n<?xml version=\"1.0\"?><config></config>", false},
        {"<?xml version=\"1.0\"<config></config>", false},
        {"garbage<config></config>", true},
        {"<config></config>trailing", true},
        {"<config>", false},
        {"<config></conf>", false},
        {"<config></config >", false},
        {"<config><port>3</port", false},
        {"<conf", false},
        {"<config><!-- note --></config>", false},
        {"<config><![CDATA[x]]></config>", false},
        {"<!DOCTYPE config><config></config>", false},
        {"no element at all", false},
        {"", false},
        {"<?xml?>", false},
    };
    // Each case gets a new document, so a non-null Root() can only come from that case's text. The
    // result of Parse and the presence of a root must agree.
    for (const Case& c : cases) {
        XmlDocument document;
        EXPECT_EQ(document.Parse(c.text), c.loads) << c.text;
        EXPECT_EQ(document.Root() != nullptr, c.loads) << c.text;
    }
    XmlDocument document;
    EXPECT_FALSE(document.Parse(nullptr));
}

TEST(XmlParse, FailedParseLeavesTheDocumentEmpty) {
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<config><port>3</port></config>"));
    // The text is refused for its missing end tag, and the tree of the first, successful parse
    // must be gone too. Otherwise a caller could go on reading port 3 from a file that did not
    // load.
    EXPECT_FALSE(document.Parse("<config>"));
    EXPECT_EQ(document.Root(), nullptr);
}

// An element written as "<a/>" has no text at all, while "<d></d>" has a text that is empty. Only
// Find with Text() shows the difference: GetValue gives an empty string for both, and for a
// missing element as well.
TEST(XmlParse, EmptyElementsAndTexts) {
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<r><a/><b c='1'/><d></d><e /></r>"));
    XmlElement* root = document.Root();
    EXPECT_FALSE(root->Find(u"a")->Text().has_value());
    EXPECT_FALSE(root->Find(u"b")->Text().has_value());
    EXPECT_EQ(root->Find(u"b")->Attributes().at(XCStringW(u"c")).Str(), u"1");
    ASSERT_TRUE(root->Find(u"d")->Text().has_value());
    EXPECT_TRUE(root->Find(u"d")->Text()->IsEmpty());
    EXPECT_NE(root->Find(u"e"), nullptr);
    for (const char16_t* name : {u"a", u"b", u"d", u"missing"}) {
        EXPECT_TRUE(root->GetValue(name).IsEmpty());
    }
}

// An element keeps one text, not one per gap between its children. "x" and "z" around the child
// become "xz", and the line break with two spaces before "<p>" joins the line break after it.
TEST(XmlParse, TextRunsAreJoinedWithTheirWhiteSpace) {
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<a>x<b>y</b>z</a>"));
    EXPECT_EQ(document.Root()->Text()->Str(), u"xz");
    EXPECT_EQ(ValueOf(document, u"b"), u"y");

    ASSERT_TRUE(document.Parse("<c>\n  <p>1</p>\n</c>"));
    EXPECT_EQ(document.Root()->Text()->Str(), u"\n  \n");
    EXPECT_EQ(ValueOf(document, u"p"), u"1");
}

TEST(XmlParse, EntitiesAreDecodedOnceAndNumericOnesStay) {
    XmlDocument document;
    // Decoding is a single pass: "&amp;amp;" becomes "&amp;" and stops there, where a second pass
    // would turn it into "&". References the parser does not decode, here "&#65;" and "&bogus;",
    // stay in the text letter by letter.
    ASSERT_TRUE(document.Parse("<a>&lt;&amp;amp;&#65;&gt;&apos;&quot;&bogus;</a>"));
    EXPECT_EQ(document.Root()->Text()->Str(), u"<&amp;&#65;>'\"&bogus;");
}

TEST(XmlParse, Utf8TextsAndBrokenSequences) {
    XmlDocument document;
    // The four bytes in "b" are U+1F600, which needs the surrogate pair D83D DE00 in UTF-16. In
    // "c", C3 announces a second byte but 41 is not a continuation byte: the text comes out empty,
    // yet the document still loads and "d" is read as usual.
    ASSERT_TRUE(document.Parse("<a><b>\xF0\x9F\x98\x80</b><c>\xC3\x41</c><d>Caf\xC3\xA9</d></a>"));
    EXPECT_EQ(ValueOf(document, u"b"), u"\xD83D\xDE00");
    EXPECT_EQ(ValueOf(document, u"c"), u"");
    EXPECT_EQ(ValueOf(document, u"d"), u"Caf\u00E9");
    XCStringA back;
    Utf16ToUtf8(back, u"\xD83D\xDE00");
    EXPECT_EQ(back.Str(), "\xF0\x9F\x98\x80");
    // A surrogate without its partner is dropped.
    const char16_t lone[] = {u'a', 0xD83D, u'b', 0xDE00, u'c', 0x00E9, 0x20AC, 0};
    // The target still holds the four bytes of the conversion before, so this also shows that the
    // result replaces the old content instead of being appended to it.
    Utf16ToUtf8(back, lone);
    EXPECT_EQ(back.Str(), "abc\xC3\xA9\xE2\x82\xAC");
}

TEST(XmlParse, Attributes) {
    struct Case {
        const char* tag;
        std::map<std::u16string, std::u16string> expected;
    };
    // Tags with attributes that cannot be read still load; only the attributes are lost. A space
    // before "=" becomes part of the name, giving "x ", and a space after it loses the attribute.
    // Of two attributes with the same name the later value stays, so y ends as 3. Entities are not
    // decoded here, unlike in element texts.
    const Case cases[] = {
        {"<a x='1' y='2'/>", {{u"x", u"1"}, {u"y", u"2"}}},
        // Double quotes are searched first: a single-quoted value followed by a double quote
        // stops reading.
        {"<a x='1' y=\"2\"/>", {}},
        {"<a x=\"1\" y='2' z=\"3\"/>", {{u"x", u"1"}}},
        {"<a x =\"1\"/>", {{u"x ", u"1"}}},
        {"<a x= \"1\"/>", {}},
        {"<a y='2' x='1' y='3'/>", {{u"x", u"1"}, {u"y", u"3"}}},
        {"<a x=\"&amp;\"/>", {{u"x", u"&amp;"}}},
        {"<a\tx='1'/>", {}},
    };
    for (const Case& c : cases) {
        XmlDocument document;
        ASSERT_TRUE(document.Parse(c.tag)) << c.tag;
        // Copying into a map of plain strings lets the whole set be compared at once, so an
        // unexpected extra attribute fails the case just as a missing one does.
        std::map<std::u16string, std::u16string> actual;
        for (const auto& [name, value] : document.Root()->Attributes()) {
            actual[name.Str()] = value.Str();
        }
        EXPECT_EQ(actual, c.expected) << c.tag;
    }
    // Attributes are held in name order, whatever the file's order.
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<a y='2' x='1'/>"));
    EXPECT_EQ(document.Root()->Attributes().begin()->first.Str(), u"x");
}

TEST(XmlParse, NamesAreTakenAsTheyStand) {
    XmlDocument document;
    // A tab does not split the name from the attributes, so the end tag must repeat it all.
    ASSERT_TRUE(document.Parse("<a\tb>x</a\tb>"));
    EXPECT_EQ(document.Root()->Name().Str(), u"a\tb");
    // Elements of the same name share one pool entry.
    ASSERT_TRUE(document.Parse("<r><n>1</n><n>2</n></r>"));
    // Addresses are compared, not texts: two separate copies of "n" would be equal as strings and
    // would hide a lost sharing.
    EXPECT_EQ(&document.Root()->Children()[0]->Name(), &document.Root()->Children()[1]->Name());
}

TEST(XmlParse, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // The root counts as one level: nested(2) is "<e><e></e></e>". The limit itself must therefore
    // load and one level more must fail.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += "<e>";
        }
        for (int i = 0; i < depth; ++i) {
            text += "</e>";
        }
        return text;
    };
    XmlDocument document;
    EXPECT_TRUE(document.Parse(nested(XmlDocument::kMaxDepth).c_str()));
    EXPECT_FALSE(document.Parse(nested(XmlDocument::kMaxDepth + 1).c_str()));
    EXPECT_FALSE(document.Parse(nested(100000).c_str()));
}

TEST(XmlFind, PathsAndQueries) {
    XmlDocument document;
    // The three items differ in their "id": 1, 2 and none. That lets a query choose the second or
    // third one, while a plain path stops at the first. The two ports do the same for repeated
    // names without a query.
    ASSERT_TRUE(document.Parse(
        "<r><item><id>1</id><name>one</name></item><item><id>2</id><name>two</name></item>"
        "<item><id/><name>none</name></item><port>3</port><port>4</port></r>"));
    XmlElement* root = document.Root();
    EXPECT_EQ(root->Find(u""), root);
    EXPECT_EQ(root->Find(u"/"), root);
    EXPECT_EQ(root->GetValue(u"port").Str(), u"3");
    EXPECT_EQ(root->GetValue(u"port/").Str(), u"3");
    EXPECT_EQ(root->GetValue(u"//port").Str(), u"3");
    EXPECT_EQ(root->GetValue(u"item/name").Str(), u"one");
    // A query between question marks filters on a child: "id=2" picks the item whose id has that
    // text, an empty value after "=" matches the empty "<id/>", and "name" alone only asks that
    // such a child exists, which the first item already meets.
    EXPECT_EQ(root->GetValue(u"item?id=2?/name").Str(), u"two");
    EXPECT_EQ(root->GetValue(u"item?id=?/name").Str(), u"none");
    EXPECT_EQ(root->GetValue(u"item?name?/id").Str(), u"1");
    EXPECT_EQ(root->Find(u"item?id=9?/name"), nullptr);
    EXPECT_EQ(root->Find(u"item?id=2"), nullptr);    // unclosed query
    EXPECT_EQ(root->Find(u"item?id=2?x"), nullptr);  // "?" not at the end of its segment
    EXPECT_EQ(root->Find(u"port/deeper"), nullptr);
    // No backtracking: the first "item" has no child "missing", later ones are not tried.
    EXPECT_EQ(root->Find(u"item/missing"), nullptr);
}

TEST(XmlFind, SetValueChangesTheFirstOrAddsTheWholePath) {
    XmlDocument document;
    ASSERT_TRUE(document.Parse("<r><port>3</port><port>4</port></r>"));
    XmlElement* root = document.Root();
    // The path finds two ports, and only the first may change, the same one that GetValue would
    // read.
    root->SetValue(u"port", XCStringW(u"5"));
    EXPECT_EQ(root->Children()[0]->Text()->Str(), u"5");
    EXPECT_EQ(root->Children()[1]->Text()->Str(), u"4");
    // Nothing matches "a/b", so a single child with the slash in its name is appended after the
    // two ports. It is not split into "a" holding "b", which is why reading the same path back
    // gives nothing.
    root->SetValue(u"a/b", XCStringW(u"x"));
    ASSERT_EQ(root->Children().size(), 3u);
    EXPECT_EQ(root->Children()[2]->Name().Str(), u"a/b");
    EXPECT_EQ(root->GetValue(u"a/b").Str(), u"");  // the path looks for a child "a"
}
