// SPDX-License-Identifier: GPL-3.0-or-later
// A file given as extra authority, read as OpenSSL will read it for the
// handshake: part of the TLS source set.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CaFileCheck.h"

namespace kovra {

std::string checkCaFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return "cannot read " + path + ": " + std::strerror(errno);
    X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr);
    if (!certificate) {
        ERR_clear_error();  // the reader's complaint stays out of later TLS errors
        return path + " holds no PEM certificate";
    }
    X509_free(certificate);
    return {};
}

}  // namespace kovra
