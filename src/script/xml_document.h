// TfsXMLDocument: the interpreter's own small XML tree, used for language
// grammars and for the intermediate tree that the syntax reader writes.
// Attributes are kept as undivided raw text after the element name and are
// found and unescaped only when asked for.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lapora {

// Escapes LF, CR, double quote, "<", ">" and "&" as character references.
std::string fsStrToXML(std::string_view s);
// Decodes "&#NN;" character references and "&quot;".
std::string fsXMLToStr(std::string_view s);

class TfsXMLItem {
 public:
  TfsXMLItem() = default;
  explicit TfsXMLItem(std::string name) : name_(std::move(name)) {}
  ~TfsXMLItem();
  TfsXMLItem(const TfsXMLItem&) = delete;
  TfsXMLItem& operator=(const TfsXMLItem&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  const std::string& Text() const { return text_; }  // raw attribute text
  void SetText(std::string t) { text_ = std::move(t); }
  void* Data() const { return data_; }
  void SetData(void* d) { data_ = d; }
  TfsXMLItem* Parent() const { return parent_; }

  int Count() const { return static_cast<int>(children_.size()); }
  TfsXMLItem* operator[](int i) const { return children_[static_cast<std::size_t>(i)].get(); }
  TfsXMLItem* Item(int i) const { return children_[static_cast<std::size_t>(i)].get(); }
  TfsXMLItem* Add();  // a new empty child
  void AddItem(std::unique_ptr<TfsXMLItem> item);
  void InsertItem(int index, std::unique_ptr<TfsXMLItem> item);
  std::unique_ptr<TfsXMLItem> Detach(int index);
  void Clear();

  int FindIndex(std::string_view name) const;
  TfsXMLItem* FindItem(std::string_view name);    // adds a child of that name when missing
  TfsXMLItem* Find(std::string_view name) const;  // nullptr when missing

  std::string Prop(std::string_view name) const;
  void SetProp(std::string_view name, std::string_view value);
  void Assign(const TfsXMLItem& other);

 private:
  std::string name_;
  std::string text_;
  void* data_ = nullptr;
  TfsXMLItem* parent_ = nullptr;
  std::vector<std::unique_ptr<TfsXMLItem>> children_;
};

class TfsXMLDocument {
 public:
  TfsXMLDocument();
  TfsXMLItem* Root() const { return root_.get(); }
  bool AutoIndent = false;

  // Raises "Invalid file format" for text that is not a document.
  void LoadFromString(std::string_view text);
  std::string SaveToString() const;
  void Clear();

  // Deepest element nesting accepted by the reader; deeper text is refused
  // as malformed so that no later walk can exhaust the stack.
  static constexpr int kMaxDepth = 5000;

 private:
  std::unique_ptr<TfsXMLItem> root_;
};

// Writes an item and its subtree (without the XML declaration).
void WriteXMLItem(const TfsXMLItem& item, std::string& out, bool indent, int level = 0);

}  // namespace lapora
