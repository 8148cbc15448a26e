// Turns an XML element tree into a component tree and back, driven by the
// published-property tables (model/persistent.h): elements are named after
// classes, attributes after published properties, dotted names walk into
// sub-objects, and binary entries travel in the hex attribute PropData.
//
// Reading collects errors instead of stopping: an unknown class, a value
// that does not convert or an unknown enumeration text adds a message to
// Errors (sorted, without duplicates) and reading goes on. References to
// other components are resolved after the whole tree is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/component.h"
#include "model/xml_document.h"

namespace lapora {

class TfrxReport;

// Higher layers may let templates refer to components outside the report
// (a host's data sets, for example) by registering a resolver.
using GlobalComponentResolver = TComponent* (*)(std::string_view name);
void SetGlobalComponentResolver(GlobalComponentResolver resolver);

class TfrxXMLSerializer {
 public:
  TfrxXMLSerializer() = default;
  explicit TfrxXMLSerializer(TfrxReport* report) : Report(report) {}

  bool OldVersion = false;              // string mode of the document being read
  bool SerializeDefaultValues = false;  // write every stored property
  TfrxReport* Report = nullptr;         // resolves references and owns nested collections
  std::vector<std::string> Errors;

  void AddError(const std::string& message);

  void XMLToObj(std::string_view text, TPersistent* obj);
  // Sets a memo's text from its attribute value as stored: entities decoded,
  // invalid UTF-8 mended, through the buffers this reader keeps.
  void SetMemoText(class TfrxCustomMemoView* m, std::string_view value);
  std::string ObjToXML(const TPersistent* obj, std::string_view prefix = {},
                       const TPersistent* ancestor = nullptr);

  // Reads the element tree below `item` into `root` (the element itself
  // gives root's properties), then resolves references and tells every
  // loaded node except a report that loading finished.
  void ReadRootComponent(TfrxComponent* root, TfrxXMLItem* item);
  void WriteRootComponent(const TfrxComponent* root, bool saveChildren, TfrxXMLItem* item);

  // "ClassName attributes..." texts of the prepared pages.
  TfrxComponent* ReadComponentStr(TComponent* owner, std::string_view text, bool dontFixup = false);
  std::string WriteComponentStr(const TfrxComponent* c);
  void ReadPersistentStr(TComponent* owner, TPersistent* obj, std::string_view text);
  void FixupReferences();

  // Reads hex PropData into an object (entries it does not take are kept).
  void ReadPropData(TPersistent* obj, std::string_view hex);
  std::string WritePropData(const TPersistent* obj);

