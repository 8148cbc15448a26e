// Ordered collections of persistent items (variables, styles, data set
// entries, display formats, highlights). Every item added gets an
// InheritedName, the item's class name followed by the smallest number not
// used in the collection; report inheritance matches items by it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/persistent.h"

namespace lapora {

class TfrxCollection;

class TfrxCollectionItem : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  TfrxCollectionItem() = default;
  // Display formats come with every prepared memo that is read back.
  static void* operator new(std::size_t size) { return PooledAlloc(size); }
  static void operator delete(void* p, std::size_t size) noexcept { PooledFree(p, size); }

  virtual std::string InheritedName() const { return inheritedName_; }
  void SetInheritedName(const std::string& v);
  bool IsInherited = false;  // the item came from an ancestor report
  TfrxCollection* Collection() const { return collection_; }
  int Index() const;

 private:
  friend class TfrxCollection;
  std::string inheritedName_;
  TfrxCollection* collection_ = nullptr;
};

class TfrxCollection : public TPersistent {
 public:
  LAPORA_CLASS_INFO()
  explicit TfrxCollection(const ClassInfo& itemClass) : itemClass_(&itemClass) {}
  ~TfrxCollection() override;
  static void* operator new(std::size_t size) { return PooledAlloc(size); }
  static void operator delete(void* p, std::size_t size) noexcept { PooledFree(p, size); }

  const ClassInfo& ItemClass() const { return *itemClass_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TfrxCollectionItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)).get(); }
  TfrxCollectionItem* Add();
  TfrxCollectionItem* Insert(int index);
  // Takes ownership of an item made elsewhere.
  TfrxCollectionItem* AddItem(std::unique_ptr<TfrxCollectionItem> item, int index = -1);
  void Delete(int index);
  void Remove(TfrxCollectionItem* item);
  virtual void Clear();
  TfrxCollectionItem* FindByInheritedName(std::string_view name) const;
  void Assign(const TPersistent& source) override;

 protected:
  std::vector<std::unique_ptr<TfrxCollectionItem>> items_;
  virtual void ItemAdded(TfrxCollectionItem* /*item*/) {}

 private:
  friend class TfrxCollectionItem;
  std::string NewInheritedName();
  // The number an inherited name carries after the item class name, or -1.
  long long InheritedNumber(const std::string& name) const;
  void NameAdded(const std::string& name);
  void NumberAdded(long long k);
  void NameRemoved(const std::string& name);

  const ClassInfo* itemClass_;
  // How many items carry each numbered inherited name, sorted by number,
  // and the smallest number that may be free: new names are found without a
  // scan of the collection, and as items are usually added in order, each
  // new number goes to the end, so filling it stays linear.
  std::vector<std::pair<long long, int>> numberUse_;
  std::vector<std::pair<long long, int>>::iterator FindNumber(long long k);
  long long lowestFree_ = 1;
  // While items have only been added with new names, numbers 1..dense_ are
  // each used once and numberUse_ stays empty: the usual list (a memo's one
  // display format) keeps its names without memory for them. Spread turns
  // that into entries of numberUse_ before anything else changes it.
  long long dense_ = 0;
  void Spread();
};

}  // namespace lapora
