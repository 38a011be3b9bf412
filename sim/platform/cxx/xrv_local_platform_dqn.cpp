// The local platform's device-message operations over its control interface.
#include "xrv_local_platform_dqn.h"

#include <cjson/cJSON.h>

#include <memory>
#include <stdexcept>

namespace xrv {
namespace sim {

namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The returned handle owns the whole tree; pointers that cJSON hands out from it are borrowed and
// die with it. Bad text throws, quoting at most its first 200 characters.
Json parse(const std::string& text) {
  Json doc(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
  if (!doc) throw std::runtime_error("not JSON: " + text.substr(0, 200));
  return doc;
}

std::string print(const cJSON* v) {
  std::unique_ptr<char, decltype(&cJSON_free)> t(cJSON_PrintUnformatted(v), &cJSON_free);
  return t ? std::string(t.get()) : std::string();
}

std::string body(const std::string& imei, const std::string& fields_json) {
  Json req(cJSON_CreateObject(), &cJSON_Delete);
  cJSON_AddStringToObject(req.get(), "imei", imei.c_str());
  // release() hands the parsed tree to req, which frees it from then on. With imei 1 and fields
  // {"type":6} the result is {"imei":"1","fields":{"type":6}}; malformed fields throw here, before
  // anything is sent.
  if (!fields_json.empty()) cJSON_AddItemToObject(req.get(), "fields", parse(fields_json).release());
  return print(req.get());
}

// A string loses its quotes while other values keep their JSON form: "7" and 7 both give 7, and a
// JSON null gives the text null.
std::string as_text(const cJSON* v) {
  if (!v) return {};
  if (cJSON_IsString(v)) return v->valuestring ? v->valuestring : "";
  return print(v);
}

// The control interface's answer to a send: {"topic", "length", "receivers"}.
DqnSent sent(const std::string& answer) {
  Json doc = parse(answer);
  DqnSent out;
  out.topic = as_text(cJSON_GetObjectItemCaseSensitive(doc.get(), "topic"));
  const cJSON* length = cJSON_GetObjectItemCaseSensitive(doc.get(), "length");
  const cJSON* receivers = cJSON_GetObjectItemCaseSensitive(doc.get(), "receivers");
  // cJSON_IsNumber is false for a null pointer, so a missing member and one of the wrong type both
  // end here.
  if (out.topic.empty() || !cJSON_IsNumber(length) || !cJSON_IsNumber(receivers)) {
    throw std::runtime_error("not the answer to a send: " + answer.substr(0, 200));
  }
  out.length = static_cast<size_t>(length->valuedouble);
  out.receivers = receivers->valueint;
  return out;
}

}  // namespace

// The item's presence decides, not its value: a field holding JSON null counts as present.
bool DqnPublished::has(const std::string& field) const {
  if (fields_json.empty()) return false;
  return cJSON_GetObjectItemCaseSensitive(parse(fields_json).get(), field.c_str()) != nullptr;
}

std::string DqnPublished::text(const std::string& field) const {
  if (fields_json.empty()) return {};
  // The temporary document lives until the end of this full expression, and as_text has copied the
  // value by then.
  return as_text(cJSON_GetObjectItemCaseSensitive(parse(fields_json).get(), field.c_str()));
}

double DqnPublished::number(const std::string& field) const {
  if (fields_json.empty()) return 0;
  Json doc = parse(fields_json);
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(doc.get(), field.c_str());
  if (cJSON_IsNumber(v)) return v->valuedouble;
  // 64-bit integers arrive as texts. A double is exact up to 2^53, so use text() when every digit
  // matters; std::stod throws on text that does not start with a number.
  if (cJSON_IsString(v)) return std::stod(v->valuestring);
  return 0;
}

size_t DqnPublished::count(const std::string& field) const {
  if (fields_json.empty()) return 0;
  Json doc = parse(fields_json);
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(doc.get(), field.c_str());
  return cJSON_IsArray(v) ? static_cast<size_t>(cJSON_GetArraySize(v)) : 0;
}

std::string DqnPublished::entry_text(const std::string& field, size_t index, const std::string& sub) const {
  if (fields_json.empty()) return {};
  Json doc = parse(fields_json);
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(doc.get(), field.c_str());
  // cJSON_GetArrayItem gives null past the end, so such an index yields empty text, as a missing
  // field does.
  const cJSON* e = cJSON_IsArray(v) ? cJSON_GetArrayItem(v, static_cast<int>(index)) : nullptr;
  return e ? as_text(cJSON_GetObjectItemCaseSensitive(e, sub.c_str())) : std::string();
}

DqnSent dqn_action(LocalPlatform& p, const std::string& imei, const std::string& fields_json) {
  return sent(p.control("POST", "/dqn/action", body(imei, fields_json)));
}

DqnSent dqn_config_set(LocalPlatform& p, const std::string& imei, const std::string& fields_json) {
  return sent(p.control("POST", "/dqn/config/set", body(imei, fields_json)));
}

DqnSent dqn_config_get(LocalPlatform& p, const std::string& imei) {
  return sent(p.control("POST", "/dqn/config/get", body(imei, {})));
}

std::vector<DqnPublished> dqn_published(LocalPlatform& p, const std::string& imei, uint64_t since) {
  Json doc = parse(p.control("GET", "/dqn/published?imei=" + imei + "&since=" + std::to_string(since)));
  std::vector<DqnPublished> out;
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(doc.get(), "messages");
  const cJSON* item = nullptr;
  // A missing list makes the macro run zero times, so an answer without messages gives an empty
  // vector.
  cJSON_ArrayForEach(item, list) {
    DqnPublished m;
    const cJSON* seq = cJSON_GetObjectItemCaseSensitive(item, "seq");
    m.seq = cJSON_IsNumber(seq) ? static_cast<uint64_t>(seq->valuedouble) : 0;
    m.topic = as_text(cJSON_GetObjectItemCaseSensitive(item, "topic"));
    m.kind = as_text(cJSON_GetObjectItemCaseSensitive(item, "kind"));
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(item, "fields");
    // Left empty when absent, which the DqnPublished readers check before they parse, since empty
    // text is not JSON and would throw.
    if (fields) m.fields_json = print(fields);
    m.error = as_text(cJSON_GetObjectItemCaseSensitive(item, "error"));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace sim
}  // namespace xrv
