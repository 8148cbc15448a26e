// What every database family shares: the host program's connection object
// of the family, and tables and queries that run on one of the family's
// database components or, without one, on that host connection.
#pragma once

#include <string_view>
#include <vector>

#include "model/custom_db.h"

namespace lapora {

// The host program's connections of one family (Self). Several may be alive
// at once; datasets use the most recently created one.
template <class Self>
class TfrxFamilyComponents : public TfrxDBComponents {
 public:
  explicit TfrxFamilyComponents(TComponent* owner = nullptr) : TfrxDBComponents(owner) {
    Alive().push_back(this);
  }
  ~TfrxFamilyComponents() override { std::erase(Alive(), this); }
  // The most recently created one still alive, or null.
  static Self* Current() { return Alive().empty() ? nullptr : static_cast<Self*>(Alive().back()); }

 private:
  static std::vector<TfrxFamilyComponents*>& Alive() {
    static std::vector<TfrxFamilyComponents*> list;
    return list;
  }
};

// A table or query (Base) of a family: its Database names one of the
// family's database components (TDatabase); without one it runs on the
// current TComponents object's default connection.
template <class Base, class TDatabase, class TComponents>
class TfrxFamilyDataset : public Base {
 public:
  TDatabase* Database() const { return database_; }
  void SetDatabase(TDatabase* d) {
    this->SetReference(database_, d);
    ChooseConnection();
  }
  void Loaded() override {
    Base::Loaded();
    ChooseConnection();
    this->LinkMaster();
  }
  void Notification(TComponent* component, TOperation op) override {
    if (op == TOperation::opRemove && component == database_) database_ = nullptr;
    Base::Notification(component, op);
  }

  // The class description of a family dataset class D: its base's
  // properties and Database.
  template <class D>
  static ClassInfo MakeClassInfo(std::string_view name) {
    return ClassBuilder<D>(name, &Base::StaticClassInfo())
        .template Reference<&D::Database, &D::SetDatabase>("Database", &TDatabase::StaticClassInfo)
        .Creator()
        .Build();
  }

 protected:
  explicit TfrxFamilyDataset(TComponent* owner) : Base(owner) { TfrxFamilyDataset::ChooseConnection(); }

  void ChooseConnection() override {
    if (database_) {
      this->SetConnectionObject(database_->ConnectionObject());
    } else {
      TComponents* c = TComponents::Current();
      this->SetConnectionObject(c ? c->DefaultDatabase() : nullptr);
    }
  }

 private:
  TDatabase* database_ = nullptr;
};

}  // namespace lapora
