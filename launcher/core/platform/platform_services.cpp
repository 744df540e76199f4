#include "platform_services.h"

#include "plist_reader_libplist.h"

namespace corvane::launcher {

std::unique_ptr<PropertyListReader> makePropertyListReader() {
  return std::make_unique<LibplistPropertyListReader>();
}

}  // namespace corvane::launcher
