// The TLS connection to the broker and the AES-GCM payload protection.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <mbedtls/asn1.h>
#include <mbedtls/base64.h>
#include <mbedtls/debug.h>
#include <mbedtls/gcm.h>
#include <mbedtls/oid.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/version.h>

#include <cstring>
#include <string>

#include "mqtts_tls.h"
#include "mqtts_tls_debug.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_record_door.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_fd.h"

#define TLS_TAG "MQTT"

namespace {

xrv_ulvex_mbedtls_ctx g_ctx;
pthread_mutex_t g_io_lock = PTHREAD_MUTEX_INITIALIZER;
xrv_ulvex_aes_material_fn g_aes_source = nullptr;

// Personalisation of the random generator: 13 bytes of this build.
const unsigned char kDrbgPersonalisation[13] = {'q', 'u', 'o', 'r', '_', 'm', 'q', 't', 't', 's', '_', 'v', '1'};

// The TLS debug threshold is capped: from level 3 on the library dumps record
// contents, which carry the MQTT password and payloads.
constexpr uint32_t kMaxDebugLevel = 2;

// Mbed TLS of the 2.x and 3.x generations differ in these calls.
int compat_parse_key(mbedtls_pk_context* pk, const unsigned char* key, size_t len, mbedtls_ctr_drbg_context* rng) {
#if MBEDTLS_VERSION_MAJOR >= 3
  return mbedtls_pk_parse_key(pk, key, len, nullptr, 0, mbedtls_ctr_drbg_random, rng);
#else
  (void)rng;
  return mbedtls_pk_parse_key(pk, key, len, nullptr, 0);
#endif
}
void compat_versions(mbedtls_ssl_config* conf, uint32_t min_minor, uint32_t max_minor) {
#if MBEDTLS_VERSION_MAJOR >= 3
  mbedtls_ssl_conf_min_tls_version(conf, static_cast<mbedtls_ssl_protocol_version>(0x0300 | min_minor));
  mbedtls_ssl_conf_max_tls_version(conf, static_cast<mbedtls_ssl_protocol_version>(0x0300 | max_minor));
#else
  mbedtls_ssl_conf_min_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, static_cast<int>(min_minor));
  mbedtls_ssl_conf_max_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, static_cast<int>(max_minor));
#endif
}

// Digests SHA-1, SHA-224, SHA-256, SHA-384, SHA-512 and RIPEMD-160, named by their
// identifiers so that the set means the same in every library generation; every
// public-key algorithm and curve; RSA keys of at least 1024 bits.
const mbedtls_x509_crt_profile kCertProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA1) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA224) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_RIPEMD160),
    0x0FFFFFFF,
    0x0FFFFFFF,
    1024,
};

