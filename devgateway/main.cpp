// devgateway: the local gateway service on a loopback address, until SIGTERM or SIGINT.
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "gateway.h"
#include "service_options.h"
#include "stop_signals.h"
#include "tls.h"

namespace {

using corvane::devgateway::Gateway;
using corvane::devgateway::ServiceOptions;

// The bound port, or -1.
int bind_server(httplib::Server& server, const ServiceOptions& options) {
  // With port 0 the system picks a free port, so the result, not the option, is the port to
  // announce.
  if (options.port == 0) return server.bind_to_any_port(options.host);
  return server.bind_to_port(options.host, options.port) ? options.port : -1;
}

}  // namespace

// Exits with 0 after help or a stop signal, 1 when setup or serving fails, and 2 for bad
// arguments.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto options = corvane::devgateway::parse_service_options(args);
  if (!options) {
    std::cerr << "devgateway: " << options.error() << '\n' << corvane::devgateway::kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << corvane::devgateway::kUsage;
    return 0;
  }

  const corvane::devgateway::StopSignals signals;
  auto server = corvane::devgateway::make_server(*options);
  if (!server) {
    std::cerr << "devgateway: " << server.error() << '\n';
    return 1;
  }
  // Declared outside the block that joins the serving thread, so it outlives every handler that
  // refers to it.
  Gateway gateway({.installer_size = options->installer_size, .seed_demo = options->seed_demo});
  (*server)->set_keep_alive_timeout(1);  // stop() waits out idle kept-alive connections
  gateway.register_routes(**server);
  const int port = bind_server(**server, *options);
  if (port < 0) {
    std::cerr << "devgateway: cannot listen on " << options->host << ':' << options->port << '\n';
    return 1;
  }
  const std::string origin =
      (options->tls ? "https://" : "http://") + options->host + ':' + std::to_string(port);
  // Must follow the bind, which settles the real port, and precede the serving thread, since
  // handlers read the origin without a lock.
  gateway.set_origin(origin);
  // endl flushes, so a process reading this through a pipe sees the address at once.
  std::cout << "listening on " << origin << std::endl;

  std::atomic<bool> served = false;
  int signal = 0;
  {
    const std::jthread serving([&] {
      (*server)->listen_after_bind();
      // Reached when listening ends for whatever reason, so the loop below also notices a server
      // that stopped by itself.
      served = true;
    });
    while (signal == 0 && !served)
      signal = signals.wait_for(std::chrono::milliseconds(100));
    // Handlers sleeping in a fault delay would otherwise hold up the end of serving.
    gateway.interrupt_waits();
    // stop() is a no-op until the listener runs, so repeat it until serving has ended.
    while (!served) {
      (*server)->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Still zero only when serving ended on its own, which counts as a failure.
  if (signal == 0) {
    std::cerr << "devgateway: serving ended without a stop signal\n";
    return 1;
  }
  return 0;
}
