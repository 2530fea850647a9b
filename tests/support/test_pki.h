#pragma once

#include <filesystem>

// Certificates for a local HTTPS server, made fresh for each test run.
struct TestPki {
    std::filesystem::path ca_file;  // PEM of the test CA
    // Server certificate for IP 127.0.0.1 and DNS localhost, signed by the CA.
    std::filesystem::path cert_file, key_file;
    // The same names signed by another CA, which a client trusting ca_file must refuse.
    std::filesystem::path other_cert_file, other_key_file;
};

// Writes a test CA (`folder`/ca.pem), a server certificate it signed and one signed by
// another CA into `folder`, creating it when needed, replacing earlier files. Throws
// std::runtime_error or std::filesystem::filesystem_error.
TestPki make_test_pki(const std::filesystem::path& folder);
