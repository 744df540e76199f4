// Closing a client's connection from inside a handler, for the "dropped connection" fault.
#pragma once

#include <httplib.h>

namespace corvane::devgateway {

// Shuts down both directions of the TCP connection `request` came on (found by its address pair
// among the process's sockets), so the client reads the end of the stream instead of an answer.
// The server still closes the socket itself. False when no such connection is open.
bool drop_connection(const httplib::Request& request);

}  // namespace corvane::devgateway