// The library's socket send, but without SIGPIPE when the broker has gone away.
int net_send_with(void* ctx, const unsigned char* buf, size_t len, int flags) {
  int fd = static_cast<mbedtls_net_context*>(ctx)->fd;
  if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  ssize_t ret = send(fd, buf, len, MSG_NOSIGNAL | flags);
  if (ret >= 0) return static_cast<int>(ret);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_WRITE;
  if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int net_send_nosignal(void* ctx, const unsigned char* buf, size_t len) { return net_send_with(ctx, buf, len, 0); }

// Send and receive of the established connection: they never wait for the socket.
int net_send_nowait(void* ctx, const unsigned char* buf, size_t len) {
  return net_send_with(ctx, buf, len, MSG_DONTWAIT);
}

int net_recv_nowait(void* ctx, unsigned char* buf, size_t len) {
  int fd = static_cast<mbedtls_net_context*>(ctx)->fd;
  if (fd < 0) return MBEDTLS_ERR_NET_INVALID_CONTEXT;
  ssize_t ret = recv(fd, buf, len, MSG_DONTWAIT);
  if (ret >= 0) return static_cast<int>(ret);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MBEDTLS_ERR_SSL_WANT_READ;
  if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

void set_defaults(xrv_ulvex_tls_cfg* cfg) {
  std::memset(cfg, 0, sizeof *cfg);
  cfg->min_minor_ver = 3;
  cfg->max_minor_ver = 3;
  cfg->hs_timeout_ms = 10000;
  cfg->debug_level = 1;
  cfg->authmode = MBEDTLS_SSL_VERIFY_REQUIRED;
  std::snprintf(cfg->ca_path, sizeof cfg->ca_path, "%s", XRV_ULVEX_TLS_DEFAULT_CA);
  std::snprintf(cfg->cert_path, sizeof cfg->cert_path, "%s", XRV_ULVEX_TLS_DEFAULT_CLICERT);
  std::snprintf(cfg->key_path, sizeof cfg->key_path, "%s", XRV_ULVEX_TLS_DEFAULT_CLIKEY);
}

// The TLS minor versions (with major version 3) this library can negotiate; the
// handshake indexes tables of its own with them, so no other value may reach it.
#if MBEDTLS_VERSION_MAJOR >= 3
constexpr uint32_t kLowestMinor = 3;   // TLS 1.2
constexpr uint32_t kHighestMinor = 4;  // TLS 1.3
#else
constexpr uint32_t kLowestMinor = MBEDTLS_SSL_MINOR_VERSION_1;   // TLS 1.0
constexpr uint32_t kHighestMinor = MBEDTLS_SSL_MINOR_VERSION_3;  // TLS 1.2
#endif
constexpr uint32_t kDefaultMinor = 3;  // TLS 1.2

void tame_minor(uint32_t* minor, const char* which) {
  if (*minor >= kLowestMinor && *minor <= kHighestMinor) return;
  XRV_LOGE(TLS_TAG, "%s TLS minor version %u is not one of %u to %u, %u is used", which, static_cast<unsigned>(*minor),
           static_cast<unsigned>(kLowestMinor), static_cast<unsigned>(kHighestMinor),
           static_cast<unsigned>(kDefaultMinor));
  *minor = kDefaultMinor;
}

// A record read from NV is taken as it is, except where it would be unsafe: paths
// are terminated, an unknown verification mode means "required", a TLS version
// the library cannot negotiate means TLS 1.2, and the debug threshold stays below
// the levels that dump record contents.
void sanitise(xrv_ulvex_tls_cfg* cfg) {
  cfg->ca_path[sizeof cfg->ca_path - 1] = '\0';
  cfg->cert_path[sizeof cfg->cert_path - 1] = '\0';
  cfg->key_path[sizeof cfg->key_path - 1] = '\0';
  if (cfg->authmode > MBEDTLS_SSL_VERIFY_REQUIRED) cfg->authmode = MBEDTLS_SSL_VERIFY_REQUIRED;
  tame_minor(&cfg->min_minor_ver, "lowest");
  tame_minor(&cfg->max_minor_ver, "highest");
  if (cfg->debug_level > kMaxDebugLevel) cfg->debug_level = kMaxDebugLevel;
}

// The binary form of a host text that is an address (4 bytes for IPv4, 16 for
// IPv6); 0 when the text is a name. The resolver's own reading decides, so that a
// host is checked as what it connects to: it takes every numeric spelling that
// inet_aton does ("0177.0.0.1" and "127.1" are 127.0.0.1, "010.0.0.1" is 8.0.0.1),
// which a stricter parser would leave to be matched as a DNS name.
size_t address_bytes(const char* host, unsigned char out[16]) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  struct addrinfo* list = nullptr;
  if (!host || host[0] == '\0' || getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return 0;
  size_t len = 0;
  if (list->ai_family == AF_INET) {
    std::memcpy(out, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, 4);
    len = 4;
  } else if (list->ai_family == AF_INET6) {
    std::memcpy(out, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, 16);
    len = 16;
  }
  freeaddrinfo(list);
  return len;
}

// The usual text of an address of 4 or 16 bytes.
std::string address_text(const unsigned char* addr, size_t len) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (!inet_ntop(len == 4 ? AF_INET : AF_INET6, addr, text, sizeof text)) return std::string();
  return text;
}

// Whether the GeneralNames of a subjectAltName value list the address as an
// iPAddress entry ([7], the address in network order).
bool names_list_address(unsigned char* p, const unsigned char* end, const unsigned char* addr, size_t addr_len) {
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  const unsigned char* names_end = p + len;
  while (p < names_end) {
    const unsigned char tag = *p++;
    if (mbedtls_asn1_get_len(&p, names_end, &len) != 0) return false;
    if (tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | 7) && len == addr_len && std::memcmp(p, addr, len) == 0) return true;
    p += len;
  }
  return false;
}

// Whether the certificate's subjectAltName lists the address. The library keeps
// no iPAddress entries of its own, so the certificate body's extensions are read
// here; anything malformed names no address.
bool cert_names_address(const mbedtls_x509_crt* crt, const unsigned char* addr, size_t addr_len) {
  unsigned char* p = crt->tbs.p;
  const unsigned char* end = crt->tbs.p + crt->tbs.len;
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  end = p + len;
  // The body's fields up to its extensions, [3].
  const unsigned char kExtensions = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 3;
  while (p < end) {
    const unsigned char tag = *p++;
    if (mbedtls_asn1_get_len(&p, end, &len) != 0) return false;
    if (tag == kExtensions) break;
    p += len;
  }
  if (p >= end) return false;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
  end = p + len;
  while (p < end) {
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
    unsigned char* ext_end = p + len;
    mbedtls_asn1_buf oid = {MBEDTLS_ASN1_OID, 0, nullptr};
    if (mbedtls_asn1_get_tag(&p, ext_end, &oid.len, MBEDTLS_ASN1_OID) != 0) return false;
    oid.p = p;
    p += oid.len;
    if (MBEDTLS_OID_CMP(MBEDTLS_OID_SUBJECT_ALT_NAME, &oid) == 0) {
      int critical = 0;
      if (p < ext_end && *p == MBEDTLS_ASN1_BOOLEAN && mbedtls_asn1_get_bool(&p, ext_end, &critical) != 0) return false;
      if (mbedtls_asn1_get_tag(&p, ext_end, &len, MBEDTLS_ASN1_OCTET_STRING) != 0) return false;
      return names_list_address(p, p + len, addr, addr_len);
    }
    p = ext_end;
  }
  return false;
}