 private:
  struct Fixup {
    TPersistent* obj;
    const PropInfo* prop;
    std::string name;
  };
  // What an attribute name means for a class, worked out once per reader.
  struct AttrAction {
    enum Op : std::uint8_t {
      Ignore,     // no such property, or one that is not read from attributes
      Descend,    // prop is a sub-object; the rest of the name (from `rest`) applies to it
      LinesText,  // prop is a list of lines named with ".Text"
      PropData,   // hex binary entries
      MemoText,   // memo text, always UTF-8
      Prop,       // plain published property
    };
    Op op = Ignore;
    const PropInfo* prop = nullptr;
    std::size_t rest = 0;
  };
  // An attribute name resolved for a class: the sub-objects a dotted name
  // walks through (with the class each had when the name was first seen)
  // and what the last part does.
  struct AttrEntry {
    // How a value is applied once the path is walked: the common property
    // kinds with their value cache checked inline, everything else through
    // SetResolved.
    enum Fast : std::uint8_t {
      General,
      Ord,       // ordinal property with a setter
      Float,     // float property with a setter
      Str,       // string, event or lines property with a setter
      ViewName,  // the Name of a view or band: the name it already has needs no work
      MemoText,  // memo text
    };
    std::string name;
    Fast fast = General;
    struct Step {
      const PropInfo* prop;
      const ClassInfo* cls;  // class of the sub-object it gave
      std::size_t rest;      // offset of the name part that applies to it
    };
    std::vector<Step> path;
    AttrAction action;
    // The last value text and what it converted to: siblings often repeat
    // a value, and conversion depends on nothing else.
    bool cached = false;
    std::string lastText;
    std::int64_t lastOrd = 0;
    double lastFloat = 0;
    std::string lastDecoded;
  };
  // Per class: a hash table of resolved names, and the names in the order
  // the previous element of that class had them (siblings usually repeat
  // it, so most names are found by one comparison).
  struct ClassActions {
    const ClassInfo* cls = nullptr;
    bool component = false;  // the class is a report node
    bool memo = false;       // the class is a memo
    std::vector<std::unique_ptr<AttrEntry>> entries;
    std::vector<AttrEntry*> table;  // open addressing, size a power of two
    std::vector<AttrEntry*> order;
  };
  static AttrAction ResolveAttribute(const ClassInfo& cls, std::string_view name);
  ClassActions& ActionsFor(const ClassInfo& cls);
  AttrEntry* Entry(ClassActions& ca, TPersistent* obj, std::string_view name, std::size_t index);
  void SetAttributeSlow(TPersistent* obj, std::string_view name, std::string_view value);
  bool SetShortAttribute(const ClassActions& ca, TPersistent* obj, char name, std::string_view value);
  // Memo text of ASCII with ASCII character references (the usual case),
  // decoded in one pass; false, with the memo unchanged, for anything else.
  bool SetAsciiMemoText(class TfrxCustomMemoView* m, std::string_view value);
  const ClassInfo* FindClassCached(std::string_view name);
  void SetAttribute(ClassActions& ca, TPersistent* obj, std::string_view name, std::string_view value,
                    std::size_t index);
  void SetResolved(TPersistent* obj, const AttrAction& a, std::string_view value, AttrEntry* cache);
  void ApplyEntry(TPersistent* obj, AttrEntry* e, std::string_view name, std::string_view value);
  static AttrEntry::Fast FastKind(const TPersistent* target, const AttrAction& a);
  void SetMemoTextFromAttribute(class TfrxCustomMemoView* m, std::string_view value);
  // Both memo text setters: character references decoded, and with
  // `sanitize` invalid UTF-8 replaced before widening.
  void DecodeMemoText(class TfrxCustomMemoView* m, std::string_view value, bool sanitize);
  void ReadComponent(TfrxComponent* comp, TfrxXMLItem* item, int depth);
  bool ReadNested(TfrxReport* report, TfrxXMLItem* item);
  void ReadCollection(class TfrxCollection* c, TfrxXMLItem* item);
  void WriteCollection(const class TfrxCollection* c, const char* name, TfrxXMLItem* parent);
  void WriteComponent(const TfrxComponent* c, bool saveChildren, TfrxXMLItem* item, bool root);
  const TfrxComponent* AncestorOf(const TfrxComponent* c) const;
  std::string DecodeString(std::string_view value) const;
  TComponent* ResolveReference(const std::string& name) const;

  std::vector<Fixup> fixups_;
  std::string textBuf_;  // memo text being decoded
  std::u16string wideBuf_;
  std::vector<TfrxComponent*> loaded_;
  std::vector<std::unique_ptr<ClassActions>> actions_;
  ClassActions* lastActions_ = nullptr;
  std::vector<std::pair<std::string, const ClassInfo*>> classes_;
};

// The gzip container of compressed templates: header 1F 8B 08 08, the
// Adler-32 of the data (most significant byte first) in the time field, the
// stored name, raw deflate data, CRC-32 and size. Inflating raises
// Exception("Stream decompress error") on any fault, including a result
// larger than maxSize.
std::string CompressTemplate(std::string_view data, const char* storedName = "1.fr3", int level = 9);
// Templates inflate to at most this many bytes: far above any real template
// (pictures included), low enough that a small bomb cannot exhaust memory.
constexpr std::size_t kMaxTemplateSize = std::size_t(256) << 20;
std::string DecompressTemplate(std::string_view data, std::size_t maxSize = kMaxTemplateSize);

}  // namespace lapora
