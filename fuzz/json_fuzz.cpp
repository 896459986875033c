// JSON text → tree → text → tree. A document that parses is written out, and that text must parse
// again to the very same text. Two changes on the first write are intended and are not faults:
// a number too large for a double (non-finite) is written as null, and a character GBK lacks is
// written as "?". Both are stable from the first text on, so the second round trip is exact.
// The part after the first 0xFF byte is used as a member path on the parsed tree. The first
// part read as UTF-8 must give the tree of its GBK conversion.
#include <string>

#include "fuzz/fuzz_support.h"
#include "support/formats/json_doc.h"
#include "support/text/text.h"

using lanling::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = lanling::fuzz::SplitInput(data, size, 2);
  lanling::JsonDoc from_utf8;
  lanling::JsonDoc converted;
  Require(from_utf8.ParseUtf8(parts[0]) == converted.Parse(lanling::Utf8ToGbk(parts[0])),
          "UTF-8 text parses as its GBK conversion does");
  Require(from_utf8.ToText() == converted.ToText(), "UTF-8 text reads as its GBK conversion");

  lanling::JsonDoc doc;
  if (!doc.Parse(parts[0])) {
    Require(doc.ToText() == "null", "a refused text leaves the root null");
    return 0;
  }
  const std::string first = doc.ToText();
  lanling::JsonDoc again;
  const bool parsed = again.Parse(first);
  // A root that was only a non-finite number comes back as null, which Parse reports as false.
  Require(parsed || first == "null", "written JSON parses again");
  Require(again.ToText() == first, "written JSON reads back to the same text");

  const std::string_view path = parts[1];
  const std::string json = doc.GetJson(path);
  if (!json.empty()) {
    Require(doc.GetDoc(path).ToText() == json, "a member's copy writes as the member");
  }
  (void)doc.TypeOf(path);
  (void)doc.Count(path);
  (void)doc.GetText(path);
  (void)doc.GetNumber(path);
  (void)doc.Keys(path);
  doc.SetText(path, "x");
  doc.Remove(path);
  (void)doc.ToText();
  return 0;
}
