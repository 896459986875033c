/*
 * Specifies JsonDoc by its behaviour: Parse reads GBK text and ParseUtf8 UTF-8 into one tree,
 * dotted paths with [n] indices read from it, setters and array operations edit it in place, and
 * ToText writes it back as compact JSON. A failed parse leaves the root null, so ToText gives
 * "null", while a fresh document is an empty object. Copies of a JsonDoc share one tree until
 * Init, whereas GetDoc hands out a separate one. Several tests feed random or oversized input from
 * fixed seeds, checking that nesting depth and value count are capped and that written text parses
 * back to itself.
 */
#include "support/formats/json_doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/text/gbk.h"
#include "support/text/text.h"

namespace lanling {
namespace {

// Missing members, out-of-range indices and paths through absent parents read as empty text,
// number 0 and no keys; an array's keys are its indices as strings.
TEST(JsonDocTest, ReadsMembersByPath) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":{"b":[10,20]}})"));
  EXPECT_EQ(doc.GetText("a.b[1]"), "20");
  EXPECT_EQ(doc.Count("a.b"), 2);
  EXPECT_EQ(doc.Count("a"), 1);
  // With no path Count counts the root's members, here the single "a".
  EXPECT_EQ(doc.Count(), 1);
  EXPECT_EQ(doc.GetText("a.c"), "");
  EXPECT_EQ(doc.GetText("x.y.z"), "");
  EXPECT_EQ(doc.GetText("a.b[2]"), "");
  EXPECT_EQ(doc.GetJson("a"), R"({"b":[10,20]})");
  EXPECT_EQ(doc.GetJson("a.c"), "");
  // With true as second argument GetText returns an object or array as JSON text instead of empty.
  EXPECT_EQ(doc.GetText("a", true), R"({"b":[10,20]})");
  EXPECT_TRUE(doc.Has("a.b"));
  EXPECT_FALSE(doc.Has("a.c"));
  EXPECT_EQ(doc.GetNumber("a.b[0]"), 10);
  EXPECT_EQ(doc.GetNumber("a.b[9]"), 0);
  EXPECT_EQ(doc.GetItem(1, "a.b"), "20");
  EXPECT_EQ(doc.GetItem(2, "a.b"), "");
  EXPECT_EQ(doc.Keys("a"), std::vector<std::string>{"b"});
  EXPECT_EQ(doc.Keys("a.b"), (std::vector<std::string>{"0", "1"}));
  EXPECT_TRUE(doc.Keys("a.c").empty());
}

// The _gbk literal turns the reply into the GBK that Parse expects; entities such as &lt; stay as
// written, since only JSON escapes are decoded.
TEST(JsonDocTest, ProtocolShapedReply) {
  const std::string reply =
      R"({"BaseResponse":{"Ret":0,"ErrMsg":""},"AddMsgCount":1,"AddMsgList":[{"MsgId":"7","FromUserName":"@ab","MsgType":49,"Content":"微信支付收款0.01元&lt;br/&gt;"}],"SyncKey":{"Count":2,"List":[{"Key":1,"Val":680000001},{"Key":2,"Val":680000002}]}})"_gbk;
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(reply));
  EXPECT_EQ(doc.GetText("BaseResponse.Ret"), "0");
  EXPECT_EQ(doc.GetText("AddMsgList[0].MsgType"), "49");
  EXPECT_EQ(doc.GetText("AddMsgList[0].Content"), "微信支付收款0.01元&lt;br/&gt;"_gbk);
  EXPECT_EQ(doc.GetText("AddMsgList[0].FromUserName"), "@ab");
  ASSERT_EQ(doc.Count("SyncKey.List"), 2);
  EXPECT_EQ(doc.GetText("SyncKey.List[1].Val"), "680000002");
  EXPECT_EQ(doc.ToText(), reply);  // already compact: written back byte for byte
}