// Certificate check of a broker reached at an address: the library matches names
// only, so the broker's own certificate must list the address itself.
int verify_peer_address(void* arg, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  if (depth != 0 || !crt || !flags) return 0;
  const auto* ctx = static_cast<const xrv_ulvex_mbedtls_ctx*>(arg);
  const size_t addr_len = ctx->peer_addr_len;
  if (addr_len != 4 && addr_len != 16) {
    *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
    return 0;
  }
  if (cert_names_address(crt, ctx->peer_addr, addr_len)) return 0;
  XRV_LOGE(TLS_TAG, "broker certificate does not list the address %s in its subjectAltName",
           address_text(ctx->peer_addr, addr_len).c_str());
  *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  return 0;
}

void free_buffer(char*& buf) {
  if (!buf) return;
  mbedtls_platform_zeroize(buf, std::strlen(buf));
  XRV_MEM_TRACE_FREE(buf);
  xrv_pal_free(buf);
  buf = nullptr;
}

int open_failed(xrv_ulvex_mbedtls_ctx* ctx, char*& a, char*& b, const char* step) {
  free_buffer(a);
  free_buffer(b);
  xrv_ulvex_mbedtls_free(ctx);
  ctx->failed_step = step;
  ctx->failed_file = nullptr;
  return XRV_ULVEX_TLS_ERROR;
}

// A credential file that could not be read or parsed: the step and the file.
int file_failed(xrv_ulvex_mbedtls_ctx* ctx, char*& a, char*& b, const char* step, const char* file) {
  open_failed(ctx, a, b, step);
  ctx->failed_file = file;
  return XRV_ULVEX_TLS_ERROR;
}

}  // namespace

extern "C" xrv_ulvex_mbedtls_ctx* xrv_ulvex_mbedtls_get_ctx(void) { return &g_ctx; }

extern "C" void xrv_ulvex_mbedtls_io_lock(void) { pthread_mutex_lock(&g_io_lock); }
extern "C" void xrv_ulvex_mbedtls_io_unlock(void) { pthread_mutex_unlock(&g_io_lock); }

extern "C" void xrv_ulvex_mbedtls_ctx_reset(void) {
  g_ctx.sock = -1;
  std::memset(&g_ctx.cfg, 0, sizeof g_ctx.cfg);
  mbedtls_ssl_init(&g_ctx.ssl);
  mbedtls_net_init(&g_ctx.net);
  mbedtls_ssl_config_init(&g_ctx.conf);
  mbedtls_entropy_init(&g_ctx.entropy);
  mbedtls_ctr_drbg_init(&g_ctx.ctr_drbg);
  mbedtls_x509_crt_init(&g_ctx.ca_chain);
  mbedtls_x509_crt_init(&g_ctx.client_cert);
  mbedtls_pk_init(&g_ctx.client_key);
  g_ctx.peer_name[0] = '\0';
  g_ctx.peer_addr_len = 0;
  g_ctx.failed_step = nullptr;
  g_ctx.failed_file = nullptr;
  g_ctx.verify_mode = MBEDTLS_SSL_VERIFY_REQUIRED;
}

namespace {
const xrv_record::Descriptor& tls_record();
}  // namespace

extern "C" int xrv_ulvex_mbedtls_read_custom_cfg_file(xrv_ulvex_tls_cfg* cfg) {
  if (!cfg) {
    XRV_LOGE(TLS_TAG, "invalid nv param is NULL");
    return XRV_ULVEX_TLS_ERROR;
  }
  if (xrv_record::read(tls_record(), cfg) != 0) {
    XRV_LOGE(TLS_TAG, "read nv file failed");
    return XRV_ULVEX_TLS_ERROR;
  }
  sanitise(cfg);
  return 0;
}

