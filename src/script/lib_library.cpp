// Registration of the standard library modules into the global scope.
#include "script/lib_library.h"

#include <mutex>

#include "script/lib_objects.h"
#include "script/script.h"

namespace lapora {

void fsRegisterStandardLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    TfsScript::RegisterModule(fsAddSysFunctions);
    TfsScript::RegisterModule(fsAddClassesModule);
    TfsScript::RegisterModule(fsAddGraphicsModule);
    TfsScript::RegisterModule(fsAddFormsModule);
    TfsScript::RegisterModule(fsAddDialogsModule);
    TfsScript::RegisterModule(fsAddIniModule);
  });
  // Library objects answer their class for `is`, ClassName and late binding.
  // A host with objects of its own installs a resolver that asks
  // fslib::ClassOf first.
  fsSetObjectClassResolver([](void* obj) { return fslib::ClassOf(obj); });
}

}  // namespace lapora
