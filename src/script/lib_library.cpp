// Registration of the standard library modules into the global scope.
#include "script/lib_library.h"

#include <mutex>

#include "script/lib_objects.h"
#include "script/script.h"

namespace lapora {

void fsRegisterStandardLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One module, so that the parts go in strictly in this order even when a
    // registration call looks something up in the global scope on the way.
    TfsScript::RegisterModule([](TfsScript& g) {
      fsAddSysFunctions(g);
      fsAddClassesModule(g);
      fsAddGraphicsModule(g);
      fsAddFormsModule(g);
      fsAddDialogsModule(g);
      fsAddIniModule(g);
    });
  });
  // Library objects answer their class for `is`, ClassName and late binding.
  // A host with objects of its own installs a resolver that asks
  // fslib::ClassOf first.
  fsSetObjectClassResolver([](void* obj) { return fslib::ClassOf(obj); });
}

}  // namespace lapora
