// Registration of the standard library modules into the global scope.
#include "script/lib_library.h"

#include <mutex>

#include "script/script.h"

namespace lapora {

void fsRegisterStandardLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { TfsScript::RegisterModule(fsAddSysFunctions); });
}

}  // namespace lapora