namespace {

// The configuration's table: TLS versions the library negotiates, the
// verification modes, the debug levels that dump no record, and the three paths
// (printable ASCII, as the files are named).
constexpr xrv_field::Field kTlsFields[] = {
    {xrv_field::number("min_minor_ver", kLowestMinor, kHighestMinor), XRV_FIELD_AT(xrv_ulvex_tls_cfg, min_minor_ver)},
    {xrv_field::number("max_minor_ver", kLowestMinor, kHighestMinor), XRV_FIELD_AT(xrv_ulvex_tls_cfg, max_minor_ver)},
    {xrv_field::number("hs_timeout_ms", 0, UINT32_MAX), XRV_FIELD_AT(xrv_ulvex_tls_cfg, hs_timeout_ms)},
    {xrv_field::number("debug_level", 0, kMaxDebugLevel), XRV_FIELD_AT(xrv_ulvex_tls_cfg, debug_level)},
    {xrv_field::number("authmode", MBEDTLS_SSL_VERIFY_NONE, MBEDTLS_SSL_VERIFY_REQUIRED),
     XRV_FIELD_AT(xrv_ulvex_tls_cfg, authmode)},
    {xrv_field::text("ca_path", XRV_ULVEX_TLS_PATH_LEN - 1), XRV_FIELD_AT(xrv_ulvex_tls_cfg, ca_path)},
    {xrv_field::text("cert_path", XRV_ULVEX_TLS_PATH_LEN - 1), XRV_FIELD_AT(xrv_ulvex_tls_cfg, cert_path)},
    {xrv_field::text("key_path", XRV_ULVEX_TLS_PATH_LEN - 1), XRV_FIELD_AT(xrv_ulvex_tls_cfg, key_path)},
};
static_assert(xrv_field::all_fit(kTlsFields), "the rules fit their fields");
const xrv_record::Group kTlsGroups[] = {xrv_record::table(kTlsFields)};

void default_tls(void* out) { set_defaults(static_cast<xrv_ulvex_tls_cfg*>(out)); }

const xrv_record::Descriptor kTlsRecord = {TLS_TAG,
                                           "tls config",
                                           XRV_PAL_NVM_ID_TLS_CFG,
                                           sizeof(xrv_ulvex_tls_cfg),
                                           false,
                                           nullptr,
                                           0,
                                           nullptr,
                                           kTlsGroups,
                                           1,
                                           nullptr,
                                           0,
                                           nullptr,
                                           default_tls};

const xrv_record::Descriptor& tls_record() { return kTlsRecord; }

}  // namespace

const xrv_record::Descriptor* const* mqtts_tls_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kTlsRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" int xrv_ulvex_mbedtls_save_custom_cfg_file(const xrv_ulvex_tls_cfg* cfg) {
  if (!cfg) {
    XRV_LOGE(TLS_TAG, "invalid nv param is NULL");
    return XRV_ULVEX_TLS_ERROR;
  }
  if (xrv_record::store(kTlsRecord, *cfg) != 0) {
    XRV_LOGE(TLS_TAG, "write nv file failed");
    return XRV_ULVEX_TLS_ERROR;
  }
  XRV_LOGI(TLS_TAG, "write nv file success");
  return 0;
}

extern "C" int xrv_ulvex_mbedtls_save_x509_cert(const char* path, const char* text, uint32_t length) {
  if (!path || !text) return XRV_ULVEX_TLS_ERROR;
  std::string file = xrv_seam::path(path);
  // Owner-only, and truncated: a longer old file must not keep a tail behind the new
  // text, and the private key must not be readable by others.
  xrv_ulvex::UniqueFd fd(open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    const int e = errno;
    XRV_LOGE(TLS_TAG, "open file failed, fp:%d, file %s: %s", fd.get(), path, std::strerror(e));
    return XRV_ULVEX_TLS_ERROR;
  }
  fchmod(fd.get(), 0600);
  ssize_t w = write(fd.get(), text, length);
  const int e = errno;
  if (w < 1) {
    XRV_LOGE(TLS_TAG, "write file failed, file %s: %s", path, w < 0 ? std::strerror(e) : "nothing written");
    return XRV_ULVEX_TLS_ERROR;
  }
  return 0;
}

extern "C" char* xrv_ulvex_mbedtls_read_x509_cert(const char* path) {
  if (!path) return nullptr;
  // Each failure names the file and the reason: a credential that cannot be read
  // is told apart from a handshake the broker refused.
  std::string file = xrv_seam::path(path);
  xrv_ulvex::UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    const int e = errno;
    XRV_LOGE(TLS_TAG, "open file failed, fp:%d, file %s: %s", fd.get(), path, std::strerror(e));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    const int e = errno;
    XRV_LOGE(TLS_TAG, "cert file len failed, file %s: %s", path, std::strerror(e));
    return nullptr;
  }
  // Certificate and key files are small; a huge file is not one of ours.
  if (st.st_size < 1 || st.st_size > 1024 * 1024) {
    XRV_LOGE(TLS_TAG, "cert file len failed, file %s holds %lld bytes", path, static_cast<long long>(st.st_size));
    return nullptr;
  }
  uint32_t size = static_cast<uint32_t>(st.st_size);
  char* buf = static_cast<char*>(xrv_pal_calloc(1, size + 1));
  XRV_MEM_TRACE_MALLOC(buf, size + 1);
  if (!buf) {
    XRV_LOGE(TLS_TAG, "fatal error, malloc failed");
    return nullptr;
  }
  ssize_t r = read(fd.get(), buf, size);
  const int e = errno;
  if (r < 1) {
    XRV_LOGE(TLS_TAG, "read file failed, file %s: %s", path, r < 0 ? std::strerror(e) : "nothing to read");
    XRV_MEM_TRACE_FREE(buf);
    xrv_pal_free(buf);
    return nullptr;
  }
  return buf;
}

