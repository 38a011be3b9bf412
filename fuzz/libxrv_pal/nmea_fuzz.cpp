// The NMEA parser over arbitrary receiver output.
#include <cstring>
#include <ctime>

#include "fuzz_support.h"
#include "xrv_pal_nmea.h"

// Runs every sentence parser over the same terminated copy, whatever kind of sentence it holds, so
// each one also meets input meant for the others. Most results are dropped; two checks look at
// string termination.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  std::vector<char> t = xrv_fuzz::text(data, size);
  const char* s = t.data();
  nmea_checksum(s);
  nmea_check(s, true);
  nmea_sentence_id(s, false);
  char talker[3];
  if (nmea_talker_id(talker, s)) xrv_fuzz::require(talker[2] == '\0');

  struct tm tm;
  struct timespec ts;
  nmea_rmc_info rmc;
  // The record is uninitialised until the parse succeeds, so only then are its date and time
  // converted.
  if (nmea_parse_rmc(&rmc, s)) {
    nmea_getdatetime(&tm, &rmc.date, &rmc.time);
    nmea_gettime(&ts, &rmc.date, &rmc.time);
  }
  nmea_zda_info zda;
  if (nmea_parse_zda(&zda, s)) {
    nmea_getdatetime(&tm, &zda.date, &zda.time);
    nmea_gettime(&ts, &zda.date, &zda.time);
  }
  nmea_gga_info gga;
  nmea_parse_gga(&gga, s);
  nmea_gsa_info gsa;
  nmea_parse_gsa(&gsa, s);
  nmea_gll_info gll;
  nmea_parse_gll(&gll, s);
  nmea_gst_info gst;
  nmea_parse_gst(&gst, s);
  nmea_gsv_info gsv;
  nmea_parse_gsv(&gsv, s);
  nmea_vtg_info vtg;
  nmea_parse_vtg(&vtg, s);
  nmea_gbs_info gbs;
  nmea_parse_gbs(&gbs, s);

  // Room for three characters and the terminator; a longer field must not fill it unterminated.
  char field[4];
  char type[6];
  if (nmea_scan(s, "t;s", type, field, sizeof(field))) xrv_fuzz::require(strlen(field) < sizeof(field));
  return 0;
}
