/*
 * Parses scenario text into a map of sections, each a map of keys to text values, and answers
 * lookups on it. load_file reads the whole file and passes it to load_text, which merges into the
 * values already held, so a later load or set replaces equal keys and leaves the others. Values
 * stay text; get_int and get_bool convert them at each lookup, on top of get.
 */
#include "xrv_sim_scenario.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace xrv_sim {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool Scenario::load_file(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return load_text(ss.str(), error);
}

// Stops at the first malformed line, and the values of the lines before it stay stored. Keys ahead
// of any section header go under the empty section name.
bool Scenario::load_text(const std::string& text, std::string* error) {
  std::istringstream in(text);
  std::string line;
  std::string section;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A '#' cuts the line wherever it stands, so a value cannot contain one.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.back() != ']') {
        if (error) *error = "line " + std::to_string(number) + ": unclosed section";
        return false;
      }
      section = trim(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      if (error) *error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    // Only the first '=' splits the line: "a = b=c" stores "b=c" under "a". A repeated key keeps
    // its last value.
    values_[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return true;
}

bool Scenario::has(const std::string& section, const std::string& key) const {
  auto s = values_.find(section);
  return s != values_.end() && s->second.count(key) != 0;
}

std::string Scenario::get(const std::string& section, const std::string& key, const std::string& fallback) const {
  auto s = values_.find(section);
  if (s == values_.end()) return fallback;
  auto k = s->second.find(key);
  return k == s->second.end() ? fallback : k->second;
}

int64_t Scenario::get_int(const std::string& section, const std::string& key, int64_t fallback) const {
  std::string v = get(section, key);
  if (v.empty()) return fallback;
  char* end = nullptr;
  // Base 0 reads "0x10" as 16 and "010" as 8. Trailing text, as in "12ms", gives the fallback.
  long long n = std::strtoll(v.c_str(), &end, 0);
  return (end && *end == '\0') ? n : fallback;
}

bool Scenario::get_bool(const std::string& section, const std::string& key, bool fallback) const {
  std::string v = get(section, key);
  if (v.empty()) return fallback;
  // The fallback serves only an absent or empty value: any other word, "True" included, is false
  // even when the fallback is true.
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

void Scenario::set(const std::string& section, const std::string& key, const std::string& value) {
  values_[section][key] = value;
}

std::vector<std::string> Scenario::sections() const {
  std::vector<std::string> out;
  for (const auto& s : values_) out.push_back(s.first);
  return out;
}

std::vector<std::string> Scenario::keys(const std::string& section) const {
  std::vector<std::string> out;
  auto it = values_.find(section);
  if (it == values_.end()) return out;
  for (const auto& kv : it->second) out.push_back(kv.first);
  return out;
}

}  // namespace xrv_sim
