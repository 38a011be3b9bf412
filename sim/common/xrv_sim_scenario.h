// The simulated module's start state, read from a scenario file.
//
// The file is plain text: "[section]" lines open a section, "key = value" lines
// set a value, '#' starts a comment. Every part of the simulator reads the keys it
// knows and ignores the rest, e.g.
//
//   [identity]
//   imei = 864508030000001
//   [slot0]
//   card = present
//   iccid = 89860012345678901234
#ifndef XRV_SIM_SCENARIO_H
#define XRV_SIM_SCENARIO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xrv_sim {

class Scenario {
 public:
  // Loads a file; returns false (and sets error) when it cannot be read or a
  // line is malformed.
  bool load_file(const std::string& path, std::string* error = nullptr);
  bool load_text(const std::string& text, std::string* error = nullptr);

  bool has(const std::string& section, const std::string& key) const;
  std::string get(const std::string& section, const std::string& key, const std::string& fallback = "") const;
  int64_t get_int(const std::string& section, const std::string& key, int64_t fallback = 0) const;
  bool get_bool(const std::string& section, const std::string& key, bool fallback = false) const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  std::vector<std::string> sections() const;
  std::vector<std::string> keys(const std::string& section) const;

 private:
  std::map<std::string, std::map<std::string, std::string>> values_;
};

}  // namespace xrv_sim

#endif
