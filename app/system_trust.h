// How this process loads the system's trusted certificates for OpenSSL.
//
// OpenSSL's SSL_CTX_set_default_verify_paths parses the whole system CA
// bundle (about 140 certificates) into every context it is called on. The
// BitTorrent library calls it each time its client starts, for HTTPS
// trackers, and that parse was most of the client's start-up CPU. The
// executable defines that function itself (app/system_trust.cpp), and the
// libraries it loads resolve to it: when the system's hashed certificate
// folder is there (Debian keeps it beside the bundle, with the same
// certificates), the context looks an issuer up there when a certificate is
// checked, and nothing is parsed up front. What is trusted stays the same,
// and a certificate is still checked the same way.
//
// OpenSSL's own behaviour is kept when SSL_CERT_FILE names a bundle other
// than the system's, or no folder holds certificates under their hash names.
#pragma once

#include <string>

namespace corvel::app {

// Whether the default trust is taken from the hashed certificate folders:
// file_env and dir_env are the values of SSL_CERT_FILE and SSL_CERT_DIR
// (nullptr when unset); default_file and default_dir the bundle and the
// folder OpenSSL was built with.
[[nodiscard]] bool TrustFromHashedFolder(const char* file_env, const char* dir_env,
                                         const std::string& default_file,
                                         const std::string& default_dir);

}  // namespace corvel::app