extern "C" void xrv_ulvex_mbedtls_nvm_init(void) {
  xrv_ulvex_mbedtls_ctx_reset();
  // A stored configuration is kept; a value its table refuses takes its
  // default and the record is written back (the writer's load step).
  const xrv_record::Loaded l = xrv_record::load(kTlsRecord, &g_ctx.cfg);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) {
    sanitise(&g_ctx.cfg);
    return;
  }
  XRV_LOGE(TLS_TAG, "read nv file failed");
  // Development credentials: only when no configuration exists at all.
  xrv_ulvex_mbedtls_save_x509_cert(XRV_ULVEX_TLS_DEFAULT_CA, xrv_ulvex_dev_ca_pem,
                                   static_cast<uint32_t>(std::strlen(xrv_ulvex_dev_ca_pem) + 1));
  xrv_ulvex_mbedtls_save_x509_cert(XRV_ULVEX_TLS_DEFAULT_CLICERT, xrv_ulvex_dev_clicert_pem,
                                   static_cast<uint32_t>(std::strlen(xrv_ulvex_dev_clicert_pem) + 1));
  xrv_ulvex_mbedtls_save_x509_cert(XRV_ULVEX_TLS_DEFAULT_CLIKEY, xrv_ulvex_dev_clikey_pem,
                                   static_cast<uint32_t>(std::strlen(xrv_ulvex_dev_clikey_pem) + 1));
  set_defaults(&g_ctx.cfg);
  xrv_ulvex_mbedtls_save_custom_cfg_file(&g_ctx.cfg);
}

extern "C" void xrv_ulvex_mbedtls_load_cert(void) {
  struct Override {
    const char* file;
    char* target;
    const char* message;
  };
  const Override overrides[] = {
      {XRV_ULVEX_TLS_OVERRIDE_CA, g_ctx.cfg.ca_path, "parse mqtt ca cert success"},
      {XRV_ULVEX_TLS_OVERRIDE_CLICERT, g_ctx.cfg.cert_path, "parse mqtt client cert success"},
      {XRV_ULVEX_TLS_OVERRIDE_CLIKEY, g_ctx.cfg.key_path, "parse mqtt pkey cert success"},
  };
  for (const Override& o : overrides) {
    char* buf = xrv_ulvex_mbedtls_read_x509_cert(o.file);
    if (!buf) continue;
    std::snprintf(o.target, XRV_ULVEX_TLS_PATH_LEN, "%s", o.file);
    free_buffer(buf);
    XRV_LOGI(TLS_TAG, "%s", o.message);
  }
}

extern "C" void xrv_ulvex_mbedtls_set_peer(xrv_ulvex_mbedtls_ctx* ctx, const char* host, const uint8_t* connected,
                                           uint32_t connected_len) {
  if (!ctx) return;
  std::snprintf(ctx->peer_name, sizeof ctx->peer_name, "%s", host ? host : "");
  ctx->peer_addr_len = 0;
  unsigned char parsed[16];
  const size_t parsed_len = address_bytes(ctx->peer_name, parsed);
  if (parsed_len == 0) return;
  // An address is checked as the address the socket reached; without a connection,
  // as the host reads.
  if (connected && (connected_len == 4 || connected_len == 16)) {
    std::memcpy(ctx->peer_addr, connected, connected_len);
    ctx->peer_addr_len = connected_len;
  } else {
    std::memcpy(ctx->peer_addr, parsed, parsed_len);
    ctx->peer_addr_len = static_cast<uint32_t>(parsed_len);
  }
  const std::string text = address_text(ctx->peer_addr, ctx->peer_addr_len);
  if (text != ctx->peer_name) {
    XRV_LOGW(TLS_TAG, "broker host %s is the address %s: its certificate must list that address", ctx->peer_name,
             text.c_str());
  }
}

extern "C" void xrv_ulvex_mbedtls_set_peer_name(xrv_ulvex_mbedtls_ctx* ctx, const char* host) {
  xrv_ulvex_mbedtls_set_peer(ctx, host, nullptr, 0);
}

extern "C" void xrv_ulvex_mbedtls_debug_print(void* ctx, int level, const char* file, int line, const char* text) {
  (void)ctx;
  (void)level;
  if (!file || !text) return;
  xrv_ulvex_mbedtls_debug_sink(file, line, text);
}

