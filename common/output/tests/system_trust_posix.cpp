/*
 * Trusts a PEM file by pointing SSL_CERT_FILE at it, restoring the earlier value afterwards.
 */
#include "common/output/tests/test_server.h"

namespace testing_support {

SystemTrust::SystemTrust(const std::string& pem_file) {
  saved_ = platform::LookupEnv("SSL_CERT_FILE").value_or("");
  platform::SetEnv("SSL_CERT_FILE", pem_file);
}

SystemTrust::~SystemTrust() { platform::SetEnv("SSL_CERT_FILE", saved_); }

}  // namespace testing_support
