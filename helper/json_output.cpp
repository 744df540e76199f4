/*
 * Serialises a JSON value as indented text, replacing invalid UTF-8 instead of throwing.
 */
#include "json_output.h"

namespace corvane {

std::string pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
