// A JSON document read and written through script-style member paths ("User.NickName",
// "AddMsgList[3].Content", "[0]" for an element of a root array). Texts going in and out are GBK;
// the tree keeps Unicode, so characters GBK lacks survive until they are written out.
//
// Copies of a JsonDoc are handles on one shared tree: a change through one is seen by all.
// GetDoc gives an independent document. A document is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lanling {

namespace json_detail {
struct Value;
}

class JsonDoc final {
 public:
  // A fresh document whose root is an empty object.
  JsonDoc();
  // Copies share the tree. Moving copies too, so that no handle is ever left without a tree.
  JsonDoc(const JsonDoc&) = default;
  JsonDoc& operator=(const JsonDoc&) = default;

  // Detaches this handle from its copies and starts over with an empty object as the root.
  void Init();

  // The root becomes the value of `text`; true when it is JSON (RFC 8259) whose value is not
  // null. Otherwise the root is left null. Nesting deeper than 512 levels is refused, and so is a
  // text whose tree would take more than some 64 MB.
  bool Parse(std::string_view text);
  // Parse for UTF-8 text as it comes off the wire: the tree is the one Parse makes of the text
  // converted to GBK (a character GBK lacks reads as "?"), without converting the whole text.
  bool ParseUtf8(std::string_view utf8);

  // Compact JSON text of the root.
  [[nodiscard]] std::string ToText() const;

  void Clear();

  // The member becomes the string `value`, or with `as_json` the value parsed as JSON (empty text
  // counts as {}). A path through a missing member, or a value that is not JSON, changes nothing.
  void SetText(std::string_view path, std::string_view value, bool as_json = false);
  // The member becomes the JSON value written in `literal`.
  void SetLiteral(std::string_view path, std::string_view literal);
  // The member becomes `number` as written with 13 significant digits.
  void SetNumber(std::string_view path, double number);

  // The member as a number (numeric text converts; 0 when missing or not a number).
  [[nodiscard]] double GetNumber(std::string_view path) const;
  // Compact JSON text of the member; empty when missing.
  [[nodiscard]] std::string GetJson(std::string_view path) const;
  // A string member's characters, a number's decimal form; empty when missing or null. With
  // `as_json` the compact JSON text. A path may start with "[" to index a root array.
  [[nodiscard]] std::string GetText(std::string_view path, bool as_json = false) const;
  // A new, independent document holding a copy of the member (a null root when it is missing).
  [[nodiscard]] JsonDoc GetDoc(std::string_view path) const;

  void Remove(std::string_view path);

  // Elements of an array or keys of an object; 0 otherwise. An empty path is the root.
  [[nodiscard]] int Count(std::string_view path = {}) const;
  // Appends to the array member (made an empty array first when it is not one); `raw` takes
  // `value` as JSON text. An empty path is the root.
  void Push(std::string_view value, std::string_view path = {}, bool raw = false);
  [[nodiscard]] std::string GetItem(int index, std::string_view path = {},
                                    bool as_json = false) const;
  // Element `index` of the root array becomes the value; `raw` takes it as JSON text.
  void SetItem(int index, std::string_view value, bool raw = false);
  // Removes element `index` of the root array; later elements move down.
  void RemoveItem(int index);

  // Kind 0: the root becomes null; 4: an empty object; 5: an empty array; others change nothing.
  void Reset(int kind);
  // The root becomes the value (JSON text when `raw`); returns the new root's truth value.
  bool SetRoot(std::string_view value, bool raw = false);

  // True when the member exists and is not null.
  [[nodiscard]] bool Has(std::string_view path) const;
  // Key names of an object member in order, indices of an array. An empty path is the root.
  [[nodiscard]] std::vector<std::string> Keys(std::string_view path = {}) const;

  static constexpr int kTypeMissing = 0;
  static constexpr int kTypeNumber = 2;
  static constexpr int kTypeObject = 4;
  static constexpr int kTypeArray = 5;
  static constexpr int kTypeString = 6;
  static constexpr int kTypeOther = -1;
  // One of the kType constants; a boolean is kTypeOther.
  [[nodiscard]] int TypeOf(std::string_view path) const;

 private:
  std::shared_ptr<json_detail::Value> root_;
};

}  // namespace lanling
