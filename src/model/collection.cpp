#include "model/collection.h"

#include "base/error.h"
#include "base/strings.h"

namespace lapora {

const ClassInfo& TfrxCollectionItem::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxCollectionItem>("TfrxCollectionItem", &TPersistent::StaticClassInfo())
          .String<&TfrxCollectionItem::InheritedName, &TfrxCollectionItem::SetInheritedName>("InheritedName")
          .StoredIf(
              [](const TPersistent* o) { return static_cast<const TfrxCollectionItem*>(o)->IsInherited; })
          .Build();
  return info;
}

int TfrxCollectionItem::Index() const {
  if (!collection_) return -1;
  for (int i = 0; i < collection_->Count(); ++i)
    if (collection_->Items(i) == this) return i;
  return -1;
}

const ClassInfo& TfrxCollection::StaticClassInfo() {
  static const ClassInfo info =
      ClassBuilder<TfrxCollection>("TfrxCollection", &TPersistent::StaticClassInfo()).Build();
  return info;
}

TfrxCollection::~TfrxCollection() = default;

std::string TfrxCollection::NewInheritedName() const {
  const std::string base(itemClass_->Name);
  std::vector<bool> used(items_.size() + 2, false);
  for (const auto& it : items_) {
    const std::string& n = it->inheritedName_;
    if (n.size() <= base.size() || !SameText(std::string_view(n).substr(0, base.size()), base)) continue;
    std::size_t v = 0;
    bool ok = true;
    for (char c : std::string_view(n).substr(base.size())) {
      if (c < '0' || c > '9' || v > 100000000) {
        ok = false;
        break;
      }
      v = v * 10 + static_cast<std::size_t>(c - '0');
    }
    if (ok && v < used.size()) used[v] = true;
  }
  std::size_t n = 1;
  while (used[n]) ++n;
  return base + std::to_string(n);
}

TfrxCollectionItem* TfrxCollection::AddItem(std::unique_ptr<TfrxCollectionItem> item, int index) {
  if (item->inheritedName_.empty()) item->inheritedName_ = NewInheritedName();
  item->collection_ = this;
  TfrxCollectionItem* p = item.get();
  if (index < 0 || index >= Count())
    items_.push_back(std::move(item));
  else
    items_.insert(items_.begin() + index, std::move(item));
  ItemAdded(p);
  return p;
}

TfrxCollectionItem* TfrxCollection::Insert(int index) {
  if (!itemClass_->Create) throw Exception("Cannot create items of " + std::string(itemClass_->Name));
  std::unique_ptr<TfrxCollectionItem> item(static_cast<TfrxCollectionItem*>(itemClass_->Create(nullptr)));
  return AddItem(std::move(item), index);
}

TfrxCollectionItem* TfrxCollection::Add() {
  return Insert(-1);
}

void TfrxCollection::Delete(int index) {
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
}

void TfrxCollection::Remove(TfrxCollectionItem* item) {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TfrxCollection::Clear() {
  items_.clear();
}

TfrxCollectionItem* TfrxCollection::FindByInheritedName(std::string_view name) const {
  for (const auto& it : items_)
    if (SameText(it->InheritedName(), name)) return it.get();
  return nullptr;
}

void TfrxCollection::Assign(const TPersistent& source) {
  const TfrxCollection* src = As<TfrxCollection>(&source);
  if (!src || src == this) return;
  Clear();
  for (const auto& it : src->items_) {
    TfrxCollectionItem* d = Add();
    d->Assign(*it);
    d->inheritedName_ = it->inheritedName_;
    d->IsInherited = it->IsInherited;
  }
}

}  // namespace lapora
