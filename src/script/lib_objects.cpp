#include "script/lib_objects.h"

#include <unordered_map>
#include <vector>

namespace lapora::fslib {

namespace {

struct Entry {
  std::string class_name;
  TfsLibObject* lib = nullptr;       // owned: an adopted library object
  void (*destroy)(void*) = nullptr;  // owned: how to delete a borrowed kind
};

struct Registry {
  std::unordered_map<void*, Entry> map;
  bool closing = false;
  // Objects still alive when the process ends are deleted then, in reverse
  // order of creation is not needed: each deletion unregisters what it frees.
  ~Registry() {
    closing = true;
    while (!map.empty()) {
      auto it = map.begin();
      void* obj = it->first;
      if (it->second.lib || it->second.destroy)
        Destroy(obj);
      else
        map.erase(it);
    }
  }
};

Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

void* Adopt(std::unique_ptr<TfsLibObject> obj) {
  TfsLibObject* raw = obj.release();
  Reg().map[raw] = Entry{raw->ClassName(), raw, nullptr};
  return raw;
}

void Borrow(void* obj, std::string class_name, void (*destroy)(void*)) {
  if (!obj) return;
  Entry& e = Reg().map[obj];
  e.class_name = std::move(class_name);
  e.lib = nullptr;
  e.destroy = destroy;
}

void SetDestroy(void* obj, void (*destroy)(void*)) {
  auto it = Reg().map.find(obj);
  if (it != Reg().map.end()) it->second.destroy = destroy;
}

void Forget(void* obj) {
  Reg().map.erase(obj);
}

bool Destroy(void* obj) {
  auto& map = Reg().map;
  auto it = map.find(obj);
  if (it == map.end()) return false;
  const Entry e = it->second;
  if (!e.lib && !e.destroy) return false;
  map.erase(it);  // first, so that the deletion may unregister what it frees
  if (e.lib)
    delete e.lib;
  else
    e.destroy(obj);
  return true;
}

bool IsAlive(void* obj) {
  return Reg().map.count(obj) != 0;
}

bool Owns(void* obj) {
  auto& map = Reg().map;
  auto it = map.find(obj);
  return it != map.end() && (it->second.lib || it->second.destroy);
}

TfsLibObject* Find(void* obj) {
  auto& map = Reg().map;
  auto it = map.find(obj);
  return it == map.end() ? nullptr : it->second.lib;
}

std::string ClassOf(void* obj) {
  auto& map = Reg().map;
  auto it = map.find(obj);
  return it == map.end() ? std::string() : it->second.class_name;
}

Variant Ref(void* obj) {
  return obj ? Variant::FromObject(obj) : Variant(0);
}

}  // namespace lapora::fslib