// A root array is addressed by paths that begin with an index.
TEST(JsonDocTest, RootArrayElementPaths) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"(["zero",{"k":"v"},2])"));
  EXPECT_EQ(doc.GetText("[0]"), "zero");
  EXPECT_EQ(doc.GetText("[1].k"), "v");
  EXPECT_EQ(doc.GetDoc("[1]").ToText(), R"({"k":"v"})");
  // Only the text and document readers take a leading "["; elsewhere it names nothing.
  EXPECT_FALSE(doc.Has("[0]"));
  EXPECT_EQ(doc.GetJson("[0]"), "");
  EXPECT_EQ(doc.Count(), 3);
  EXPECT_EQ(doc.GetItem(2), "2");
  EXPECT_EQ(doc.GetItem(1, "", true), R"({"k":"v"})");
  // A negative index names nothing.
  EXPECT_EQ(doc.GetItem(-1), "");
}

// Each case also checks what a refusal leaves: a null root written as "null", including for the
// valid text "null", which Parse reports as false.
TEST(JsonDocTest, ParseAcceptsJsonOnly) {
  struct Case {
    std::string text;
    bool ok;
    std::string written;  // ToText afterwards
  };
  // Duplicate names keep the first place with the last value, "-0" is written as 0, and leading
  // zeros, trailing commas, comments, single quotes, bare names, raw tabs in strings and trailing
  // text are all refused.
  const Case cases[] = {
      {"", false, "null"},
      {"null", false, "null"},
      {" {\n\t\"a\" : [ 1 , true , null ] }\r\n", true, R"({"a":[1,true,null]})"},
      {"false", true, "false"},
      {R"("only a string")", true, R"("only a string")"},
      {"-0", true, "0"},
      {R"({"a":1,"b":2,"a":3})", true, R"({"a":3,"b":2})"},
      {R"(["\ud800"])", true, R"(["?"])"},  // a lone surrogate has no GBK form
      {"{", false, "null"},
      {"[1,]", false, "null"},
      {R"({"a":1,})", false, "null"},
      {"{a:1}", false, "null"},
      {"['a']", false, "null"},
      {"01", false, "null"},
      {"1.", false, "null"},
      {".5", false, "null"},
      {"+1", false, "null"},
      {"-", false, "null"},
      {"1e", false, "null"},
      {"0x10", false, "null"},
      {"NaN", false, "null"},
      {"tru", false, "null"},
      {"[1] x", false, "null"},
      {"1 2", false, "null"},
      {"/*c*/1", false, "null"},
      {R"(["\x41"])", false, "null"},
      {R"(["\u12"])", false, "null"},
      {"[\"tab\there\"]", false, "null"},
      {"[\"open", false, "null"},
      {std::string("[1]\0[", 5), true, "[1]"},  // program text ends at its first zero byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonDoc doc;
    EXPECT_EQ(doc.Parse(c.text), c.ok);
    EXPECT_EQ(doc.ToText(), c.written);
  }
}

