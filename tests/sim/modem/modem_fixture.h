// A simulated modem in the test's own root, and a recorder of the indications a
// stand-in client receives.
#ifndef XRV_TEST_MODEM_FIXTURE_H
#define XRV_TEST_MODEM_FIXTURE_H

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "xrv_qmi_client.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_modem.h"
#include "xrv_test_support.h"

namespace xrv_test {

struct ReceivedInd {
  unsigned msg_id;
  std::vector<uint8_t> bytes;
  std::thread::id thread;
};

// A recorder outlives the clients that report to it: the clients attached to it
// are released when it goes (their callbacks may still be running on the
// client's reader thread until then).
class IndRecorder {
 public:
  IndRecorder() = default;
  IndRecorder(const IndRecorder&) = delete;
  IndRecorder& operator=(const IndRecorder&) = delete;
  ~IndRecorder() {
    for (qmi_client_type h : clients_) qmi_client_release(h);
  }
  // The recorder releases h when it goes.
  void attach(qmi_client_type h) { clients_.push_back(h); }
  static void callback(qmi_client_type, unsigned int msg_id, void* buf, unsigned int len, void* data) {
    auto* self = static_cast<IndRecorder*>(data);
    std::lock_guard<std::mutex> g(self->mu_);
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    self->inds_.push_back({msg_id, std::vector<uint8_t>(b, b + len), std::this_thread::get_id()});
    self->cv_.notify_all();
  }
  // Waits until n indications arrived; false after the time-out.
  bool wait_for(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return inds_.size() >= n; });
  }
  std::vector<ReceivedInd> all() {
    std::lock_guard<std::mutex> g(mu_);
    return inds_;
  }
  template <class T>
  static T as(const ReceivedInd& r) {
    T t;
    std::memset(&t, 0, sizeof t);
    std::memcpy(&t, r.bytes.data(), r.bytes.size() < sizeof t ? r.bytes.size() : sizeof t);
    return t;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ReceivedInd> inds_;
  std::vector<qmi_client_type> clients_;
};

class ModemTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_qmi_stub_reset();
  }
  void TearDown() override {
    for (qmi_client_type h : clients_) qmi_client_release(h);
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    RootedTest::TearDown();
  }
  xrv_sim::Modem& start_modem(const std::string& scenario_text = "") {
    xrv_sim::Scenario sc;
    std::string err;
    EXPECT_TRUE(sc.load_text(scenario_text, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    EXPECT_TRUE(modem_->start());
    return *modem_;
  }
  // A stand-in client of the service, closed at the end of the test, or with its
  // recorder when it has one: a test's recorder goes before TearDown runs, and an
  // indication still on its way must not reach it.
  qmi_client_type client(qmi_idl_service_object_type obj, IndRecorder* rec = nullptr) {
    qmi_client_type h = 0;
    qmi_client_os_params os{};
    EXPECT_EQ(QMI_NO_ERR, qmi_client_init_instance(obj, QMI_CLIENT_INSTANCE_ANY, rec ? IndRecorder::callback : nullptr,
                                                   rec, &os, 2000, &h));
    if (h && rec) {
      rec->attach(h);
    } else if (h) {
      clients_.push_back(h);
    }
    return h;
  }
  std::unique_ptr<xrv_sim::Modem> modem_;
  std::vector<qmi_client_type> clients_;
};

}  // namespace xrv_test

#endif
