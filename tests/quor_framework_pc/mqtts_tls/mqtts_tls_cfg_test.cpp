// The TLS configuration record, its defaults, the default credential files and the
// override files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "mqtts_tls.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_test_support.h"

namespace {

// Exercises how the TLS configuration record is set up at start, repaired, overridden and kept in
// NV, and how credential files are read and written, all under a per-test root directory. Most
// tests prepare files or an NV record first, then run the init call, and compare the shared
// context's configuration with the record read back from NV. The credential directory is made in
// advance because the default files are written into it; one test removes it again to see the
// failure path. The last test parses the built-in credentials with Mbed TLS itself.
class TlsCfg : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_test::make_dirs(root_.at("/data/quor_mbedtls"));
  }
  // Returns only the permission bits, without the file type. A file that can't be examined gives
  // 0, so a comparison with 0600 also fails when the file is missing.
  mode_t mode_of(const std::string& abs) {
    struct stat st;
    if (stat(root_.at(abs).c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
};

TEST_F(TlsCfg, FirstStartWritesDevelopmentCredentialsAndDefaults) {
  xrv_ulvex_mbedtls_nvm_init();
  struct File {
    const char* path;
    const char* text;
  };
  for (const File& f : {File{XRV_ULVEX_TLS_DEFAULT_CA, xrv_ulvex_dev_ca_pem},
                        File{XRV_ULVEX_TLS_DEFAULT_CLICERT, xrv_ulvex_dev_clicert_pem},
                        File{XRV_ULVEX_TLS_DEFAULT_CLIKEY, xrv_ulvex_dev_clikey_pem}}) {
    std::string content = root_.read_file(f.path);
    // The terminating NUL is written to the file as well, hence one byte more than the text. Mbed
    // TLS needs that NUL counted in the length when it parses PEM.
    EXPECT_EQ(std::strlen(f.text) + 1, content.size()) << f.path;
    EXPECT_EQ('\0', content.back());
    EXPECT_NE(std::string::npos, content.find("\r\n"));
    EXPECT_EQ(0600u, mode_of(f.path)) << f.path;
  }
  EXPECT_NE(std::string::npos, std::string(xrv_ulvex_dev_clikey_pem).find("BEGIN RSA PRIVATE KEY"));

  xrv_ulvex_tls_cfg nv;
  // The fill pattern makes a field that the NV read leaves untouched show up as a mismatch instead
  // of passing by chance.
  std::memset(&nv, 0xAA, sizeof nv);
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<uint8_t*>(&nv), sizeof nv));
  EXPECT_EQ(0u, nv.reserved0);
  EXPECT_EQ(3u, nv.min_minor_ver);
  EXPECT_EQ(3u, nv.max_minor_ver);
  EXPECT_EQ(10000u, nv.hs_timeout_ms);
  EXPECT_EQ(1u, nv.debug_level);
  EXPECT_EQ(2u, nv.authmode);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CA, nv.ca_path);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CLICERT, nv.cert_path);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CLIKEY, nv.key_path);
  // Compares every byte, so the running configuration and the stored record must agree in all
  // fields, including those not checked by name above.
  EXPECT_EQ(0, std::memcmp(&nv, &xrv_ulvex_mbedtls_get_ctx()->cfg, sizeof nv));
}

TEST_F(TlsCfg, AnExistingConfigurationIsUsedAndNoFileIsWritten) {
  xrv_ulvex_tls_cfg cfg;
  // Zeroing leaves the certificate and key paths as empty strings, and the save still has to
  // accept such a record.
  std::memset(&cfg, 0, sizeof cfg);
  cfg.authmode = 1;
  cfg.min_minor_ver = cfg.max_minor_ver = 3;
  std::strcpy(cfg.ca_path, "/pki/ca.crt");
  ASSERT_EQ(0, xrv_ulvex_mbedtls_save_custom_cfg_file(&cfg));
  xrv_ulvex_mbedtls_nvm_init();
  // The default CA file would exist had init taken the first-start path, so its absence shows that
  // the stored record was used.
  EXPECT_FALSE(root_.exists(XRV_ULVEX_TLS_DEFAULT_CA));
  EXPECT_EQ(1u, xrv_ulvex_mbedtls_get_ctx()->cfg.authmode);
  EXPECT_STREQ("/pki/ca.crt", xrv_ulvex_mbedtls_get_ctx()->cfg.ca_path);
}