// 100,000 levels, closed or not, must be refused without crashing; 512 levels of arrays parse and
// write back unchanged, while 513 are refused.
TEST(JsonDocTest, HostileNestingIsRefused) {
  JsonDoc doc;
  EXPECT_FALSE(doc.Parse(std::string(100'000, '[') + std::string(100'000, ']')));
  EXPECT_EQ(doc.ToText(), "null");
  std::string deep_objects;
  for (int i = 0; i < 100'000; ++i) deep_objects += R"({"a":)";
  EXPECT_FALSE(doc.Parse(deep_objects));

  const std::string nested = std::string(512, '[') + std::string(512, ']');
  ASSERT_TRUE(doc.Parse(nested));
  EXPECT_EQ(doc.ToText(), nested);
  EXPECT_FALSE(doc.Parse("[" + nested + "]"));
}

// A tree takes some 20 times the text of "[0,0,...]": a reply well inside the transport's cap
// must not become gigabytes of tree.
TEST(JsonDocTest, HostileValueCountIsRefused) {
  // zeros(n) builds "[0,0,...]" of n elements, about 2n bytes: 4,000,000 elements, some 8 MB of
  // text, must be refused and leave null, while 100,000 parse in full.
  auto zeros = [](int count) {
    std::string text = "[0";
    for (int i = 1; i < count; ++i) text += ",0";
    return text + "]";
  };
  JsonDoc doc;
  EXPECT_FALSE(doc.Parse(zeros(4'000'000)));
  EXPECT_EQ(doc.ToText(), "null");
  ASSERT_TRUE(doc.Parse(zeros(100'000)));
  EXPECT_EQ(doc.Count(), 100'000);
}

// Whatever a damaged reply parses to, writing it out and reading that back is stable.
TEST(JsonDocTest, DamagedTextParsesToWhatItWritesBack) {
  const std::string seed =
      R"({"a":[1,2.5e3,"x\u4e2d\"y",{"b":null,"c":true}],"中文":"值\n","z":-0.001})"_gbk;
  const std::string alphabet = "{}[],:\"\\0123456789eE.-+tfnu \x81\xA1\xD6\xD0";
  // Seed 7 keeps the 3000 rounds repeatable; each applies one to four random replacements,
  // deletions or insertions.
  std::mt19937 random(7);
  int parsed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !text.empty(); --edits) {
      const std::size_t at = random() % text.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.erase(at, 1);
          break;
        default:
          text.insert(at, 1, c);
      }
    }
    JsonDoc doc;
    if (!doc.Parse(text)) {
      EXPECT_EQ(doc.ToText(), "null");
      continue;
    }
    ++parsed;
    const std::string written = doc.ToText();
    JsonDoc again;
    // Text that parsed must be written so that parsing it again succeeds and writes the same text,
    // whatever the damage.
    ASSERT_TRUE(again.Parse(written)) << text;
    EXPECT_EQ(again.ToText(), written) << text;
  }
  // At least one damaged text must parse, or the round-trip check would never run.
  EXPECT_GT(parsed, 0);
}

// Names k0 to k99 each appear 20 times: k0 last takes i = 1900 and k42 i = 1942, yet each keeps
// the place of its first appearance; with "end" that makes 101 members.
TEST(JsonDocTest, ManyDuplicateNamesKeepFirstPlaceAndLastValue) {
  std::string text = "{";
  for (int i = 0; i < 2000; ++i)
    text += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
  text += R"("end":true})";
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(text));
  EXPECT_EQ(doc.Count(), 101);
  EXPECT_EQ(doc.Keys().front(), "k0");
  EXPECT_EQ(doc.Keys()[99], "k99");
  EXPECT_EQ(doc.GetText("k0"), "1900");
  EXPECT_EQ(doc.GetText("k42"), "1942");
}

TEST(JsonDocTest, StringsAreWrittenWithScriptEscapes) {
  struct Case {
    std::string json_in;
    std::string json_out;
  };
  const Case cases[] = {
      {R"(["\"\\\/\b\t\n\f\r"])", R"(["\"\\/\b\t\n\f\r"])"},
      {R"(["\u0001\u001F\u007f\u0080\u009F\u00AD"])",
       R"(["\u0001\u001f\u007f\u0080\u009f\u00ad"])"},
      {R"(["\u0600\u0604\u070f\u17b4\u17b5\u200c\u200f"])",
       R"(["\u0600\u0604\u070f\u17b4\u17b5\u200c\u200f"])"},
      {R"(["\u2028\u202f\u2060\u206f\ufeff\ufff0\uffff"])",
       R"(["\u2028\u202f\u2060\u206f\ufeff\ufff0\uffff"])"},
      {R"(["\u0041\u00a0\u00b7\u2030\u4e2d"])", "[\"A?\xA1\xA4\xA1\xEB\xD6\xD0\"]"},
      {R"({"\u4e2d\t":"\ud83d\ude00"})", "{\"\xD6\xD0\\t\":\"?\"}"},
      {"[\"收款¥€\"]"_gbk, "[\"收款¥€\"]"_gbk},
      // GBK characters whose second byte is a backslash stay whole.
      {"[\"\x95\x5C\x81\x5C\"]", "[\"\x95\x5C\x81\x5C\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json_in);
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(c.json_in));
    EXPECT_EQ(doc.ToText(), c.json_out);
  }
  JsonDoc doc;
  // Reading the string gives the stored GBK bytes; the trailing 5C belongs to the two-byte
  // character and is no escape.
  ASSERT_TRUE(doc.Parse("[\"\x95\x5C\"]"));
  EXPECT_EQ(doc.GetText("[0]"), "\x95\x5C");
  // A zero character is kept in the JSON text but ends the string as program text.
  ASSERT_TRUE(doc.Parse(R"(["a\u0000b"])"));
  EXPECT_EQ(doc.ToText(), R"(["a\u0000b"])");
  EXPECT_EQ(doc.GetText("[0]"), "a");
}

