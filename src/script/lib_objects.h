// Objects that the library classes create for scripts, and the registry of
// live ones. A script holds plain object references; every member call looks
// its instance up here first, so a reference to a freed object or to an
// object of another class ends in a clear error instead of a stray access.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "script/script.h"

namespace lapora {

class TfsLibObject {
 public:
  explicit TfsLibObject(std::string class_name) : class_name_(std::move(class_name)) {}
  virtual ~TfsLibObject() = default;
  TfsLibObject(const TfsLibObject&) = delete;
  TfsLibObject& operator=(const TfsLibObject&) = delete;
  const std::string& ClassName() const { return class_name_; }

 private:
  std::string class_name_;
};

namespace fslib {

// Takes ownership of an object created for a script; answers its reference.
void* Adopt(std::unique_ptr<TfsLibObject> obj);
template <class T, class... A>
T* Make(A&&... a) {
  auto p = std::make_unique<T>(std::forward<A>(a)...);
  T* raw = p.get();
  Adopt(std::move(p));
  return raw;
}
// Registers an object owned elsewhere under a class name; `destroy`, when
// given, is how Free deletes it (for objects that become the script's).
void Borrow(void* obj, std::string class_name, void (*destroy)(void*) = nullptr);
void SetDestroy(void* obj, void (*destroy)(void*));
// Unregisters without deleting.
void Forget(void* obj);
// Deletes a registered object that the registry owns; false when the
// reference is unknown or owned elsewhere.
bool Destroy(void* obj);
bool IsAlive(void* obj);
// True when the registry deletes the object on Free.
bool Owns(void* obj);
TfsLibObject* Find(void* obj);
// Registered class name, or empty.
std::string ClassOf(void* obj);

// The library object behind a reference, as the expected kind.
template <class T>
T& Cast(void* obj, std::string_view member) {
  TfsLibObject* o = Find(obj);
  T* t = o ? dynamic_cast<T*>(o) : nullptr;
  if (!t) {
    if (!obj) throw Exception("Cannot access '" + std::string(member) + "' of a nil object");
    const std::string cls = ClassOf(obj);
    if (cls.empty())
      throw Exception("Invalid object reference in '" + std::string(member) + "' (freed or unknown object)");
    throw Exception("Object of class " + cls + " does not support '" + std::string(member) + "'");
  }
  return *t;
}
template <class T>
T& Self(const TfsMethodCall& c) {
  return Cast<T>(c.instance, c.name);
}

// Answers an object reference as a Variant (nil stays an Integer 0).
Variant Ref(void* obj);

}  // namespace fslib

}  // namespace lapora
