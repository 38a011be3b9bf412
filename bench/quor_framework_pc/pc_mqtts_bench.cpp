// Platform messages: encoding time and size of the largest messages the device
// sends (real-time report with both position groups, basic information with every
// text at its longest, configuration dump, action result with traffic figures), and
// decoding time of a configuration message with every field.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "xrv_pb.h"

namespace {

// Times a protobuf encoder and decoder on messages filled by hand. The encoding benchmarks pass a
// filled message and its descriptor to encode_bench, which holds the timing loop and reports the
// size. The configuration message is built in one function shared by the dump and the decoding
// benchmark, so a change to it moves both results. The decoder reads bytes encoded once before its
// loop, so encoding is not part of its time.
struct Encoded {
  size_t size;
  std::vector<uint8_t> bytes;
};

// The descriptor must be the one of Msg: the message goes on as a plain pointer, so the compiler
// does not catch a mismatched pair.
template <typename Msg>
void encode_bench(benchmark::State& state, const pb_msgdesc_t* desc, const Msg& msg) {
  size_t size = xrv_pb_get_encode_size(desc, &msg);
  // The spare byte keeps the buffer non-empty even for an encoded size of 0. The loop clears and
  // offers n + 1 bytes, which fit because msg does not change and n stays equal to size.
  std::vector<uint8_t> buffer(size + 1);
  // The time covers the sizing pass and the clearing of the buffer as well as the encoding itself.
  for (auto _ : state) {
    size_t n = xrv_pb_get_encode_size(desc, &msg);
    std::memset(buffer.data(), 0, n + 1);
    xrv_pb_ostream out = xrv_pb_ostream_from_buffer(buffer.data(), n + 1);
    if (xrv_pb_encode(&out, desc, &msg) != 0) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  // Reported beside the size for comparison; nothing here checks one against the other.
  state.counters["limit"] = 9216;
}

// The number in a name is the text's length, except for t63, which is 39 characters long.
const std::string t14(14, '2'), t7(7, '9'), t20(20, 'c'), t31(31, 'm'), t30(30, 'v'), t21(21, '8'), t50(50, 'f'),
    t63(39, 'f'), t10(10, 'l'), t100(100, 't'), t255(255, 'u');

void BM_EncodeReport(benchmark::State& state) {
  mqtt_Report_item m;
  // Zeroing clears the has_ flags and text callbacks, so fields not set below stay absent.
  std::memset(&m, 0, sizeof m);
  xrv_pb_set_text(&m.time, t14.c_str());
  xrv_pb_set_text(&m.txid, t7.c_str());
  m.has_locate_mode = m.has_lat = m.has_lng = m.has_radius = m.has_altitude = true;
  m.locate_mode = 1;
  m.lat = m.lng = m.radius = m.altitude = 123.456789;
  xrv_pb_set_text(&m.ip, t63.c_str());
  m.has_data_class = m.has_cell_id = m.has_lac = m.has_mcc = m.has_mnc = m.has_rssi = true;
  m.data_class = 0xffff;
  // A protobuf varint carries seven bits a byte: 64 set bits take ten bytes, 32 set bits five. A
  // -1 in an int32 field is sign-extended to 64 bits and so takes ten as well.
  m.cell_id = UINT64_MAX;
  m.lac = UINT32_MAX;
  m.mcc = m.mnc = -1;
  m.rssi = -1;
  m.has_power = m.has_battery = true;
  m.power = m.battery = 255;
  xrv_pb_set_text(&m.cid, t20.c_str());
  m.has_glat = m.has_glng = m.has_grad = m.has_galt = m.has_age = true;
  m.glat = m.glng = m.grad = m.galt = 65534.5;
  m.age = -1;
  encode_bench(state, &mqtt_Report_item_msg, m);
}
BENCHMARK(BM_EncodeReport);

void BM_EncodeInfo(benchmark::State& state) {
  mqtt_Info_item m;
  std::memset(&m, 0, sizeof m);
  xrv_pb_set_text(&m.time, t14.c_str());
  xrv_pb_set_text(&m.txid, t7.c_str());
  xrv_pb_set_text(&m.model, t31.c_str());
  xrv_pb_set_text(&m.pc_vendor, t30.c_str());
  xrv_pb_set_text(&m.imei, t21.c_str());
  xrv_pb_set_text(&m.iccid, t21.c_str());
  xrv_pb_set_text(&m.manufacture_date, t30.c_str());
  xrv_pb_set_text(&m.firmware_version, t50.c_str());
  xrv_pb_set_text(&m.eid, t50.c_str());
  m.has_fixed_number = true;
  m.fixed_number = 1978695;
  xrv_pb_set_text(&m.cid, t20.c_str());
  xrv_pb_set_text(&m.provisioning_profile, t20.c_str());
  encode_bench(state, &mqtt_Info_item_msg, m);
}
BENCHMARK(BM_EncodeInfo);

mqtt_Config_item full_config() {
  mqtt_Config_item m;
  std::memset(&m, 0, sizeof m);
  xrv_pb_set_text(&m.time, t14.c_str());
  xrv_pb_set_text(&m.txid, t7.c_str());
  // The 34 flags match the 27 integers and 7 coordinates given values below. A new optional field
  // needs its flag here and its value there.
  bool* has[] = {&m.has_mode,    &m.has_acrpt,   &m.has_ac_sleep,  &m.has_dc_rpt,      &m.has_dc_sleep, &m.has_gnss,
                 &m.has_heart,   &m.has_gfType,  &m.has_lng,       &m.has_lat,         &m.has_radius,   &m.has_lLng,
                 &m.has_lLat,    &m.has_rLng,    &m.has_rLat,      &m.has_tmin,        &m.has_tmax,     &m.has_islog,
                 &m.has_logRpt,  &m.has_offLog,  &m.has_logNum,    &m.has_mbbcfg1,     &m.has_mbbcfg2,  &m.has_mbbcfg3,
                 &m.has_apmcfg1, &m.has_apmcfg2, &m.has_eccfg,     &m.has_agps1,       &m.has_agps2,    &m.has_agpscfg,
                 &m.has_nts,     &m.has_rpt,     &m.has_work_time, &m.has_offline_time};
  for (bool* h : has) *h = true;
  // -1 is the longest varint, whatever width a field is decoded in.
  auto longest = [](auto&... v) { ((v = -1), ...); };
  longest(m.mode, m.acrpt, m.ac_sleep, m.dc_rpt, m.dc_sleep, m.gnss, m.heart, m.gfType, m.tmin, m.tmax, m.islog,
          m.logRpt, m.offLog, m.logNum, m.mbbcfg1, m.mbbcfg2, m.mbbcfg3, m.apmcfg1, m.apmcfg2, m.eccfg, m.agps1,
          m.agps2, m.agpscfg, m.nts, m.rpt, m.work_time, m.offline_time);
  // A protobuf float or double has a fixed width, so this value does not affect the size.
  m.lng = m.lat = m.radius = m.lLng = m.lLat = m.rLng = m.rLat = 1.0 / 3;
  xrv_pb_set_text(&m.locate, t10.c_str());
  xrv_pb_set_text(&m.version, t10.c_str());
  xrv_pb_set_text(&m.token, t100.c_str());
  xrv_pb_set_text(&m.url, t255.c_str());
  xrv_pb_set_text(&m.logurl, t255.c_str());
  xrv_pb_set_text(&m.company, t100.c_str());
  return m;
}

void BM_EncodeConfigDump(benchmark::State& state) { encode_bench(state, &mqtt_Config_item_msg, full_config()); }
BENCHMARK(BM_EncodeConfigDump);

void BM_EncodeActionResult(benchmark::State& state) {
  mqtt_Command_CommandResult m;
  std::memset(&m, 0, sizeof m);
  xrv_pb_set_text(&m.time, t14.c_str());
  // The lowest 32-bit integer in decimal, 11 characters with its sign.
  xrv_pb_set_text(&m.txid, "-2147483648");
  m.has_type = m.has_error = m.has_status = true;
  m.type = 22;
  m.error = 1;
  m.status = mqtt_Status_COMMAND_FAILED;
  // The params keep raw pointers into these strings, and their callbacks run inside encode_bench,
  // so the strings must outlive that call.
  static const std::string num(11, '1'), tm(32, '2');
  const char* pairs[4][2] = {{"rx", num.c_str()}, {"tx", num.c_str()}, {"start", tm.c_str()}, {"end", tm.c_str()}};
  for (int k = 0; k < 4; ++k) {
    m.params[k].key.funcs.encode = encode_string_from_cstr;
    m.params[k].key.arg = const_cast<char*>(pairs[k][0]);
    m.params[k].value.funcs.encode = encode_string_from_cstr;
    m.params[k].value.arg = const_cast<char*>(pairs[k][1]);
  }
  // The zeroed count would leave the four pairs out of the message; it must equal the number of
  // entries filled above.
  m.params_count = 4;
  encode_bench(state, &mqtt_Command_CommandResult_msg, m);
}
BENCHMARK(BM_EncodeActionResult);

void BM_DecodeFullConfig(benchmark::State& state) {
  mqtt_Config_item src = full_config();
  size_t size = xrv_pb_get_encode_size(&mqtt_Config_item_msg, &src);
  std::vector<uint8_t> wire(size + 1);
  xrv_pb_ostream out = xrv_pb_ostream_from_buffer(wire.data(), size + 1);
  xrv_pb_encode(&out, &mqtt_Config_item_msg, &src);
  for (auto _ : state) {
    mqtt_Config_item m;
    std::memset(&m, 0, sizeof m);
    // The 7-character txid and the 10-character version each fit with room for a terminator;
    // longer texts in full_config need larger buffers here.
    char txid[16], version[11];
    xrv_pb_str_buf tb{txid, sizeof txid}, vb{version, sizeof version};
    str_info_state texts[5] = {};
    // Destinations are set after the memset, which would wipe them. The time text is on the wire
    // too but is given no destination.
    xrv_pb_set_text_buffer(&m.txid, &tb);
    xrv_pb_set_text_buffer(&m.version, &vb);
    pb_callback_t* fields[] = {&m.locate, &m.token, &m.url, &m.logurl, &m.company};
    for (int k = 0; k < 5; ++k) xrv_pb_set_text_state(fields[k], &texts[k]);
    // The length is what was written, not the size of wire, so the spare byte is not read as
    // message data.
    xrv_pb_istream in = xrv_pb_istream_from_buffer(wire.data(), out.bytes_written);
    if (xrv_pb_decode(&in, &mqtt_Config_item_msg, &m) != 0) state.SkipWithError("decode failed");
    // Released in every iteration, since the next one starts with fresh states; this and the setup
    // above count in the time.
    for (auto& t : texts) free_str_info_state(&t);
  }
  state.counters["bytes"] = static_cast<double>(out.bytes_written);
}
BENCHMARK(BM_DecodeFullConfig);

}  // namespace