// ToText writes the shortest text that reads back to the same double, GetText rounds to 15
// significant digits with an "E" exponent. Worked through: 123456789012345678901 has no exact
// double; the nearest writes as 123456789012345680000, but GetText gives 1.23456789012346E+20, and
// 999999999999999900000 rounds up to 1E+21. Overflow reads as ±Infinity in text and null in JSON;
// underflow becomes 0.
TEST(JsonDocTest, NumbersTakeTheirShortestScriptForm) {
  struct Case {
    std::string literal;
    std::string json;
    std::string text;  // GetText
  };
  const Case cases[] = {
      {"0", "0", "0"},
      {"100", "100", "100"},
      {"1E2", "100", "100"},
      {"-42", "-42", "-42"},
      {"2.5", "2.5", "2.5"},
      {"0.1", "0.1", "0.1"},
      {"123.456e1", "1234.56", "1234.56"},
      {"1234567890123", "1234567890123", "1234567890123"},
      {"123456789012345", "123456789012345", "123456789012345"},
      {"0.000001", "0.000001", "1E-06"},
      {"1e-7", "1e-7", "1E-07"},
      {"1.5e-7", "1.5e-7", "1.5E-07"},
      {"1e21", "1e+21", "1E+21"},
      {"999999999999999900000", "999999999999999900000", "1E+21"},
      {"123456789012345678901", "123456789012345680000", "1.23456789012346E+20"},
      {"-1.25e30", "-1.25e+30", "-1.25E+30"},
      {"1.7976931348623157e308", "1.7976931348623157e+308", "1.79769313486232E+308"},
      {"5e-324", "5e-324", "4.94065645841247E-324"},
      {"1e400", "null", "Infinity"},
      {"-1e400", "null", "-Infinity"},
      {"1e-400", "0", "0"},
      {"0.0000", "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse("[" + c.literal + "]"));
    EXPECT_EQ(doc.ToText(), "[" + c.json + "]");
    EXPECT_EQ(doc.GetText("[0]"), c.text);
  }
}

// SetNumber rounds to 13 significant digits before storing: 1234567890123456 keeps 1234567890123
// then zeros, 0.1 + 0.2 becomes exactly 0.3 and -1/3 keeps thirteen threes. NaN and infinity are
// not stored at all, leaving the empty object.
TEST(JsonDocTest, SetNumberKeepsThirteenDigits) {
  struct Case {
    double number;
    std::string json;
  };
  const Case cases[] = {
      {1234567890123456, R"({"n":1234567890123000})"},
      {42, R"({"n":42})"},
      {0.1 + 0.2, R"({"n":0.3})"},
      {-1.0 / 3, R"({"n":-0.3333333333333})"},
      {1e-20, R"({"n":1e-20})"},
      {std::numeric_limits<double>::quiet_NaN(), "{}"},
      {std::numeric_limits<double>::infinity(), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    JsonDoc doc;
    doc.SetNumber("n", c.number);
    EXPECT_EQ(doc.ToText(), c.json);
  }
}

TEST(JsonDocTest, SettersBuildRequestBodies) {
  JsonDoc base;
  // 2345678901 is past the signed 32-bit range yet is written in full, inside the thirteen digits
  // SetNumber keeps.
  base.SetNumber("Uin", 2345678901);
  base.SetText("Sid", R"(it's a \ "sid")");
  base.SetText("Skey", "@crypt_收款"_gbk);
  base.SetText("DeviceID", "e123");
  EXPECT_EQ(base.GetText("Sid"), R"(it's a \ "sid")");
  EXPECT_EQ(base.GetText("Skey"), "@crypt_收款"_gbk);

  JsonDoc body;
  // With true the text is parsed as JSON and inserted as a tree, so BaseRequest becomes a nested
  // object and an empty text becomes {} as Empty shows; SetLiteral parses its text the same way.
  body.SetText("BaseRequest", base.ToText(), true);
  body.SetLiteral("rr", "-12345");
  body.SetLiteral("Flags", R"({"a":[true,null]})");
  body.SetText("Empty", "", true);
  EXPECT_EQ(body.ToText(),
            R"({"BaseRequest":{"Uin":2345678901,"Sid":"it's a \\ \"sid\"","Skey":"@crypt_收款",)"
            R"("DeviceID":"e123"},"rr":-12345,"Flags":{"a":[true,null]},"Empty":{}})"_gbk);

  // Replacing a member keeps its place.
  body.SetText("rr", "x");
  EXPECT_EQ(body.Keys(), (std::vector<std::string>{"BaseRequest", "rr", "Flags", "Empty"}));
  // The replacement also takes the new value's type.
  EXPECT_EQ(body.TypeOf("rr"), JsonDoc::kTypeString);
}

// Each of these must leave the text unchanged: a path through a missing parent, a null or a
// string, invalid JSON, an empty path or segment, a name on an array, an index too large to hold,
// a push into a missing nested member or of invalid JSON, and removing what is absent.
TEST(JsonDocTest, SettersThatCannotApplyChangeNothing) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":{"b":1},"n":null,"s":"t","list":[1]})"));
  const std::string before = doc.ToText();
  doc.SetText("x.y", "v");
  doc.SetText("n.y", "v");
  doc.SetNumber("s.len", 1);
  doc.SetLiteral("a.c", "not json");
  doc.SetText("a.c", "{broken", true);
  doc.SetText("", "v");
  doc.SetText("a..b", "v");
  doc.SetText("list.name", "v");
  doc.SetText("list[99999999999]", "v");
  doc.Push("1", "x.y");
  doc.Push("[", "list", true);
  doc.Remove("x.y");
  doc.Remove("");
  EXPECT_EQ(doc.ToText(), before);

  // A new member under an existing object is added, and setting past an array's end pads the gap
  // with null, so [1] gains null and then "two".
  doc.SetText("a.c", "new");
  doc.SetText("list[2]", "two");
  EXPECT_EQ(doc.ToText(), R"({"a":{"b":1,"c":"new"},"n":null,"s":"t","list":[1,null,"two"]})");
}

