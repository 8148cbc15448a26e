/*
 * Keeps report variables as an ordered collection of name/value items. An item whose name starts
 * with a space is a category header, and the variables after it, up to the next header, belong to
 * that category. Every lookup is a linear, case-insensitive scan that stops at the first match
 * across all categories. The list is saved as an XML root named variables with one item element
 * per entry holding its serialized text, and loading clears it first. TfrxArray reuses the same
 * item class as a map keyed by the text of a Variant.
 */
#include "model/variables.h"

#include <fstream>
#include <istream>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "model/xml_document.h"
#include "model/xml_serializer.h"

namespace lapora {

// Name and Value are the properties the serializer reads and writes for each item.
const ClassInfo& TfrxVariable::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxVariable>("TfrxVariable", &TfrxCollectionItem::StaticClassInfo())
          .String<&TfrxVariable::GetName, &TfrxVariable::SetName>("Name")
          .VariantProp<&TfrxVariable::GetValue, &TfrxVariable::SetValue>("Value")
          .Creator()
          .Build();
  return info;
}

// An unnamed variable falls back to the base item's inherited name.
std::string TfrxVariable::InheritedName() const {
  return Name.empty() ? TfrxCollectionItem::InheritedName() : Name;
}

const ClassInfo& TfrxVariables::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxVariables>("TfrxVariables", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

TfrxVariables::TfrxVariables() : TfrxCollection(TfrxVariable::StaticClassInfo()) {}

namespace {
bool IsHeader(const TfrxVariable* v) {
  return !v->Name.empty() && v->Name[0] == ' ';
}
}  // namespace

int TfrxVariables::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, name)) return i;
  return -1;
}

Variant TfrxVariables::Get(std::string_view name) const {
  int i = IndexOf(name);
  // A missing name answers Null rather than failing.
  return i < 0 ? Variant::Null() : Items(i)->Value;
}

void TfrxVariables::Set(std::string_view name, const Variant& value) {
  int i = IndexOf(name);
  // A new name is appended at the end, so it joins the last category when headers exist.
  TfrxVariable* v = i < 0 ? Add() : Items(i);
  if (i < 0) v->Name = std::string(name);
  v->Value = value;
}

// An unknown category adds nothing, and a name that exists anywhere only has its value changed
// where it stands. Otherwise the variable goes at the end of its category: with [" A", x, " B",
// y], adding z to A inserts it at index 2, before " B".
void TfrxVariables::AddVariable(std::string_view category, std::string_view name, const Variant& value) {
  std::string header = " " + std::string(category);
  int h = -1;
  for (int i = 0; i < Count(); ++i)
    if (IsHeader(Items(i)) && SameText(Items(i)->Name, header)) {
      h = i;
      break;
    }
  if (h < 0) return;
  int end = h + 1;
  while (end < Count() && !IsHeader(Items(end))) ++end;
  int existing = IndexOf(name);
  if (existing >= 0) {
    Items(existing)->Value = value;
    return;
  }
  TfrxVariable* v = Insert(end);
  v->Name = std::string(name);
  v->Value = value;
}

void TfrxVariables::DeleteVariable(std::string_view name) {
  int i = IndexOf(name);
  if (i >= 0) Delete(i);
}

void TfrxVariables::DeleteCategory(std::string_view name) {
  std::string header = " " + std::string(name);
  for (int i = 0; i < Count(); ++i) {
    if (IsHeader(Items(i)) && SameText(Items(i)->Name, header)) {
      Delete(i);
      while (i < Count() && !IsHeader(Items(i))) Delete(i);
      return;
    }
  }
}

void TfrxVariables::GetCategoriesList(std::vector<std::string>& list, bool clearList) const {
  if (clearList) list.clear();
  for (int i = 0; i < Count(); ++i)
    if (IsHeader(Items(i))) list.push_back(Items(i)->Name.substr(1, 255));
}

void TfrxVariables::GetVariablesList(std::string_view category, std::vector<std::string>& list) const {
  list.clear();
  int i = 0;
  // An empty category lists the variables before the first header; an unknown category leaves the
  // list empty.
  if (!category.empty()) {
    std::string header = " " + std::string(category);
    while (i < Count() && !(IsHeader(Items(i)) && SameText(Items(i)->Name, header))) ++i;
    if (i == Count()) return;
    ++i;
  }
  for (; i < Count() && !IsHeader(Items(i)); ++i) list.push_back(Items(i)->Name);
}

void TfrxVariables::LoadFromStream(std::istream& stream) {
  Clear();
  TfrxXMLDocument doc;
  doc.LoadFromStream(stream);
  TfrxXMLItem* root = doc.Root();
  // A root other than variables leaves the collection empty, and children other than item are
  // skipped.
  if (!SameText(root->Name, "variables")) return;
  TfrxXMLSerializer s;
  s.OldVersion = doc.OldVersion;
  for (int i = 0; i < root->Count(); ++i) {
    TfrxXMLItem* item = root->Items(i);
    if (!SameText(item->Name, "item")) continue;
    s.XMLToObj(item->Text, Add());
  }
}

void TfrxVariables::LoadFromFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) throw EFileError("Cannot open file \"" + fileName + "\"");
  LoadFromStream(f);
}

void TfrxVariables::SaveToStream(std::ostream& stream) const {
  TfrxXMLDocument doc;
  doc.AutoIndent = true;
  doc.Root()->Name = "variables";
  TfrxXMLSerializer s;
  for (int i = 0; i < Count(); ++i) {
    TfrxXMLItem* item = doc.Root()->Add();
    item->Name = "item";
    item->Text = s.ObjToXML(Items(i));
  }
  doc.SaveToStream(stream);
}

void TfrxVariables::SaveToFile(const std::string& fileName) const {
  std::ofstream f(fileName, std::ios::binary | std::ios::trunc);
  if (!f) throw EFileError("Cannot create file \"" + fileName + "\"");
  SaveToStream(f);
}

const ClassInfo& TfrxArray::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxArray>("TfrxArray", &TfrxCollection::StaticClassInfo()).Build();
  return info;
}

TfrxArray::TfrxArray() : TfrxCollection(TfrxVariable::StaticClassInfo()) {}

// Keys compare by their text, case-insensitively, so keys with equal text name one entry.
Variant TfrxArray::Get(const Variant& key) const {
  const std::string k = key.ToString();
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, k)) return Items(i)->Value;
  return Variant::Null();
}

void TfrxArray::Set(const Variant& key, const Variant& value) {
  const std::string k = key.ToString();
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, k)) {
      Items(i)->Value = value;
      return;
    }
  auto* v = static_cast<TfrxVariable*>(Add());
  v->Name = k;
  v->Value = value;
}

}  // namespace lapora
