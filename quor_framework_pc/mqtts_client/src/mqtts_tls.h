// The daemon's single TLS connection to the platform's broker, its configuration
// (NV item 130) with the certificate and key files it names, and the AES-GCM
// protection of MQTT payloads and password.
#ifndef MQTTS_TLS_H
#define MQTTS_TLS_H

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "xrv_ulvex_record_door.h"
extern "C" {
#endif

#define XRV_ULVEX_TLS_ERROR 3000
#define XRV_ULVEX_TLS_PATH_LEN 101

#define XRV_ULVEX_TLS_DEFAULT_CA "/data/quor_mbedtls/default_ca"
#define XRV_ULVEX_TLS_DEFAULT_CLICERT "/data/quor_mbedtls/default_clicert"
#define XRV_ULVEX_TLS_DEFAULT_CLIKEY "/data/quor_mbedtls/default_clikey"
#define XRV_ULVEX_TLS_OVERRIDE_CA "/etc/ca.crt"
#define XRV_ULVEX_TLS_OVERRIDE_CLICERT "/etc/client.crt"
#define XRV_ULVEX_TLS_OVERRIDE_CLIKEY "/etc/client.key"

// NV item 130, stored whole; integers little-endian.
typedef struct {
  uint32_t reserved0;
  uint32_t min_minor_ver;
  uint32_t max_minor_ver;
  uint32_t hs_timeout_ms;
  uint32_t debug_level;
  uint32_t authmode;  // 0 none, 1 optional, 2 required
  char ca_path[XRV_ULVEX_TLS_PATH_LEN];
  char cert_path[XRV_ULVEX_TLS_PATH_LEN];
  char key_path[XRV_ULVEX_TLS_PATH_LEN];
  uint8_t reserved1;
} xrv_ulvex_tls_cfg;

typedef struct {
  int32_t sock;
  xrv_ulvex_tls_cfg cfg;
  mbedtls_ssl_context ssl;
  mbedtls_net_context net;
  mbedtls_ssl_config conf;
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context ctr_drbg;
  mbedtls_x509_crt ca_chain;
  mbedtls_x509_crt client_cert;
  mbedtls_pk_context client_key;
  // The broker host of the next handshake; a host name is checked against the
  // server certificate.
  char peer_name[256];
  // A host that is an address: the address the certificate must list (4 or 16
  // bytes; peer_addr_len 0 for a name).
  uint8_t peer_addr[16];
  uint32_t peer_addr_len;
  // What made the last open fail: XRV_ULVEX_TLS_STEP_HANDSHAKE once the handshake
  // ran, else the set-up step that stopped it before (the CA file, the client
  // certificate or key, ...); null after a success.
  const char* failed_step;
  // The credential file of that step when it was one that could not be read or
  // parsed (one of the configuration's paths); null otherwise.
  const char* failed_file;
  // The peer verification of the prepared connection (authmode).
  uint32_t verify_mode;
} xrv_ulvex_mbedtls_ctx;

#define XRV_ULVEX_TLS_STEP_HANDSHAKE "handshake"

xrv_ulvex_mbedtls_ctx* xrv_ulvex_mbedtls_get_ctx(void);
void xrv_ulvex_mbedtls_ctx_reset(void);
int xrv_ulvex_mbedtls_read_custom_cfg_file(xrv_ulvex_tls_cfg* cfg);
int xrv_ulvex_mbedtls_save_custom_cfg_file(const xrv_ulvex_tls_cfg* cfg);
int xrv_ulvex_mbedtls_save_x509_cert(const char* path, const char* text, uint32_t length);
char* xrv_ulvex_mbedtls_read_x509_cert(const char* path);
void xrv_ulvex_mbedtls_nvm_init(void);
void xrv_ulvex_mbedtls_load_cert(void);
// Names the broker host that the next open checks the certificate against. A name
// must be among the certificate's names; a host that the resolver reads as an
// address, in any of its spellings, is no name: the certificate must list the
// address among its addresses. With the address the socket reached (connected,
// 4 or 16 bytes) that address is checked. Null or empty clears it.
void xrv_ulvex_mbedtls_set_peer(xrv_ulvex_mbedtls_ctx* ctx, const char* host, const uint8_t* connected,
                                uint32_t connected_len);
// The same without a connection: an address is checked as the host reads.
void xrv_ulvex_mbedtls_set_peer_name(xrv_ulvex_mbedtls_ctx* ctx, const char* host);
// The connection in two steps. The set-up reads and checks the credentials the
// record names and builds the TLS objects: it needs no socket, so that a credential
// that cannot be read stops the attempt before any connection is made. The
// handshake then runs over the connected socket (after xrv_ulvex_mbedtls_set_peer).
// Each answers 0 or 3000; a failure frees the TLS objects and names its step (and
// the file) in failed_step (failed_file).
int xrv_ulvex_mbedtls_prepare(xrv_ulvex_mbedtls_ctx* ctx, xrv_ulvex_tls_cfg* cfg);
int xrv_ulvex_mbedtls_handshake(xrv_ulvex_mbedtls_ctx* ctx, int32_t socket);
// Both steps at once, over a socket that is already connected.
int xrv_ulvex_mbedtls_open(xrv_ulvex_mbedtls_ctx* ctx, int32_t socket, xrv_ulvex_tls_cfg* cfg);
// After the handshake: reads and writes of the connection return at once instead
// of waiting for the socket (want-read, want-write); the caller waits, with a bound.
void xrv_ulvex_mbedtls_io_nonblocking(xrv_ulvex_mbedtls_ctx* ctx);
void xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_ctx* ctx);
void xrv_ulvex_mbedtls_debug_print(void* ctx, int level, const char* file, int line, const char* text);

// One TLS read or write at a time on the connection: held for a single call.
void xrv_ulvex_mbedtls_io_lock(void);
void xrv_ulvex_mbedtls_io_unlock(void);

// The built-in development credentials (written only when NV item 130 is unreadable).
extern const char xrv_ulvex_dev_ca_pem[];
extern const char xrv_ulvex_dev_clicert_pem[];
extern const char xrv_ulvex_dev_clikey_pem[];

// Payload protection. The key material is that of the current connect request;
// the MQTT client names where it lives.
typedef struct {
  const uint8_t* key;  // key_len bytes
  uint32_t key_len;    // 16, 24 or 32
  const uint8_t* iv;   // 12 bytes
} xrv_ulvex_aes_material;
typedef int (*xrv_ulvex_aes_material_fn)(xrv_ulvex_aes_material* out);
void xrv_ulvex_mbedtls_aes_set_material_source(xrv_ulvex_aes_material_fn fn);

char* xrv_ulvex_mbedtls_aes_encrypt_process(const uint8_t* plain, uint32_t plain_len, uint32_t* out_len);
uint8_t* xrv_ulvex_mbedtls_aes_decrypt_process(const char* text, uint32_t text_len, uint32_t* out_len);

#ifdef __cplusplus
}
// The descriptor of NV 130 (the record writer holds every write of it to its table).
const xrv_record::Descriptor* const* mqtts_tls_records(size_t* count);

static_assert(sizeof(xrv_ulvex_tls_cfg) == 328, "NV item 130 is 328 bytes");
static_assert(offsetof(xrv_ulvex_tls_cfg, ca_path) == 24, "ca_path at 24");
static_assert(offsetof(xrv_ulvex_tls_cfg, cert_path) == 125, "cert_path at 125");
static_assert(offsetof(xrv_ulvex_tls_cfg, key_path) == 226, "key_path at 226");
#endif

#endif
