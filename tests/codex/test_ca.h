// A throwaway certificate authority and a server certificate for IP 127.0.0.1 signed by it, made
// with the openssl command in a private folder, for HTTPS runs of devgateway.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace corvane::test {

// The openssl command found on PATH, or empty.
std::filesystem::path openssl_command();

class TestCertificates {
 public:
  // Throws std::runtime_error with openssl's output when a step fails.
  TestCertificates();

  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  std::filesystem::path certificate() const { return dir_ / "server.pem"; }
  std::filesystem::path key() const { return dir_ / "server.key"; }
  // The key of the CA: a valid key that does not belong to certificate().
  std::filesystem::path other_key() const { return dir_ / "ca.key"; }
  // devgateway's arguments for HTTPS on 127.0.0.1 with a port it picks.
  std::vector<std::string> gateway_args() const;

 private:
  TempDir dir_;
};

}  // namespace corvane::test