extern "C" int xrv_ulvex_mbedtls_prepare(xrv_ulvex_mbedtls_ctx* ctx, xrv_ulvex_tls_cfg* cfg) {
  if (!ctx || !cfg) {
    XRV_LOGE(TLS_TAG, "failed for params");
    if (ctx) {
      ctx->failed_step = "parameters";
      ctx->failed_file = nullptr;
    }
    return XRV_ULVEX_TLS_ERROR;
  }
  char* file_a = nullptr;
  char* file_b = nullptr;
  ctx->failed_step = nullptr;
  ctx->failed_file = nullptr;
  mbedtls_ssl_init(&ctx->ssl);
  mbedtls_net_init(&ctx->net);
  mbedtls_ssl_config_init(&ctx->conf);
  mbedtls_entropy_init(&ctx->entropy);
  mbedtls_ctr_drbg_init(&ctx->ctr_drbg);
  mbedtls_x509_crt_init(&ctx->ca_chain);
  mbedtls_x509_crt_init(&ctx->client_cert);
  mbedtls_pk_init(&ctx->client_key);
  ctx->net.fd = -1;
  ctx->sock = -1;

  sanitise(cfg);
  int ret = mbedtls_ctr_drbg_seed(&ctx->ctr_drbg, mbedtls_entropy_func, &ctx->entropy, kDrbgPersonalisation,
                                  sizeof kDrbgPersonalisation);
  if (ret != 0) {
    XRV_LOGE(TLS_TAG, "mbedtls_ctr_drbg_seed returned %d", ret);
    return open_failed(ctx, file_a, file_b, "random generator");
  }
  ret = mbedtls_ssl_config_defaults(&ctx->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
  if (ret != 0) {
    XRV_LOGE(TLS_TAG, "mbedtls_ssl_config_defaults returned %d", ret);
    return open_failed(ctx, file_a, file_b, "configuration");
  }
  mbedtls_ssl_conf_ciphersuites(&ctx->conf, mbedtls_ssl_list_ciphersuites());
  mbedtls_ssl_conf_authmode(&ctx->conf, static_cast<int>(cfg->authmode));
  ctx->verify_mode = cfg->authmode;
  compat_versions(&ctx->conf, cfg->min_minor_ver, cfg->max_minor_ver);
  mbedtls_ssl_conf_handshake_timeout(&ctx->conf, cfg->hs_timeout_ms, cfg->hs_timeout_ms);
  mbedtls_debug_set_threshold(static_cast<int>(cfg->debug_level));

  if (cfg->authmode == MBEDTLS_SSL_VERIFY_NONE) {
    XRV_LOGE(TLS_TAG, "TLS peer verification is off: the broker is not authenticated");
  } else if (cfg->authmode == MBEDTLS_SSL_VERIFY_OPTIONAL) {
    XRV_LOGE(TLS_TAG, "TLS peer verification is optional: an unverified broker is accepted");
  }

  if (cfg->authmode == MBEDTLS_SSL_VERIFY_OPTIONAL || cfg->authmode == MBEDTLS_SSL_VERIFY_REQUIRED) {
    file_a = xrv_ulvex_mbedtls_read_x509_cert(cfg->ca_path);
    if (!file_a) {
      XRV_LOGE(TLS_TAG, "read CA file failed, file %s", cfg->ca_path);
      return file_failed(ctx, file_a, file_b, "CA file", cfg->ca_path);
    }
    size_t len = std::strlen(file_a);
    ret = mbedtls_x509_crt_parse(&ctx->ca_chain, reinterpret_cast<const unsigned char*>(file_a), len + 1);
    if (ret != 0) {
      XRV_LOGE(TLS_TAG, "mbedtls_x509_crt_parse returned -0x%x, ca len:%d, stlen:%d, file %s",
               static_cast<unsigned>(-ret), static_cast<int>(len + 1), static_cast<int>(len), cfg->ca_path);
      return file_failed(ctx, file_a, file_b, "CA file", cfg->ca_path);
    }
    free_buffer(file_a);
    mbedtls_ssl_conf_ca_chain(&ctx->conf, &ctx->ca_chain, nullptr);
  }
  if (cfg->authmode == MBEDTLS_SSL_VERIFY_REQUIRED) {
    file_a = xrv_ulvex_mbedtls_read_x509_cert(cfg->cert_path);
    if (!file_a) {
      XRV_LOGE(TLS_TAG, "read client cert file failed, file %s", cfg->cert_path);
      return file_failed(ctx, file_a, file_b, "client certificate", cfg->cert_path);
    }
    ret = mbedtls_x509_crt_parse(&ctx->client_cert, reinterpret_cast<const unsigned char*>(file_a),
                                 std::strlen(file_a) + 1);
    if (ret != 0) {
      XRV_LOGE(TLS_TAG, "mbedtls_x509_crt_parse returned -0x%x, file %s", static_cast<unsigned>(-ret), cfg->cert_path);
      return file_failed(ctx, file_a, file_b, "client certificate", cfg->cert_path);
    }
    file_b = xrv_ulvex_mbedtls_read_x509_cert(cfg->key_path);
    if (!file_b) {
      XRV_LOGE(TLS_TAG, "TlsSock Cfg: read client key file failed, file %s", cfg->key_path);
      return file_failed(ctx, file_a, file_b, "client key", cfg->key_path);
    }
    ret = compat_parse_key(&ctx->client_key, reinterpret_cast<const unsigned char*>(file_b), std::strlen(file_b) + 1,
                           &ctx->ctr_drbg);
    if (ret != 0) {
      // A key, not a certificate: the line names what was parsed.
      XRV_LOGE(TLS_TAG, "mbedtls_pk_parse_key returned -0x%x, file %s", static_cast<unsigned>(-ret), cfg->key_path);
      return file_failed(ctx, file_a, file_b, "client key", cfg->key_path);
    }
    free_buffer(file_a);
    free_buffer(file_b);
    ret = mbedtls_ssl_conf_own_cert(&ctx->conf, &ctx->client_cert, &ctx->client_key);
    if (ret != 0) {
      XRV_LOGE(TLS_TAG, "mbedtls_ssl_conf_own_cert returned %d", ret);
      return open_failed(ctx, file_a, file_b, "own certificate");
    }
  }

  mbedtls_ssl_conf_dbg(&ctx->conf, xrv_ulvex_mbedtls_debug_print, nullptr);
  mbedtls_ssl_conf_read_timeout(&ctx->conf, 5000);
  mbedtls_ssl_conf_session_tickets(&ctx->conf, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);
  mbedtls_ssl_conf_cert_profile(&ctx->conf, &kCertProfile);
  mbedtls_ssl_conf_rng(&ctx->conf, mbedtls_ctr_drbg_random, &ctx->ctr_drbg);

  ret = mbedtls_ssl_setup(&ctx->ssl, &ctx->conf);
  if (ret != 0) {
    XRV_LOGE(TLS_TAG, "failed --- mbedtls_ssl_setup returned %d", ret);
    return open_failed(ctx, file_a, file_b, "ssl set-up");
  }
  return 0;
}

extern "C" int xrv_ulvex_mbedtls_handshake(xrv_ulvex_mbedtls_ctx* ctx, int32_t socket) {
  if (!ctx) {
    XRV_LOGE(TLS_TAG, "failed for params");
    return XRV_ULVEX_TLS_ERROR;
  }
  char* none_a = nullptr;
  char* none_b = nullptr;
  ctx->net.fd = socket;
  ctx->sock = socket;
  mbedtls_ssl_set_bio(&ctx->ssl, &ctx->net, net_send_nosignal, mbedtls_net_recv, mbedtls_net_recv_timeout);
  // The server's certificate must name the broker we asked for, not merely come from
  // the trusted CA: a host name among its names, an address among its addresses.
  if (ctx->verify_mode != MBEDTLS_SSL_VERIFY_NONE && ctx->peer_name[0] != '\0') {
    if (ctx->peer_addr_len != 0) {
      mbedtls_ssl_set_verify(&ctx->ssl, verify_peer_address, ctx);
    } else {
      int ret = mbedtls_ssl_set_hostname(&ctx->ssl, ctx->peer_name);
      if (ret != 0) {
        XRV_LOGE(TLS_TAG, "mbedtls_ssl_set_hostname returned -0x%x", static_cast<unsigned>(-ret));
        return open_failed(ctx, none_a, none_b, "host name");
      }
    }
  }
  mbedtls_net_set_block(&ctx->net);

  int ret;
  while ((ret = mbedtls_ssl_handshake(&ctx->ssl)) != 0) {
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) continue;
    XRV_LOGE(TLS_TAG, "failed --- mbedtls_ssl_handshake returned -0x%x", static_cast<unsigned>(-ret));
    return open_failed(ctx, none_a, none_b, XRV_ULVEX_TLS_STEP_HANDSHAKE);
  }
  return 0;
}

