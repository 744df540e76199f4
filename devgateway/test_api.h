// Endpoints for tests under /__test/: they are never recorded themselves.
#pragma once

#include <httplib.h>

#include "request_log.h"

namespace corvane::devgateway {

// GET /__test/requests: the request log as a JSON array (RequestLog::to_json).
// DELETE /__test/requests: empties it (204).
void register_test_api(httplib::Server& server, RequestLog& requests);

}  // namespace corvane::devgateway