TEST_F(TlsCfg, UnsafeValuesFromNvAreTamed) {
  xrv_ulvex_tls_cfg cfg;
  // Each byte becomes 0x41, so the four-byte time-out reads 0x41414141 and each path fills its
  // array with no end, where a plain string function would run on into the next field.
  std::memset(&cfg, 'A', sizeof cfg);  // no terminators anywhere
  cfg.authmode = 7;
  cfg.debug_level = 4;
  // The record writer stores no such record; one an older version wrote, or
  // written by hand, is read all the same.
  EXPECT_NE(0, xrv_ulvex_mbedtls_save_custom_cfg_file(&cfg));
  // Writing straight to NV goes round the check in the save function, which has just refused this
  // record.
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
  xrv_ulvex_mbedtls_nvm_init();
  // Each value the table refuses takes its default, and the record is written
  // back so; the handshake time-out, which takes any value, stays.
  const xrv_ulvex_tls_cfg& got = xrv_ulvex_mbedtls_get_ctx()->cfg;
  EXPECT_EQ(2u, got.authmode) << "an unknown mode means required";
  EXPECT_EQ(1u, got.debug_level) << "record dumps stay off";
  EXPECT_EQ(3u, got.min_minor_ver);
  EXPECT_EQ(3u, got.max_minor_ver);
  EXPECT_EQ(0x41414141u, got.hs_timeout_ms);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CA, got.ca_path);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CLIKEY, got.key_path);
  xrv_ulvex_tls_cfg nv;
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<uint8_t*>(&nv), sizeof nv));
  EXPECT_EQ(0, std::memcmp(&got, &nv, sizeof nv));
  EXPECT_TRUE(xrv_test::diag_contains("tls config record: authmode 7 outside 0-2, the default 2 taken"));
  EXPECT_TRUE(xrv_test::diag_contains("tls config record: ca_path longer than 100 characters, the default taken"));
}

TEST_F(TlsCfg, DefaultFilesAreTruncatedAndOwnerOnly) {
  // Longer than the built-in key, so a write without truncation would leave the file at 5000
  // bytes.
  std::string longer(5000, 'z');
  root_.write_file(XRV_ULVEX_TLS_DEFAULT_CLIKEY, longer);
  // The mode is set explicitly because the umask may narrow it at creation. A mode given to open
  // applies only to a new file, so an existing 0666 file must be tightened separately.
  chmod(root_.at(XRV_ULVEX_TLS_DEFAULT_CLIKEY).c_str(), 0666);
  xrv_ulvex_mbedtls_nvm_init();
  std::string content = root_.read_file(XRV_ULVEX_TLS_DEFAULT_CLIKEY);
  EXPECT_EQ(std::strlen(xrv_ulvex_dev_clikey_pem) + 1, content.size()) << "no old tail";
  EXPECT_EQ(0600u, mode_of(XRV_ULVEX_TLS_DEFAULT_CLIKEY));
}

TEST_F(TlsCfg, MissingDirectoryStillSavesTheConfiguration) {
  xrv_test::remove_tree(root_.at("/data/quor_mbedtls"));
  xrv_ulvex_mbedtls_nvm_init();
  EXPECT_TRUE(xrv_test::diag_contains("open file failed"));
  xrv_ulvex_tls_cfg nv;
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<uint8_t*>(&nv), sizeof nv));
  EXPECT_EQ(2u, nv.authmode);
}

TEST_F(TlsCfg, OnlyReadableOverridesReplaceTheirPath) {
  xrv_ulvex_mbedtls_nvm_init();
  // Three cases in one run: the key override has content, the certificate override is empty and
  // the CA override is absent. Only the first may replace its path.
  root_.write_file(XRV_ULVEX_TLS_OVERRIDE_CLIKEY, "key text");
  root_.write_file(XRV_ULVEX_TLS_OVERRIDE_CLICERT, "");  // empty: ignored
  // Must follow init, which fills in the paths that this call then replaces in the context.
  xrv_ulvex_mbedtls_load_cert();
  const xrv_ulvex_tls_cfg& cfg = xrv_ulvex_mbedtls_get_ctx()->cfg;
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CA, cfg.ca_path);
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CLICERT, cfg.cert_path);
  EXPECT_STREQ(XRV_ULVEX_TLS_OVERRIDE_CLIKEY, cfg.key_path);
  xrv_ulvex_tls_cfg nv;
  ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<uint8_t*>(&nv), sizeof nv));
  EXPECT_STREQ(XRV_ULVEX_TLS_DEFAULT_CLIKEY, nv.key_path) << "overrides are not saved";
}

TEST_F(TlsCfg, ReadingCertificateFiles) {
  root_.write_file("/pki/a.pem", "abc");
  // The file holds three bytes and no NUL, so the reader must add the terminator. The caller owns
  // the returned buffer and releases it with xrv_pal_free.
  char* buf = xrv_ulvex_mbedtls_read_x509_cert("/pki/a.pem");
  ASSERT_NE(nullptr, buf);
  EXPECT_STREQ("abc", buf);
  xrv_pal_free(buf);
  root_.write_file("/pki/empty.pem", "");
  EXPECT_EQ(nullptr, xrv_ulvex_mbedtls_read_x509_cert("/pki/empty.pem"));
  EXPECT_TRUE(xrv_test::diag_contains("cert file len failed"));
  EXPECT_EQ(nullptr, xrv_ulvex_mbedtls_read_x509_cert("/pki/none.pem"));
  EXPECT_EQ(nullptr, xrv_ulvex_mbedtls_read_x509_cert(nullptr));
  EXPECT_EQ(XRV_ULVEX_TLS_ERROR, xrv_ulvex_mbedtls_save_x509_cert(nullptr, "x", 1));
  EXPECT_EQ(XRV_ULVEX_TLS_ERROR, xrv_ulvex_mbedtls_read_custom_cfg_file(nullptr));
  EXPECT_EQ(XRV_ULVEX_TLS_ERROR, xrv_ulvex_mbedtls_open(nullptr, 3, nullptr));
}

