// Device identity from the simulated modem's DMS service.
#include <cstring>
#include <memory>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace {

using xrv_sim::Fault;
using xrv_test::diag_contains;

// The modem is started by each test rather than by SetUp(), so a case can choose its scenario or
// run with no modem at all, as ImeiWithoutDmsService and Constants do.
class DevinfoTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Client handles and stub state belong to the process, not to the fixture, so both are cleared
    // before a case as well as after it.
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
  }
  void TearDown() override {
    // The library's clients go first, while the modem they talk to still exists; then the modem
    // stops, and the stub is reset last. modem_ is null in cases that never called start().
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    xrv_qmi_stub_reset();
    RootedTest::TearDown();
  }
  // Loads the scenario text over the defaults and replaces any earlier modem. The new modem is
  // constructed before reset() destroys the old one, which is why the looping tests stop theirs at
  // the end of each pass. The returned reference is good until the next start().
  xrv_sim::Modem& start(const std::string& scenario = "") {
    xrv_sim::Scenario sc;
    EXPECT_TRUE(sc.load_text(scenario));
    modem_.reset(new xrv_sim::Modem(sc));
    EXPECT_TRUE(modem_->start());
    return *modem_;
  }
  // The request gets through and is answered, but the answer carries a failure result. transport()
  // differs in that the send call itself returns the error code.
  static Fault refused() {
    Fault f;
    f.kind = Fault::kResult;
    f.result = 1;
    f.error = QMI_ERR_INTERNAL_V01;
    return f;
  }
  static Fault transport(int rc) {
    Fault f;
    f.kind = Fault::kRc;
    f.rc = rc;
    return f;
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

// A caller's buffer with guard bytes behind it, to show that nothing is written
// past the size a function's buffer must have.
template <size_t N>
struct Guarded {
  // N bytes the function may use, zeroed, followed by 8 bytes of 'G'. There is no terminator
  // behind the guard, so text that fills all N bytes must be read with a bounded length.
  char buf[N + 8];
  Guarded() {
    std::memset(buf, 0, sizeof buf);
    std::memset(buf + N, 'G', 8);
  }
  bool guard_intact() const { return std::memcmp(buf + N, "GGGGGGGG", 8) == 0; }
};

TEST_F(DevinfoTest, ImeiFromTheModem) {
  start("[identity]\nimei = 864508030012345\n");
  Guarded<XRV_PAL_IMEI_SIZE> imei;
  EXPECT_EQ(0, xrv_pal_get_imei(imei.buf));
  EXPECT_STREQ("864508030012345", imei.buf);
  EXPECT_TRUE(imei.guard_intact());
  EXPECT_TRUE(diag_contains("operater success, get imei: 864508030012345"));
}

TEST_F(DevinfoTest, ImeiFailures) {
  xrv_sim::Modem& m = start("[identity]\nimei_valid = 0\n");
  EXPECT_EQ(7, xrv_pal_get_imei(nullptr));
  EXPECT_TRUE(diag_contains("get imei failed for param"));
  // The null pointer is turned away before any request goes to the modem, so the count stays 0.
  EXPECT_EQ(0u, m.request_count(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01));

  char imei[XRV_PAL_IMEI_SIZE] = "unchanged";
  // Here the modem does answer, but marks the IMEI as not valid; the caller's text must survive
  // that just as it survives the failed send below.
  EXPECT_EQ(-1, xrv_pal_get_imei(imei));
  EXPECT_TRUE(diag_contains("imei info not valid"));
  EXPECT_STREQ("unchanged", imei);

  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, transport(QMI_SERVICE_ERR));
  EXPECT_EQ(-1, xrv_pal_get_imei(imei));
  EXPECT_TRUE(diag_contains(" qmi_client_send_msg_sync QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 fail"));
  EXPECT_STREQ("unchanged", imei);
}

TEST_F(DevinfoTest, ImeiWithoutDmsService) {
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_DMS, 0);
  char imei[XRV_PAL_IMEI_SIZE] = {0};
  EXPECT_EQ(-1, xrv_pal_get_imei(imei));
  EXPECT_TRUE(diag_contains("DMS not available."));
  EXPECT_TRUE(diag_contains("Fail to get dms client"));
}

TEST_F(DevinfoTest, ImeiRequestThatTimesOutDoesNotHang) {
  Fault silent;
  // The modem stays silent, so the call can only end by its own time-out, which the log shows as
  // rc=-3.
  silent.kind = Fault::kTimeout;
  start().set_fault(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, silent);
  char imei[XRV_PAL_IMEI_SIZE] = {0};
  EXPECT_EQ(-1, xrv_pal_get_imei(imei));
  EXPECT_TRUE(diag_contains("rc=-3 (Timeout)"));
}