TEST(JsonDocTest, ArrayOperations) {
  JsonDoc doc;
  // Reset's argument picks the new root, by these checks: 5 gives an empty array, 4 an empty
  // object and 0 null.
  doc.Reset(5);
  doc.SetItem(0, R"({"Key":1,"Val":2})", true);
  doc.SetItem(1, "x");
  EXPECT_EQ(doc.ToText(), R"([{"Key":1,"Val":2},"x"])");
  doc.Reset(3);
  EXPECT_EQ(doc.ToText(), R"([{"Key":1,"Val":2},"x"])");

  // Push appends at the end; with true the text is JSON, otherwise a string.
  doc.Push("3", "", true);
  doc.Push(R"(a"b)");
  EXPECT_EQ(doc.ToText(), R"([{"Key":1,"Val":2},"x",3,"a\"b"])");
  // RemoveItem past the end or at a negative index does nothing.
  doc.RemoveItem(1);
  doc.RemoveItem(7);
  doc.RemoveItem(-1);
  EXPECT_EQ(doc.ToText(), R"([{"Key":1,"Val":2},3,"a\"b"])");

  doc.Reset(4);
  doc.Push("1", "list", true);  // a missing member below the root becomes an array
  doc.SetText("scalar", "s");
  // Pushing onto a member that holds a scalar replaces it with a one-element array.
  doc.Push("2", "scalar", true);
  EXPECT_EQ(doc.ToText(), R"({"list":[1],"scalar":[2]})");
  // Removing an array element by path leaves null in its slot, while removing a member deletes it.
  doc.Remove("list[0]");
  doc.Remove("scalar");
  EXPECT_EQ(doc.ToText(), R"({"list":[null]})");

  doc.Reset(0);
  EXPECT_EQ(doc.ToText(), "null");
  doc.SetItem(0, "x");  // no array to index
  EXPECT_EQ(doc.ToText(), "null");
}

