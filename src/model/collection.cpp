/*
 * Implements ordered, owning collections of persistent items and the bookkeeping that gives each
 * item a unique inherited name made of the item class name and a number. The collection counts how
 * many items carry each number, either compactly as dense_ (numbers 1..dense_ each used once,
 * numberUse_ empty) or in the sorted numberUse_ vector; Spread turns the first form into the
 * second. AddItem, SetInheritedName, Delete and Remove report their changes through NameAdded,
 * NumberAdded or NameRemoved, and NewInheritedName reads these counts to pick the lowest free
 * number. Clear resets all of it, and Assign rebuilds a copy item by item.
 */
#include "model/collection.h"

#include <algorithm>

#include "base/error.h"
#include "base/strings.h"

namespace lapora {

const ClassInfo& TfrxCollectionItem::StaticClassInfo() {
  // InheritedName is written only for items marked IsInherited.
  static const ClassInfo info =
      ClassBuilder<TfrxCollectionItem>("TfrxCollectionItem", &TPersistent::StaticClassInfo())
          .String<&TfrxCollectionItem::InheritedName, &TfrxCollectionItem::SetInheritedName>("InheritedName")
          .StoredIf(
              [](const TPersistent* o) { return static_cast<const TfrxCollectionItem*>(o)->IsInherited; })
          .Build();
  return info;
}

int TfrxCollectionItem::Index() const {
  // Linear search by identity; -1 for an item outside any collection.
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

void TfrxCollectionItem::SetInheritedName(const std::string& v) {
  // The old name is uncounted before the new one is counted, so renaming to the same name leaves
  // the count unchanged; a detached item only stores the name.
  if (collection_) collection_->NameRemoved(inheritedName_);
  inheritedName_ = v;
  if (collection_) collection_->NameAdded(inheritedName_);
}

// With item class name "Item": "Item12" gives 12, "item007" gives 7 (case and leading zeros
// ignored), "Item" and "Item1a" give -1. The guard stops before each digit once v exceeds
// 100000000, so a result is at most 1000000009 and never overflows.
long long TfrxCollection::InheritedNumber(const std::string& n) const {
  const std::string_view base(itemClass_->Name);
  if (n.size() <= base.size() || !SameText(std::string_view(n).substr(0, base.size()), base)) return -1;
  long long v = 0;
  for (char c : std::string_view(n).substr(base.size())) {
    if (c < '0' || c > '9' || v > 100000000) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::vector<std::pair<long long, int>>::iterator TfrxCollection::FindNumber(long long k) {
  // Fast path: a number beyond the last entry goes to the end without a binary search, so adding
  // in ascending order keeps appending.
  if (!numberUse_.empty() && numberUse_.back().first < k) return numberUse_.end();
  // Otherwise the first entry whose number is not below k.
  return std::lower_bound(numberUse_.begin(), numberUse_.end(), k,
                          [](const std::pair<long long, int>& e, long long v) { return e.first < v; });
}

void TfrxCollection::Spread() {
  // Whenever dense_ is positive numberUse_ is empty, since dense_ grows only while it is empty and
  // is reset here, so pushing 1..dense_ in order leaves the vector sorted.
  if (dense_ == 0) return;
  numberUse_.reserve(static_cast<std::size_t>(dense_));
  for (long long k = 1; k <= dense_; ++k) numberUse_.push_back({k, 1});
  dense_ = 0;
}

void TfrxCollection::NameAdded(const std::string& name) {
  const long long k = InheritedNumber(name);
  if (k >= 0) NumberAdded(k);
}

void TfrxCollection::NumberAdded(long long k) {
  // E.g. dense_ 3 and k 4: dense_ becomes 4 and nothing is stored. A duplicate, a gap or 0 leaves
  // the dense form.
  if (numberUse_.empty() && k == dense_ + 1) {
    ++dense_;
    return;
  }
  Spread();
  auto it = FindNumber(k);
  // A duplicate number only raises its count, so two items with the same name both have to go
  // before the number is free again.
  if (it != numberUse_.end() && it->first == k)
    ++it->second;
  else
    numberUse_.insert(it, {k, 1});
}

void TfrxCollection::NameRemoved(const std::string& name) {
  const long long k = InheritedNumber(name);
  if (k < 0) return;
  Spread();
  auto it = FindNumber(k);
  if (it == numberUse_.end() || it->first != k) return;
  // The number becomes the new lower bound for free numbers only when its last user goes; 0 is
  // never taken as lowestFree_.
  if (--it->second == 0) {
    numberUse_.erase(it);
    if (k >= 1 && k < lowestFree_) lowestFree_ = k;
  }
}

std::string TfrxCollection::NewInheritedName() {
  // Numbers 1..dense_ are taken, and nothing else is.
  if (dense_ > 0 && lowestFree_ <= dense_) lowestFree_ = dense_ + 1;
  // lowestFree_ is only a lower bound; the loop walks past consecutive taken numbers. E.g. entries
  // 1, 2, 3, 5 with lowestFree_ 1 yield 4. The number is not marked as taken here; AddItem does
  // that.
  for (auto it = FindNumber(lowestFree_); it != numberUse_.end() && it->first == lowestFree_; ++it)
    ++lowestFree_;
  return std::string(itemClass_->Name) + std::to_string(lowestFree_);
}

TfrxCollectionItem* TfrxCollection::AddItem(std::unique_ptr<TfrxCollectionItem> item, int index) {
  item->collection_ = this;
  // An item that already has a name keeps it, even if another item carries the same one.
  if (!item->inheritedName_.empty()) {
    NameAdded(item->inheritedName_);
  } else {
    item->inheritedName_ = NewInheritedName();
    // The new name carries lowestFree_ (numbers that long are not counted).
    if (lowestFree_ <= 100000000)
      NumberAdded(lowestFree_);
    else
      NameAdded(item->inheritedName_);
  }
  TfrxCollectionItem* p = item.get();
  // Any out-of-range index, including the default -1, appends.
  if (index < 0 || index >= Count())
    items_.push_back(std::move(item));
  else
    items_.insert(items_.begin() + index, std::move(item));
  // The hook runs once the item is named, counted and stored in items_.
  ItemAdded(p);
  return p;
}

TfrxCollectionItem* TfrxCollection::Insert(int index) {
  // The created object is cast without a check, so the item class's Create has to produce a
  // TfrxCollectionItem.
  if (!itemClass_->Create) throw Exception("Cannot create items of " + std::string(itemClass_->Name));
  std::unique_ptr<TfrxCollectionItem> item(static_cast<TfrxCollectionItem*>(itemClass_->Create(nullptr)));
  return AddItem(std::move(item), index);
}

TfrxCollectionItem* TfrxCollection::Add() {
  return Insert(-1);
}

void TfrxCollection::Delete(int index) {
  // Delete throws on a bad index, while Remove ignores a pointer that is not in the collection.
  if (index < 0 || index >= Count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  // Uncounted before the erase, which destroys the item together with its name.
  NameRemoved(items_[static_cast<std::size_t>(index)]->inheritedName_);
  items_.erase(items_.begin() + index);
}

void TfrxCollection::Remove(TfrxCollectionItem* item) {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) {
      NameRemoved(item->inheritedName_);
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void TfrxCollection::Clear() {
  // The items are destroyed without calling NameRemoved, since the counts are reset as a whole
  // right after.
  items_.clear();
  numberUse_.clear();
  lowestFree_ = 1;
  dense_ = 0;
}

TfrxCollectionItem* TfrxCollection::FindByInheritedName(std::string_view name) const {
  // Case-insensitive; the first match in list order wins.
  for (const auto& it : items_)
    if (SameText(it->InheritedName(), name)) return it.get();
  return nullptr;
}

void TfrxCollection::Assign(const TPersistent& source) {
  // A source that is not a collection, or the collection itself, leaves it unchanged.
  const TfrxCollection* src = As<TfrxCollection>(&source);
  if (!src || src == this) return;
  Clear();
  for (const auto& it : src->items_) {
    // Add gives the copy a fresh generated name; SetInheritedName then uncounts it and counts the
    // source's name in its place, after the item's own Assign.
    TfrxCollectionItem* d = Add();
    d->Assign(*it);
    d->SetInheritedName(it->inheritedName_);
    d->IsInherited = it->IsInherited;
  }
}

}  // namespace lapora