// A credential file read or written leaves no descriptor open, whichever step
// gave up on it; the log line shows the step each case reached.
TEST_F(TlsCfg, CredentialFilesLeaveNoDescriptorOpen) {
  root_.write_file("/pki/a.pem", "abc");
  root_.write_file("/pki/empty.pem", "");
  root_.write_file("/pki/huge.pem", "");
  // Grows the empty file to 1048577 bytes, one past the 1 MiB limit, without writing that much
  // data.
  ASSERT_EQ(0, truncate(root_.at("/pki/huge.pem").c_str(), 1024 * 1024 + 1));
  // A directory can be opened for reading and fails only at the read, so this case reaches a step
  // after the open. Opening it for writing fails at once.
  xrv_test::make_dirs(root_.at("/pki/dir.pem"));
  auto read_ok = [](const char* path) {
    char* buf = xrv_ulvex_mbedtls_read_x509_cert(path);
    if (buf) xrv_pal_free(buf);
    return buf != nullptr;
  };
  struct Case {
    const char* name;
    std::function<bool()> done;  // whether the file was read or written
    bool ok;
    const char* line;  // empty: no failure logged
  } cases[] = {
      {"read whole", [&] { return read_ok("/pki/a.pem"); }, true, ""},
      {"read of a missing file", [&] { return read_ok("/pki/none.pem"); }, false,
       "file /pki/none.pem: No such file or directory"},
      {"read of an empty file", [&] { return read_ok("/pki/empty.pem"); }, false, "file /pki/empty.pem holds 0 bytes"},
      {"read of a file over 1 MiB", [&] { return read_ok("/pki/huge.pem"); }, false,
       "file /pki/huge.pem holds 1048577 bytes"},
      {"read of a directory", [&] { return read_ok("/pki/dir.pem"); }, false,
       "read file failed, file /pki/dir.pem: Is a directory"},
      {"written whole", [] { return xrv_ulvex_mbedtls_save_x509_cert("/pki/out.pem", "xyz", 3) == 0; }, true, ""},
      {"nothing written", [] { return xrv_ulvex_mbedtls_save_x509_cert("/pki/out.pem", "xyz", 0) == 0; }, false,
       "write file failed, file /pki/out.pem: nothing written"},
      {"write over a directory", [] { return xrv_ulvex_mbedtls_save_x509_cert("/pki/dir.pem", "xyz", 3) == 0; }, false,
       "file /pki/dir.pem: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case, so that a line logged by an earlier case can't satisfy this one.
    xrv_diag_sink_clear();
    const std::map<int, std::string> before = xrv_test::open_fds();
    EXPECT_EQ(c.ok, c.done());
    // A case with an expected line must have logged it; a case with an empty one must have logged
    // nothing containing "failed".
    EXPECT_TRUE(*c.line ? xrv_test::diag_contains(c.line) : !xrv_test::diag_contains("failed"));
    EXPECT_EQ("", xrv_test::fds_left_open(before));
  }
}

TEST_F(TlsCfg, DevelopmentCredentialsParseAndMatch) {
  mbedtls_x509_crt ca, cli;
  mbedtls_pk_context key;
  mbedtls_x509_crt_init(&ca);
  mbedtls_x509_crt_init(&cli);
  mbedtls_pk_init(&key);
  // Zero means every certificate in the text parsed; a positive result would count those that did
  // not.
  ASSERT_EQ(0, mbedtls_x509_crt_parse(&ca, reinterpret_cast<const unsigned char*>(xrv_ulvex_dev_ca_pem),
                                      std::strlen(xrv_ulvex_dev_ca_pem) + 1));
  ASSERT_EQ(0, mbedtls_x509_crt_parse(&cli, reinterpret_cast<const unsigned char*>(xrv_ulvex_dev_clicert_pem),
                                      std::strlen(xrv_ulvex_dev_clicert_pem) + 1));
  ASSERT_EQ(0, mbedtls_pk_parse_key(&key, reinterpret_cast<const unsigned char*>(xrv_ulvex_dev_clikey_pem),
                                    std::strlen(xrv_ulvex_dev_clikey_pem) + 1, nullptr, 0));
  uint32_t flags = 0;
  // No host name, revocation list or callback is given, so this checks the chain to the CA, and
  // also the validity dates where the library is built with date support.
  EXPECT_EQ(0, mbedtls_x509_crt_verify(&cli, &ca, nullptr, nullptr, &flags, nullptr, nullptr));
  // Proves that the private key belongs to the client certificate, which parsing each of them
  // alone would not show.
  EXPECT_EQ(0, mbedtls_pk_check_pair(&cli.pk, &key));
  EXPECT_EQ(2048u, mbedtls_pk_get_bitlen(&key));
  mbedtls_x509_crt_free(&ca);
  mbedtls_x509_crt_free(&cli);
  mbedtls_pk_free(&key);
}

}  // namespace