extern "C" int xrv_ulvex_mbedtls_open(xrv_ulvex_mbedtls_ctx* ctx, int32_t socket, xrv_ulvex_tls_cfg* cfg) {
  if (xrv_ulvex_mbedtls_prepare(ctx, cfg) != 0) return XRV_ULVEX_TLS_ERROR;
  return xrv_ulvex_mbedtls_handshake(ctx, socket);
}

extern "C" void xrv_ulvex_mbedtls_io_nonblocking(xrv_ulvex_mbedtls_ctx* ctx) {
  if (!ctx) return;
  mbedtls_ssl_set_bio(&ctx->ssl, &ctx->net, net_send_nowait, net_recv_nowait, nullptr);
}

extern "C" void xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_ctx* ctx) {
  if (!ctx) return;
  ctx->net.fd = -1;
  ctx->sock = -1;
  mbedtls_x509_crt_free(&ctx->ca_chain);
  mbedtls_x509_crt_free(&ctx->client_cert);
  mbedtls_pk_free(&ctx->client_key);
  mbedtls_ssl_free(&ctx->ssl);
  mbedtls_ssl_config_free(&ctx->conf);
  mbedtls_ctr_drbg_free(&ctx->ctr_drbg);
  mbedtls_entropy_free(&ctx->entropy);
}

// ---- Payload protection ----
//
// The wire form is the platform's: base64 of ciphertext followed by the 16-byte GCM
// tag, one key and one 12-byte IV for every message of a connection in both
// directions, no additional data.

extern "C" void xrv_ulvex_mbedtls_aes_set_material_source(xrv_ulvex_aes_material_fn fn) { g_aes_source = fn; }

namespace {

bool take_material(xrv_ulvex_aes_material* m) {
  std::memset(m, 0, sizeof *m);
  xrv_ulvex_aes_material_fn fn = g_aes_source;
  if (!fn || fn(m) != 0 || !m->key || !m->iv) {
    XRV_LOGE(TLS_TAG, "failed --- no payload key");
    return false;
  }
  return true;
}

void* trace_alloc(uint32_t size, bool zero) {
  void* p = zero ? xrv_pal_calloc(1, size) : xrv_pal_malloc(size);
  XRV_MEM_TRACE_MALLOC(p, size);
  return p;
}

void trace_free(void* p, uint32_t wipe) {
  if (!p) return;
  mbedtls_platform_zeroize(p, wipe);
  XRV_MEM_TRACE_FREE(p);
  xrv_pal_free(p);
}

}  // namespace

