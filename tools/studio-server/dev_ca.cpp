/*
 * Builds a two-level certificate chain in memory with OpenSSL, then writes it out as four PEM
 * files. Two fresh P-256 keys come first, then a CA certificate signed with its own key, then a
 * server certificate signed with the CA's key; the CA must be complete by then, since its name and
 * key identifier are read for the second one. No file is written until both certificates exist,
 * and the first failure ends the run with its error text.
 */
#include "dev_ca.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "tool_files.hpp"

namespace studio {

namespace {

// Makes an OpenSSL free function a stateless unique_ptr deleter, so the early returns below
// release what they hold.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

Key make_key() { return Key(EVP_EC_gen("P-256")); }

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The values used here refer to no configuration database. The context still needs both
  // certificates: "hash" reads the subject's public key and "keyid" the issuer's key identifier.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding worked.
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A null issuer makes a self-signed CA; otherwise issuer and issuer_key must belong together.
// Gives null on failure.
Cert make_cert(EVP_PKEY* key, const char* common_name, long days, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the number fits 16 bytes in DER without a leading zero byte: 0xff
  // becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back tolerates a client clock that runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vorn development"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* signer = issuer ? issuer : cert.get();
  // A self-signed certificate copies its own subject here, so the subject must already be filled
  // in.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    ok = ok && add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  } else {
    // pathlen:0 lets this CA sign server certificates but no further CA below it.
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers everything set above.
  if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the key is written unencrypted and file mode 0600 is what limits who
  // can read it.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> make_dev_ca(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  const Key ca_key = make_key();
  const Key server_key = make_key();
  if (!ca_key || !server_key) return std::string("cannot make a key");
  const Cert ca = make_cert(ca_key.get(), "Vorn development CA", 3650, nullptr, nullptr);
  if (!ca) return std::string("cannot make the CA certificate");
  const Cert server = make_cert(server_key.get(), "127.0.0.1", 825, ca.get(), ca_key.get());
  if (!server) return std::string("cannot make the server certificate");
  // A failure part way leaves the files already written in place. Each run makes new keys, so
  // clients that trusted an earlier ca.pem need the new one.
  for (const auto& [name, text, mode] : {std::tuple{"ca-key.pem", pem_of(ca_key.get()), 0600u},
                                         std::tuple{"server-key.pem", pem_of(server_key.get()), 0600u},
                                         std::tuple{"ca.pem", pem_of(ca.get()), 0644u},
                                         std::tuple{"server.pem", pem_of(server.get()), 0644u}}) {
    if (auto error = vorn_tools::write_file_atomic(dir / name, text, mode)) return error;
  }
  return std::nullopt;
}

}  // namespace studio
