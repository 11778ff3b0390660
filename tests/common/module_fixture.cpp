/*
 * Function-local statics build the module and the pool once, each on its first call.
 */
#include "common/module_fixture.h"

#include <algorithm>

namespace tk::test {

const host::Module& module() {
  static host::Module m = host::Module::load();
  return m;
}

host::ThreadPool& pool() {
  static host::ThreadPool p(std::max(4, static_cast<int>(std::thread::hardware_concurrency())));
  return p;
}

}  // namespace tk::test