extern "C" char* xrv_ulvex_mbedtls_aes_encrypt_process(const uint8_t* plain, uint32_t plain_len, uint32_t* out_len) {
  XRV_LOGD(TLS_TAG, "aes encrypt");
  if (!plain || plain_len == 0 || plain_len > 0x7FFFFFF0u) {
    XRV_LOGE(TLS_TAG, "wrong aes input buffer.");
    return nullptr;
  }
  xrv_ulvex_aes_material m;
  if (!take_material(&m)) return nullptr;
  const uint32_t sealed_len = plain_len + 16;
  uint8_t* sealed = static_cast<uint8_t*>(trace_alloc(sealed_len, false));
  if (!sealed) {
    XRV_LOGE(TLS_TAG, "failed --- malloc fail");
    return nullptr;
  }
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  char* text = nullptr;
  int ret = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, m.key, m.key_len * 8);
  if (ret != 0) {
    XRV_LOGE(TLS_TAG, "failed --- mbedtls_gcm_setkey returned -0x%x", static_cast<unsigned>(-ret));
  } else {
    unsigned char tag[16];
    ret = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain_len, m.iv, 12, nullptr, 0, plain, sealed, 16, tag);
    if (ret != 0) {
      XRV_LOGE(TLS_TAG, "failed --- mbedtls_gcm_crypt_and_tag returned -0x%x", static_cast<unsigned>(-ret));
    } else {
      std::memcpy(sealed + plain_len, tag, 16);
      size_t need = 0;
      mbedtls_base64_encode(nullptr, 0, &need, sealed, sealed_len);
      XRV_LOGD(TLS_TAG, "base64 length:%d", static_cast<int>(need));
      text = static_cast<char*>(trace_alloc(static_cast<uint32_t>(need), false));
      if (!text) {
        XRV_LOGE(TLS_TAG, "failed --- malloc fail");
      } else {
        size_t written = 0;
        if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(text), need, &written, sealed, sealed_len) != 0) {
          trace_free(text, static_cast<uint32_t>(need));
          text = nullptr;
        } else if (out_len) {
          *out_len = static_cast<uint32_t>(written);
        }
      }
    }
  }
  mbedtls_gcm_free(&gcm);
  trace_free(sealed, sealed_len);
  return text;
}

extern "C" uint8_t* xrv_ulvex_mbedtls_aes_decrypt_process(const char* text, uint32_t text_len, uint32_t* out_len) {
  XRV_LOGD(TLS_TAG, "aes decrypt");
  if (!text || text_len == 0) {
    XRV_LOGE(TLS_TAG, "wrong aes input buffer.");
    return nullptr;
  }
  xrv_ulvex_aes_material m;
  if (!take_material(&m)) return nullptr;
  size_t need = 0;
  int ret = mbedtls_base64_decode(nullptr, 0, &need, reinterpret_cast<const unsigned char*>(text), text_len);
  if (ret == MBEDTLS_ERR_BASE64_INVALID_CHARACTER || need < 16) {
    XRV_LOGE(TLS_TAG, "failed --- invalid base64 payload");
    return nullptr;
  }
  uint8_t* sealed = static_cast<uint8_t*>(trace_alloc(static_cast<uint32_t>(need), false));
  if (!sealed) {
    XRV_LOGE(TLS_TAG, "failed --- malloc fail");
    return nullptr;
  }
  size_t n = 0;
  ret = mbedtls_base64_decode(sealed, need, &n, reinterpret_cast<const unsigned char*>(text), text_len);
  if (ret != 0 || n < 16) {
    XRV_LOGE(TLS_TAG, "failed --- invalid base64 payload");
    trace_free(sealed, static_cast<uint32_t>(need));
    return nullptr;
  }
  const uint32_t cipher_len = static_cast<uint32_t>(n - 16);
  uint8_t* plain = static_cast<uint8_t*>(trace_alloc(cipher_len + 1, true));
  if (!plain) {
    XRV_LOGE(TLS_TAG, "failed --- malloc fail");
    trace_free(sealed, static_cast<uint32_t>(need));
    return nullptr;
  }
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  bool ok = false;
  ret = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, m.key, m.key_len * 8);
  if (ret != 0) {
    XRV_LOGE(TLS_TAG, "failed --- mbedtls_gcm_setkey returned -0x%x", static_cast<unsigned>(-ret));
  } else {
    ret = mbedtls_gcm_auth_decrypt(&gcm, cipher_len, m.iv, 12, nullptr, 0, sealed + cipher_len, 16, sealed, plain);
    if (ret != 0) {
      XRV_LOGE(TLS_TAG, "failed --- mbedtls_gcm_auth_decrypt returned -0x%x", static_cast<unsigned>(-ret));
    } else {
      ok = true;
    }
  }
  mbedtls_gcm_free(&gcm);
  trace_free(sealed, static_cast<uint32_t>(need));
  if (!ok) {
    trace_free(plain, cipher_len + 1);
    return nullptr;
  }
  plain[cipher_len] = '\0';
  if (out_len) *out_len = cipher_len;
  return plain;
}