TEST(JsonDocTest, RootAndTypes) {
  JsonDoc doc;
  EXPECT_EQ(doc.ToText(), "{}");
  ASSERT_TRUE(doc.Parse(R"({"s":"1.5","n":0,"b":true,"o":{},"a":[],"z":null})"));
  struct Case {
    const char* path;
    int type;
    double number;
  };
  const Case cases[] = {
      {"s", JsonDoc::kTypeString, 1.5}, {"n", JsonDoc::kTypeNumber, 0},
      {"b", JsonDoc::kTypeOther, 1},    {"o", JsonDoc::kTypeObject, 0},
      {"a", JsonDoc::kTypeArray, 0},    {"z", JsonDoc::kTypeMissing, 0},
      {"q", JsonDoc::kTypeMissing, 0},
  };
  // Booleans report kTypeOther and null reports the same kTypeMissing as an absent member;
  // GetNumber reads numeric strings, so "1.5" gives 1.5, and true gives 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(doc.TypeOf(c.path), c.type);
    EXPECT_EQ(doc.GetNumber(c.path), c.number);
  }
  // Null reads as empty text but as "null" through GetJson.
  EXPECT_EQ(doc.GetText("z"), "");
  EXPECT_EQ(doc.GetJson("z"), "null");

  // SetRoot stores plain text as a string root; with true it parses JSON, and invalid JSON leaves
  // the root as it was.
  EXPECT_TRUE(doc.SetRoot("text"));
  EXPECT_EQ(doc.ToText(), R"("text")");
  EXPECT_FALSE(doc.SetRoot("0", true));
  EXPECT_FALSE(doc.SetRoot("not json", true));  // left as it was
  EXPECT_EQ(doc.ToText(), "0");
  EXPECT_TRUE(doc.SetRoot(R"({"a":1})", true));
  // Clear returns to the empty object.
  doc.Clear();
  EXPECT_EQ(doc.ToText(), "{}");
}

TEST(JsonDocTest, CopiesShareAndDocsAreIndependent) {
  JsonDoc first;
  // Copy construction shares the tree: a member set through second shows up in first.
  JsonDoc second = first;
  second.SetText("k", "v");
  EXPECT_EQ(first.GetText("k"), "v");

  ASSERT_TRUE(first.Parse(R"({"inner":{"x":[1,2]}})"));
  // GetDoc returns a separate copy of the subtree, so editing it leaves first unchanged; a missing
  // path gives a null document.
  JsonDoc inner = first.GetDoc("inner");
  inner.SetText("x", "changed");
  EXPECT_EQ(first.ToText(), R"({"inner":{"x":[1,2]}})");
  // second sees first's new contents, since Parse replaced the tree they share.
  EXPECT_EQ(second.GetText("inner.x[1]"), "2");
  EXPECT_EQ(first.GetDoc("missing").ToText(), "null");

  second.Init();  // a fresh document, no longer shared
  EXPECT_EQ(second.ToText(), "{}");
  EXPECT_EQ(first.Count(), 1);
}