TEST_F(DevinfoTest, ModelCopiesItsLengthAtMostTheField) {
  // model_length makes the modem report a length other than the text's own. With 200 reported for
  // 36 characters, the copy stops at 32, "A" to "Z" and then "012345"; with 4 reported,
  // "EM060K-GL" becomes "EM06".
  const struct {
    const char* scenario;
    std::string want;
  } cases[] = {
      {"[identity]\nmodel = EM060K-GL\n", "EM060K-GL"},
      {"[identity]\nmodel = \n", ""},
      {"[identity]\nmodel = ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\nmodel_length = 200\n",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {"[identity]\nmodel = EM060K-GL\nmodel_length = 4\n", "EM06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    start(c.scenario);
    // The library keeps its DMS client once made, so it is dropped here to have this pass open a
    // new one to the modem just started.
    xrv_pal_qmi_host_reset_clients();
    Guarded<XRV_PAL_MODEL_SIZE - 1> model;  // the model's 32 characters; the caller's terminator stays
    EXPECT_EQ(0, xrv_pal_get_model(model.buf));
    // A model of 32 characters fills the buffer without a terminator, and strnlen() keeps the read
    // from running on into the guard.
    EXPECT_EQ(c.want, std::string(model.buf, strnlen(model.buf, XRV_PAL_MODEL_SIZE - 1)));
    EXPECT_TRUE(model.guard_intact());
    modem_->stop();
  }
}

TEST_F(DevinfoTest, FirmwareIsCutAtTheFirstUnderscore) {
  // The cut falls at the first underscore, so "A_B_C" gives "A" and "_LEADING" gives an empty
  // string. The 600-character version has none and is limited to 531 characters instead.
  const struct {
    std::string firmware;
    std::string want;
  } cases[] = {
      {"SDX12.LE.1.0_R01A02", "SDX12.LE.1.0"},
      {"A_B_C", "A"},
      {"NOUNDERSCORE", "NOUNDERSCORE"},
      {"_LEADING", ""},
      {std::string(600, 'F'), std::string(531, 'F')},
  };
  for (const auto& c : cases) {
    // Only the first 20 characters, to keep the 600-character case from flooding a failure
    // message.
    SCOPED_TRACE(c.firmware.substr(0, 20));
    start("[identity]\nfirmware = " + c.firmware + "\n");
    xrv_pal_qmi_host_reset_clients();
    Guarded<XRV_PAL_FIRMWARE_VERSION_SIZE> fw;
    EXPECT_EQ(0, xrv_pal_get_firmware_version(fw.buf));
    EXPECT_EQ(c.want, std::string(fw.buf));
    EXPECT_TRUE(fw.guard_intact());
    modem_->stop();
  }
}

TEST_F(DevinfoTest, VendorRequestFailures) {
  xrv_sim::Modem& m = start();
  char text[XRV_PAL_FIRMWARE_VERSION_SIZE] = {0};
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_VENDOR_GET_MODEL_REQ_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_model(text));
  EXPECT_TRUE(diag_contains("modelid info is invaild"));
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_VENDOR_GET_FIRMWARE_REQ_V01, refused());
  EXPECT_EQ(-1, xrv_pal_get_firmware_version(text));
  EXPECT_TRUE(diag_contains("version info is invaild"));
  // Same request as before, but now the send fails instead of the answer, and that takes a
  // different path with its own log line.
  m.set_fault(XRV_QMI_SVC_DMS, QMI_DMS_VENDOR_GET_FIRMWARE_REQ_V01, transport(QMI_TIMEOUT_ERR));
  EXPECT_EQ(-1, xrv_pal_get_firmware_version(text));
  EXPECT_TRUE(diag_contains("qmi send message fail error:0"));
  // The buffer began as zeros and was passed to all three failing calls, so an empty string shows
  // that none of them left text at its start.
  EXPECT_STREQ("", text);
}

TEST_F(DevinfoTest, DmsClientIsCreatedOnce) {
  start();
  EXPECT_EQ(0, xrv_pal_qmi_device_client_init());
  qmi_client_type h = xrv_pal_qmi_get_dms_client();
  EXPECT_NE(0, h);
  EXPECT_EQ(0, xrv_pal_qmi_device_client_init());
  EXPECT_TRUE(diag_contains("dms client already initialized. Handle " + std::to_string(h) + "."));
  // The second initialisation succeeds and keeps the first handle; the stub's count of 1 proves
  // that no second client was opened behind it.
  EXPECT_EQ(1u, xrv_qmi_stub_init_count(XRV_QMI_SVC_DMS));
}

TEST_F(DevinfoTest, Constants) {
  // No modem is started in this case, so these three values have to come from the library without
  // a DMS answer.
  Guarded<XRV_PAL_CHIP_TYPE_SIZE> chip;
  EXPECT_EQ(0, xrv_pal_get_chip_type(chip.buf));
  EXPECT_STREQ("SDX12", chip.buf);
  EXPECT_TRUE(chip.guard_intact());
  EXPECT_TRUE(diag_contains("get chip type: SDX12"));
  EXPECT_EQ(2, xrv_pal_get_sim_cd_state());
  EXPECT_EQ(1, xrv_pal_get_current_oem());
}

}  // namespace
