// The LPA stand-in's download against the local platform's SM-DP+: the profile
// arrives disabled, and each way a download fails has its own code.
#include <cstring>

#include "esim_fixture.h"
#include "esim_platform.h"

namespace esim_test {
namespace {

class LpaDownloadTest : public EsimTest {
 protected:
  void SetUp() override {
    EsimTest::SetUp();
    p_ = use_platform(root_);
    ASSERT_NE(nullptr, p_);
    cert_ = "/etc/smdp+.cer";  // the library resolves it under the run root
    xrv_lpa_host_set_timeouts(3000, 10000);
  }
  void TearDown() override {
    xrv_lpa_host_set_timeouts(0, 0);
    EsimTest::TearDown();
  }
  // 0 when installed, else the code of the failure.
  uint32_t download(const std::string& code) {
    uint8_t params[LPA_DOWNLOAD_PARAMS_SIZE] = {};
    int32_t installed = 0;
    if (lpaDownloadProfile(code.c_str(), params, &installed) != 0) {
      EXPECT_EQ(installed, 1);
      return 0;
    }
    return lpaGetErrorCode();
  }
  std::string code(const std::string& matching_id) { return "1$" + p_->smdp_address() + "$" + matching_id; }
  const xrv_sim::EuiccProfile* profile(const std::string& iccid) {
    profiles_ = card().profiles();
    for (const auto& p : profiles_) {
      if (p.iccid == iccid) return &p;
    }
    return nullptr;
  }

  xrv::sim::LocalPlatform* p_ = nullptr;
  std::string cert_;
  std::vector<xrv_sim::EuiccProfile> profiles_;
};

TEST_F(LpaDownloadTest, TheProfileOfAMatchingIdArrivesDisabledOnce) {
  p_->add_smdp_profile("MATCH-lpa-1", "8986000000000000099", 0, "test profile");
  ASSERT_NE(lpaManagerES9Plus_setCertPath(cert_.c_str()), 0);
  EXPECT_EQ(download("LPA:" + code("MATCH-lpa-1")), 0u);
  const xrv_sim::EuiccProfile* p = profile("8986000000000000099");
  ASSERT_NE(nullptr, p);
  EXPECT_FALSE(p->enabled);
  EXPECT_EQ(p->profile_class, 0u);
  EXPECT_EQ(p->name, "test profile");
  const auto d = p_->smdp_downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].eid, card().eid());
  // Single use: the second attempt is refused.
  EXPECT_EQ(download(code("MATCH-lpa-1")), LPA_ERR_MATCHING_ID_UNKNOWN);
  EXPECT_EQ(p_->smdp_downloads().back().verdict, "matching id already used");
  // The library's own journal keeps no matching id.
  for (size_t i = 0; i < xrv_lpa_host_call_count(); ++i) {
    char line[256];
    ASSERT_EQ(xrv_lpa_host_call_get(i, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).find("MATCH-lpa-1"), std::string::npos) << line;
  }
}

TEST_F(LpaDownloadTest, EachFailureHasItsCode) {
  p_->add_smdp_profile("MATCH-lpa-2", "8986000000000000098", 1, "");
  // No certificate file given yet: nothing is tried.
  EXPECT_EQ(download(code("MATCH-lpa-2")), LPA_ERR_NO_CERT_PATH);
  EXPECT_TRUE(p_->smdp_downloads().empty());
  // A file that is not the SM-DP+'s CA: the peer is not trusted.
  root_.write_file("/tmp/other.cer", "-----BEGIN CERTIFICATE-----\nnone\n-----END CERTIFICATE-----\n");
  ASSERT_NE(lpaManagerES9Plus_setCertPath("/tmp/other.cer"), 0);
  EXPECT_EQ(download(code("MATCH-lpa-2")), LPA_ERR_SMDP_UNREACHABLE);
  ASSERT_NE(lpaManagerES9Plus_setCertPath(cert_.c_str()), 0);
  struct Case {
    std::string code;
    uint32_t error;
  } cases[] = {{code("NO-SUCH-ID"), LPA_ERR_MATCHING_ID_UNKNOWN},
               {"1$127.0.0.1:1$MATCH-lpa-2", LPA_ERR_SMDP_UNREACHABLE},
               {"2$" + p_->smdp_address() + "$MATCH-lpa-2", LPA_ERR_ACTIVATION_CODE},
               {"1$" + p_->smdp_address(), LPA_ERR_ACTIVATION_CODE}};
  for (const auto& c : cases) EXPECT_EQ(download(c.code), c.error) << c.code;
  EXPECT_EQ(profile("8986000000000000098"), nullptr);
  // The card's own refusal: the enabled profile is not deleted.
  uint8_t enabled[10];
  const std::string on = card().enabled_iccid();
  ASSERT_EQ(on.size(), 20u);
  for (size_t i = 0; i < 10; ++i) {
    enabled[i] = static_cast<uint8_t>((on[2 * i] - '0') | ((on[2 * i + 1] - '0') << 4));
  }
  EXPECT_EQ(lpaDeleteProfileByIccid(enabled, 10), 0);
  EXPECT_EQ(lpaGetErrorCode(), LPA_ERR_PROFILE_ENABLED_DELETE);
  // Then the download goes through.
  EXPECT_EQ(download(code("MATCH-lpa-2")), 0u);
}

}  // namespace
}  // namespace esim_test
