// The one writer of the stored records: every record is held to its table as it
// would be stored, and only a record that holds reaches the NV layer.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_nv_record.h"
#include "xrv_ulvex_record_door.h"

namespace xrv_record {

namespace {

void say(Refusal* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(Refusal* why, const char* format, ...) {
  if (!why) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(why->reason, sizeof why->reason, format, args);
  va_end(args);
}

// The element's name for a refusal: "slot 2: ", "slot 0 apn 3: ", or none.
void element_name(const Group& g, uint32_t outer, uint32_t inner, char* out, size_t size) {
  out[0] = '\0';
  if (g.outer_element && g.element) {
    std::snprintf(out, size, "%s %u %s %u: ", g.outer_element, outer, g.element, inner);
  } else if (g.element) {
    std::snprintf(out, size, "%s %u: ", g.element, inner);
  }
}

// An element whose key is empty is free.
bool is_free(const Group& g, const uint8_t* element) {
  if (g.key == kNoKey || g.key >= g.count) return false;
  const xrv_field::Field& key = g.fields[g.key];
  if (xrv_field::is_text(key.rule)) return element[key.offset] == '\0';
  return xrv_field::get_number(element, key) == 0;
}

bool check_group(const Descriptor& d, const Group& g, const uint8_t* record, uint32_t size, Refusal* why) {
  const uint32_t outers = g.outer_repeat > 1 ? g.outer_repeat : 1;
  for (uint32_t o = 0; o < outers; ++o) {
    const uint8_t* outer = record + static_cast<size_t>(o) * g.outer_stride;
    if (g.outer_key_size > 0 && outer[g.outer_key_offset] == '\0') continue;
    for (uint32_t e = 0; e < g.repeat; ++e) {
      const uint8_t* element = outer + g.offset + static_cast<size_t>(e) * g.stride;
      if (is_free(g, element)) continue;
      for (size_t i = 0; i < g.count; ++i) {
        const xrv_field::Field& f = g.fields[i];
        xrv_field::Verdict v;
        if (d.variable) {
          // A record of its own length: its one field is all of it, a text
          // that NUL bytes may follow to its end (an empty one is all NULs).
          const char* text = reinterpret_cast<const char*>(record);
          const size_t length = ::strnlen(text, size);
          bool padded = true;
          for (size_t k = length; k < size; ++k) padded = padded && text[k] == '\0';
          if (padded) {
            v = xrv_field::check_text(f.rule, text, length);
          } else {
            v.why = xrv_field::Why::kNul;
            v.length = size;
          }
        } else {
          v = xrv_field::check_field(element, f);
        }
        if (v.holds()) continue;
        char where[64];
        element_name(g, o, e, where, sizeof where);
        char reason[192];
        xrv_field::describe(f.rule, v, xrv_field::Style::kMember, reason, sizeof reason);
        say(why, "%s%s", where, reason);
        if (why) why->field = f.rule.name;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

const char* version_of(const Descriptor& d) { return d.version_now ? d.version_now() : d.version; }

bool check(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  if (why) {
    why->reason[0] = '\0';
    why->field = nullptr;
  }
  if (!record || (d.variable ? size > d.size : size != d.size)) {
    say(why, "%u bytes, the record has %s%u", static_cast<unsigned>(record ? size : 0), d.variable ? "at most " : "",
        static_cast<unsigned>(d.size));
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(record);
  const char* version = version_of(d);
  if (version && xrv_ulvex_nv_record_version_is(reinterpret_cast<const char*>(bytes), d.version_size, version) != 1) {
    say(why, "version not \"%s\"", version);
    if (why) why->field = "version";
    return false;
  }
  for (size_t i = 0; i < d.group_count; ++i) {
    if (!check_group(d, d.groups[i], bytes, size, why)) return false;
  }
  if (d.group_count > 0) {
    const Group& g = d.groups[0];
    for (size_t i = 0; i < d.order_count; ++i) {
      const xrv_field::Order& o = d.orders[i];
      if (o.low >= g.count || o.high >= g.count) continue;
      char reason[192];
      if (!xrv_field::order_holds(g.fields[o.low], g.fields[o.high], bytes + g.offset, reason, sizeof reason)) {
        say(why, "%s", reason);
        if (why) why->field = g.fields[o.low].rule.name;
        return false;
      }
    }
  }
  if (d.whole) {
    const char* problem = d.whole(record);
    if (problem) {
      say(why, "%s", problem);
      return false;
    }
  }
  return true;
}

int32_t store(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  Refusal own;
  if (!check(d, record, size, why ? why : &own)) {
    if (!why) XRV_LOGE(d.tag, "%s record refused: %s", d.record, own.reason);
    return kRefusedCode;
  }
  return xrv_pal_nvm_write(d.nv_id, static_cast<const uint8_t*>(record), size);
}

Outcome write(const Descriptor& d, const void* record, uint32_t size, Refusal* why) {
  const int32_t rc = store(d, record, size, why);
  if (rc == kRefusedCode) return Outcome::kRefused;
  return rc == 0 ? Outcome::kStored : Outcome::kWriteFailed;
}

Outcome may_change(const Descriptor& d, const char* owner, int32_t (*loaded)(void), const char* what, void* scratch,
                   uint32_t size) {
  if (loaded && loaded() != 1) {
    XRV_LOGE(d.tag, "%s not started, %s refused", owner, what);
    return Outcome::kNotLoaded;
  }
  // The version is checked in what is stored, whatever the owner's read gives:
  // an owner that reads its working copy would otherwise write its own version
  // over a stored record of another one.
  const char* version = version_of(d);
  if (!version) return Outcome::kStored;
  const int32_t rc = xrv_ulvex_nv_read_record(d.tag, d.nv_id, scratch, size);
  if (rc != 0) {
    XRV_LOGE(d.tag, "%s record unreadable (%d), %s refused", d.record, static_cast<int>(rc), what);
    return Outcome::kReadFailed;
  }
  if (xrv_ulvex_nv_record_version_is(static_cast<const char*>(scratch), d.version_size, version) != 1) {
    XRV_LOGE(d.tag, "%s record of another version, host setting refused until the %s has started", d.record, owner);
    return Outcome::kOtherVersion;
  }
  return Outcome::kStored;
}

}  // namespace xrv_record
