/*
 * Finds the socket behind a request by comparing the process's open descriptors with the request's
 * ports and peer address, then shuts that socket down.
 */
#include "connection_drop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <string>

namespace corvane::devgateway {
namespace {

// Whether `fd` is the IPv4 TCP connection between the two ends of the request.
bool is_connection_of(int fd, const httplib::Request& request) {
  sockaddr_in local{};
  sockaddr_in peer{};
  socklen_t length = sizeof local;
  // getsockname fails for files and pipes, which drops them from the search. Ports arrive in
  // network byte order and need ntohs before the comparison.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_family != AF_INET || ntohs(local.sin_port) != request.local_port)
    return false;
  // The call above wrote its result size into length, so it is set again.
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      ntohs(peer.sin_port) != request.remote_port)
    return false;
  std::array<char, INET_ADDRSTRLEN> address{};
  return ::inet_ntop(AF_INET, &peer.sin_addr, address.data(), address.size()) != nullptr &&
         request.remote_addr == address.data();
}

}  // namespace

bool drop_connection(const httplib::Request& request) {
  std::error_code error;
  // With the error code passed in, a directory that cannot be opened gives an empty loop and the
  // answer false.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    if (is_connection_of(fd, request)) return ::shutdown(fd, SHUT_RDWR) == 0;
  }
  return false;
}

}  // namespace corvane::devgateway
