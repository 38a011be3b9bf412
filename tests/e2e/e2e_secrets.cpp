/*
 * Keeps named secret values and looks for traces of them in text or in a directory tree. A tree
 * search collects the regular files, reads each one whole and passes its content to the text
 * search, which tries every encoded form of every stored secret. Only secrets stored before a
 * search are looked for.
 */
#include "e2e_secrets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

namespace xrv_e2e {

namespace {

std::string hex(const std::string& s, bool upper, const char* sep) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* digits = upper ? up : lo;
  std::string out;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes into digits.
  for (unsigned char c : s) {
    if (!out.empty()) out += sep;
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Whole groups of three only: a 20-byte value gives 24 characters for its first 18 bytes.
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // The tail is left out: a secret's leading bytes in base64 are enough to find it.
  return out;
}

void walk(const std::string& root, const std::string& rel, std::vector<std::string>* files) {
  DIR* d = opendir((root + rel).c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string r = rel + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so a link is neither searched nor able to lead the
    // walk out of root or into a loop.
    if (lstat((root + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk(root, r, files);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(r);
    }
  }
  closedir(d);
}

}  // namespace

std::string Secrets::make(const std::string& name, size_t length) {
  static const char* alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  static std::mt19937_64 rng{std::random_device{}()};
  // Both bounds are inclusive: 56 is the last index of the 57 characters, which omit I, O, l, 0
  // and 1.
  std::uniform_int_distribution<size_t> pick(0, 56);
  std::string v;
  for (size_t i = 0; i < length; ++i) v += alphabet[pick(rng)];
  add(name, v);
  return v;
}

void Secrets::add(const std::string& name, const std::string& value) { secrets_.push_back({name, value}); }

std::string Secrets::value(const std::string& name) const {
  // The first entry wins when a name was added twice; an unknown name gives an empty string.
  for (const auto& s : secrets_) {
    if (s.name == name) return s.value;
  }
  return std::string();
}

std::vector<std::string> Secrets::forms(const std::string& value) {
  // The order must match names in find_in, which labels forms by index; base64 comes last because
  // it may be absent.
  std::vector<std::string> out = {value, hex(value, false, ""), hex(value, true, ""), hex(value, false, " "),
                                  hex(value, true, " ")};
  // Six bytes give eight base64 characters; a four-digit PIN would give just four, which could
  // match by chance.
  if (value.size() >= 6) out.push_back(base64(value));
  return out;
}

std::vector<std::string> Secrets::find_in(const std::string& text, const std::string& where) const {
  static const char* names[] = {"as is", "hex", "HEX", "spaced hex", "spaced HEX", "base64"};
  std::vector<std::string> found;
  for (const auto& s : secrets_) {
    std::vector<std::string> f = forms(s.value);
    for (size_t i = 0; i < f.size(); ++i) {
      // An empty form would be found in any text.
      if (!f[i].empty() && text.find(f[i]) != std::string::npos) {
        found.push_back(where + ": " + s.name + " (" + names[i] + ")");
        // One finding per secret and text, under the first form that matches: "1234" in hex is
        // "31323334" in either case and is reported as "hex".
        break;
      }
    }
  }
  return found;
}

std::vector<std::string> Secrets::find_in_tree(const std::string& root, bool (*allowed)(const std::string& rel)) const {
  std::vector<std::string> files;
  walk(root, "", &files);
  std::vector<std::string> found;
  for (const auto& rel : files) {
    // A null allowed exempts nothing; rel starts with a slash, as in "/data/x".
    if (allowed && allowed(rel)) continue;
    std::ifstream in(root + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    for (auto& f : find_in(ss.str(), rel)) found.push_back(f);
  }
  return found;
}

}  // namespace xrv_e2e
