// The XML tree that carries report templates, prepared pages and variable
// lists. It is deliberately small: an element keeps its attributes as one
// undivided text (parsed on demand by Prop), text content between tags is
// skipped on reading, and there are no namespaces or entities beyond the
// numeric references and &quot; &amp; &lt; &gt;.
//
// Partial loading: an element written with the marker ld="0" can be left as
// a stub (Name and Text in memory, children in a file at Offset) and read
// back on demand with LoadItem. UnloadItem moves a loaded element's subtree
// into a temporary backing file the same way.
//
// The reader is iterative (an explicit stack, bounded by MaxDepth) and never
// recurses on input, so hostile nesting cannot exhaust the call stack.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/variant.h"

namespace lapora {

LAPORA_DECLARE_ERROR(TfrxInvalidXMLException, Exception);

class TfrxXMLDocument;

class TfrxXMLItem {
 public:
  TfrxXMLItem() = default;
  ~TfrxXMLItem();
  TfrxXMLItem(const TfrxXMLItem&) = delete;
  TfrxXMLItem& operator=(const TfrxXMLItem&) = delete;
  // Items come and go by the thousand (one per template object or page
  // object): their memory is reused through the node free lists.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  std::string Name;   // element name
  std::string Text;   // attributes exactly as between the name and the tag end
  std::string Value;  // text content; written for childless elements, never read
  void* Data = nullptr;
  bool Loaded = true;
  bool Unloadable = false;
  std::uint64_t Offset = 0;  // position of the opening tag in the backing source

  TfrxXMLItem* Parent() const { return parent_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TfrxXMLItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)).get(); }
  TfrxXMLItem* operator[](int i) const { return Items(i); }

  TfrxXMLItem* Add();
  // Takes ownership; the item leaves its previous parent's list first.
  void AddItem(TfrxXMLItem* item);
  void InsertItem(int index, TfrxXMLItem* item);
  // Removes a child from the list without destroying it; the caller owns it.
  TfrxXMLItem* Extract(TfrxXMLItem* item);
  int Find(std::string_view name) const;         // case ignored; -1 when absent
  TfrxXMLItem* FindItem(std::string_view name);  // appends a new child when absent
  int IndexOf(const TfrxXMLItem* item) const;
  void Clear();

  // Attribute access on Text; names match without regard to case and need a
  // blank (or the start of the text) before them.
  std::string Prop(std::string_view name) const;
  void SetProp(std::string_view name, std::string_view value);
  bool PropExists(std::string_view name) const;

 private:
  friend class TfrxXMLDocument;
  friend class TfrxXMLReader;
  friend class TfrxXMLWriter;
  TfrxXMLItem* parent_ = nullptr;
  std::vector<std::unique_ptr<TfrxXMLItem>> items_;
  bool inTempFile_ = false;  // Offset points into the temporary file, not the load source
};

class TfrxXMLDocument {
 public:
  TfrxXMLDocument();
  ~TfrxXMLDocument();
  TfrxXMLDocument(const TfrxXMLDocument&) = delete;
  TfrxXMLDocument& operator=(const TfrxXMLDocument&) = delete;

  TfrxXMLItem* Root() const { return root_.get(); }
  bool AutoIndent = false;
  bool OldVersion = true;
  std::string TempDir;
  // Input limits: deeper nesting or a longer tag ends reading with
  // TfrxInvalidXMLException.
  std::size_t MaxDepth = 1024;
  std::size_t MaxTagSize = std::size_t(512) << 20;

  void Clear();
  // Reads the whole tree from a stream the caller keeps.
  void LoadFromStream(std::istream& stream);
  // With partial loading the document keeps the stream to read stubs back.
  void LoadFromStream(std::unique_ptr<std::istream> stream, bool allowPartialLoading);
  // Reads the whole tree from bytes in memory (no copy of the input).
  void LoadFromString(std::string_view data);
  void SaveToStream(std::ostream& stream);
  std::string SaveToString();
  // Appends the document to `out`; a caller that keeps `out` between saves
  // reuses its memory.
  void SaveToString(std::string& out);
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName);
  void LoadItem(TfrxXMLItem* item);
  void UnloadItem(TfrxXMLItem* item);
  // The subtree of an element UnloadItem moved to the temporary file, read
  // without building it (TfrxXMLSubtreeReader walks the bytes); false when
  // the element is not there.
  bool ReadMovedSubtree(const TfrxXMLItem* item, std::string& bytes);
  void CreateTempFile();
  void DeleteTempFile();
  const std::string& TempFileName() const { return tempFileName_; }

 private:
  friend class TfrxXMLWriter;
  void ReadFrom(class TfrxXMLReader& reader, bool readAll);
  std::unique_ptr<TfrxXMLItem> root_;
  std::string tempFileName_;
  std::unique_ptr<std::fstream> tempStream_;
  std::unique_ptr<std::istream> loadStream_;  // owned source of a partial load
};

// Walks a subtree read by ReadMovedSubtree: Count() first gives the number
// of children of the moved element, then Next() gives the elements in
// document order, each with its number of children. Raises
// TfrxInvalidXMLException when the bytes end early.
class TfrxXMLSubtreeReader {
 public:
  explicit TfrxXMLSubtreeReader(std::string_view bytes) : data_(bytes) {}
  std::uint32_t Count() { return U32(); }
  void Next(std::string_view& name, std::string_view& text, std::uint32_t& count) {
    name = Str();
    text = Str();
    count = U32();
  }
  // Passes over `count` elements and their descendants.
  void Skip(std::uint64_t count) {
    std::string_view name, text;
    std::uint32_t n = 0;
    for (; count > 0; --count) {
      Next(name, text, n);
      count += n;
    }
  }

 private:
  std::uint32_t U32();
  std::string_view Str();
  std::string_view data_;
  std::size_t pos_ = 0;
};

std::string StrToXML(std::string_view s);
void AppendStrToXML(std::string& out, std::string_view s);
std::string XMLToStr(std::string_view s);
void AppendXMLToStr(std::string& out, std::string_view s);
std::string ValueToXML(const Variant& v);

}  // namespace lapora
