// Report variables: an ordered list of named values grouped into categories.
// A name beginning with one blank is a category header; the category holds
// the items after it up to the next header. Names compare without regard to
// case and the first match in list order wins.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/variant.h"
#include "model/collection.h"

namespace lapora {

class TfrxVariable : public TfrxCollectionItem {
 public:
  LAPORA_CLASS_INFO()
  TfrxVariable() = default;
  std::string Name;
  Variant Value = Variant::Null();
  std::string InheritedName() const override;
  const std::string& GetName() const { return Name; }
  void SetName(const std::string& v) { Name = v; }
  const Variant& GetValue() const { return Value; }
  void SetValue(const Variant& v) { Value = v; }
};

class TfrxVariables : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxVariables();

  TfrxVariable* Items(int i) const { return static_cast<TfrxVariable*>(TfrxCollection::Items(i)); }
  TfrxVariable* Add() { return static_cast<TfrxVariable*>(TfrxCollection::Add()); }
  TfrxVariable* Insert(int i) { return static_cast<TfrxVariable*>(TfrxCollection::Insert(i)); }
  int IndexOf(std::string_view name) const;
  Variant Get(std::string_view name) const;  // Null when absent
  void Set(std::string_view name, const Variant& value);
  void AddVariable(std::string_view category, std::string_view name, const Variant& value);
  void DeleteVariable(std::string_view name);
  void DeleteCategory(std::string_view name);
  void GetCategoriesList(std::vector<std::string>& list, bool clearList = true) const;
  void GetVariablesList(std::string_view category, std::vector<std::string>& list) const;

  void LoadFromStream(std::istream& stream);
  void LoadFromFile(const std::string& fileName);
  void SaveToStream(std::ostream& stream) const;
  void SaveToFile(const std::string& fileName) const;
};

// A small list of variables addressed by a key converted to text.
class TfrxArray : public TfrxCollection {
 public:
  LAPORA_CLASS_INFO()
  TfrxArray();
  Variant Get(const Variant& key) const;
  void Set(const Variant& key, const Variant& value);
  TfrxVariable* Items(int i) const { return static_cast<TfrxVariable*>(TfrxCollection::Items(i)); }
};

}  // namespace lapora