// A UTF-8 reply read as it came gives the tree of the same reply converted to GBK first: the same
// text written back, the same GBK strings read, the same refusals.
void ExpectSameAsConvertedFirst(std::string_view utf8) {
  JsonDoc direct;
  JsonDoc converted;
  EXPECT_EQ(direct.ParseUtf8(utf8), converted.Parse(Utf8ToGbk(utf8)));
  EXPECT_EQ(direct.ToText(), converted.ToText());
  EXPECT_EQ(direct.GetText("s"), converted.GetText("s"));
  EXPECT_EQ(direct.Keys(), converted.Keys());
}

TEST(JsonDocTest, Utf8TextParsesAsItsGbkConversionWould) {
  // Valid text, escapes with a surrogate pair, characters without GBK forms, malformed UTF-8
  // inside and outside strings, an unterminated string, and zero bytes after the object or inside
  // a string.
  const std::string_view texts[] = {
      R"({"s":"微信支付收款12.50元，共计￥36.20"})",
      R"({"名字":"值","s":"\u4e2d\ud83d\ude00"})",
      "{\"s\":\"\xF0\x9F\x98\x80 \xED\x95\x9C \xC2\xB7\xE3\x83\xBB \xE2\x80\x94\xE2\x80\x95 "
      "\xE2\x82\xAC\"}",
      // Bytes that are no UTF-8: stray, truncated, overlong (of ASCII, of · and of 中), a
      // surrogate, past U+10FFFF.
      "{\"s\":\"a\x80z \xFF \xE4\xB8z \xE4\xB8\xAD\xB8 \xC0\xAF \xE0\x80\xAF \xED\xA0\x80\"}",
      "{\"s\":\"\xF4\x90\x80\x80 \xF5\x80 \xC2 \xE0\x82\xB7 \xF0\x84\xB8\xAD\"}",
      "{\"s\":\"\xE4\xB8\"}",
      "{\"s\":\"x\",\"t\":\xE4\xB8\xAD}",
      "{\"s\":\"\xE4\xB8",
      std::string_view("{\"s\":\"a\"}\0tail", 14),
      std::string_view("{\"s\":\"a\0b\"}", 11),
  };
  for (const std::string_view text : texts) {
    SCOPED_TRACE(std::string(text));
    ExpectSameAsConvertedFirst(text);
  }
  JsonDoc doc;
  ASSERT_TRUE(doc.ParseUtf8(texts[0]));
  EXPECT_EQ(doc.GetText("s"), "微信支付收款12.50元，共计￥36.20"_gbk);
}

// Every character GBK has comes back as it would through GBK, every other one as "?". A block of
// characters per text keeps the reference conversion short.
TEST(JsonDocTest, EveryCharacterParsesFromUtf8AsFromItsGbkConversion) {
  std::string text;
  // Walks code points from U+0080, one by one in the basic plane and in steps of 0x1001 above it,
  // skipping surrogates, which UTF-8 cannot encode.
  for (char32_t cp = 0x80; cp < 0x110000; cp += cp < 0x10000 ? 1 : 0x1001) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // UTF-8 uses two bytes below U+0800, three below U+10000 and four above, each continuation
    // byte carrying six bits.
    if (cp < 0x800) {
      text += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      text += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      text += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    // Flushes every 512 code points in the basic plane and after each sampled supplementary one,
    // keeping each reference conversion small.
    if (cp % 512 == 0 || cp >= 0x10000) {
      ExpectSameAsConvertedFirst(R"({"s":")" + text + R"("})");
      text.clear();
    }
  }
  // The last, partial block.
  ExpectSameAsConvertedFirst(R"({"s":")" + text + R"("})");
}

}  // namespace
}  // namespace lanling
