/*
 * Finds an openssl executable and drives it to make a certificate authority and a server
 * certificate signed by it. The constructor runs its steps in one folder and in order, because the
 * signing step reads the files the earlier ones left there. A nonzero exit code at any step
 * throws.
 */
#include "test_ca.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "process.h"

namespace corvane::test {
namespace {

// `args` must not be empty, since the error message names the subcommand from its first entry.
void openssl(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  const ProcessResult result = run_process(openssl_command().string(), args, {{}, {}, folder});
  if (result.exit_code != 0)
    throw std::runtime_error("openssl " + args.front() + " failed: " + result.out + result.err);
}

}  // namespace

std::filesystem::path openssl_command() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // "/usr/bin:/bin" is cut at 8 and 13, then start becomes 14 and the loop ends. The <= also
  // visits an empty last entry; an empty entry yields plain "openssl", looked up in the current
  // directory.
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / "openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

TestCertificates::TestCertificates() {
  if (openssl_command().empty()) throw std::runtime_error("no openssl command on PATH");
  const std::filesystem::path folder = dir_.path();
  // Clients connect by IP address, so the address must be in subjectAltName for their check to
  // succeed.
  write_file(folder / "server.ext",
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
  // -nodes leaves the keys unencrypted, so no step stops to ask for a passphrase.
  const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes"};
  // -x509 makes a self-signed certificate at once, where the server's plain "req" below only makes
  // a request to be signed.
  std::vector<std::string> ca_request = {"req", "-x509"};
  ca_request.insert(ca_request.end(), ec_key.begin(), ec_key.end());
  ca_request.insert(ca_request.end(),
                    {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                     "/CN=Corvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(folder, ca_request);
  std::vector<std::string> server_request = {"req"};
  server_request.insert(server_request.end(), ec_key.begin(), ec_key.end());
  server_request.insert(server_request.end(),
                        {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
  openssl(folder, server_request);
  openssl(folder,
          {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
           "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"});
}

std::vector<std::string> TestCertificates::gateway_args() const {
  return {"--host",    "127.0.0.1",   "--port", "0", "--tls-cert", certificate().string(),
          "--tls-key", key().string()};
}

}  // namespace corvane::test
