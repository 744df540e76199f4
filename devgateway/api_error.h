// Error answers of the OpenAI-style endpoints under /v1.
#pragma once

#include <httplib.h>

#include <string_view>

namespace corvane::devgateway {

// Sets `status` and the body {"error":{"message","type","code":null}}.
void answer_api_error(httplib::Response& response, int status, std::string_view type,
                      std::string_view message);

}  // namespace corvane::devgateway
