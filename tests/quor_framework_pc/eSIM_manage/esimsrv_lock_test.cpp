// The UICC logical-channel lock: takes, releases, notices to the host's filter
// driver, and racing threads.
#include <atomic>
#include <thread>

#include "esim_fixture.h"

namespace esim_test {
namespace {

class LockTest : public EsimTest {};

const std::string kTaken = "AT+QXRVLA2D=6,1";
const std::string kFreed = "AT+QXRVLA2D=6,0";

TEST_F(LockTest, FirstTakeBySourceAnnouncesOnlyForTheModulesOwnParties) {
  struct Case {
    uint8_t source;
    Strings notices;
  } cases[] = {{ESIMSRV_CHANNEL_HOST, {}}, {ESIMSRV_CHANNEL_ESIM, {kTaken}}, {ESIMSRV_CHANNEL_DEVMGR, {kTaken}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    // Drops what set-up or the previous round sent, so that notices() below holds this take's
    // alone.
    at_->clear_records();
    EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(c.source), 0);
    EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), c.source);
    EXPECT_EQ(notices(), c.notices);
    at_->clear_records();
    EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(c.source), 0);
    EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
    EXPECT_EQ(notices(), c.source == ESIMSRV_CHANNEL_HOST ? Strings{} : Strings{kFreed});
  }
}

TEST_F(LockTest, RetakeByTheHolderIsNotCountedAndSendsNoSecondNotice) {
  // Three takes need a single release: the first release frees the channel, and the second finds
  // no holder and gets -1.
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), 0);
  EXPECT_EQ(notices(), Strings{kTaken});
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), -1);
  EXPECT_EQ(notices(), (Strings{kTaken, kFreed}));
}

TEST_F(LockTest, OthersAreRefusedAndChangeNothing) {
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), 0);
  // The take above sent a notice of its own. With that cleared, the empty check below speaks for
  // the refused calls.
  at_->clear_records();
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_ESIM);
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(xrv_test::diag_contains("[logical_mutex]: acquire logical_channel_mutex failed"));
  EXPECT_TRUE(xrv_test::diag_contains("[logical_mutex]: release logical_channel_mutex soucre error"));
}

TEST_F(LockTest, ReleaseOfAFreeChannelIsRefusedSilently) {
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), -1);
  // FREE is the owner value of an untaken channel, so it is refused as a source; a take by it
  // could not be told from no take.
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_FREE), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
  EXPECT_TRUE(notices().empty());
}

TEST_F(LockTest, NoticeAnsweredErrorOrNotAnsweredStillTakesAndReleases) {
  at_->set_reply("AT+QXRVLA2D", "\r\nERROR\r\n");
  // The sender itself reports the ERROR answer as -1, while the take on the next line returns 0:
  // the lock does not hang on the notice being accepted.
  EXPECT_EQ(xrv_ulvex_esimsrv_send_logical_channel_mutex_indicate_message(1), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_ESIM);
  EXPECT_TRUE(xrv_test::diag_contains("[esimsrv_log]: AT cmd response ERROR"));
  at_->stop();  // no AT service at all
  EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
}

TEST_F(LockTest, ThreeSourcesRacingNeverHoldItTogether) {
  // Counts the threads between a successful take and the matching release. A correct lock keeps it
  // at 0 or 1.
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> takes{0};
  // The host's source sends no notice, so its rounds are quick; the others go
  // through the AT service.
  auto worker = [&](uint8_t source, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      // A refused take just spends the round. How many takes succeed depends on timing, so the end
      // asks for more than zero and not for a fixed number.
      if (xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(source) != 0) continue;
      // fetch_add returns the value before the addition. The first holder gets 0; a second one
      // inside at the same time would get 1 and count an overlap.
      if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
      if (xrv_ulvex_esimsrv_logical_channel_owner_get() != source) overlaps.fetch_add(1);
      takes.fetch_add(1);
      // This has to come before the release. After it, another thread could take the channel while
      // the count is still 1 and report an overlap that did not happen.
      holders.fetch_sub(1);
      EXPECT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(source), 0);
    }
  };
  std::thread a(worker, ESIMSRV_CHANNEL_HOST, 2000);
  std::thread b(worker, ESIMSRV_CHANNEL_ESIM, 40);
  std::thread c(worker, ESIMSRV_CHANNEL_DEVMGR, 40);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(takes.load(), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
  // Every notice of a take is followed by that of its release.
  Strings n = notices();
  // An ASSERT, because the loop reads n[i + 1]: with three notices its second step would read
  // n[3], past the end.
  ASSERT_EQ(n.size() % 2, 0u);
  for (size_t i = 0; i < n.size(); i += 2) {
    EXPECT_EQ(n[i], kTaken);
    EXPECT_EQ(n[i + 1], kFreed);
  }
}

}  // namespace
}  // namespace esim_test
