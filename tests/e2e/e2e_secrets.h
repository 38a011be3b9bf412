// The secrets of one run (passwords, tokens, keys, PINs), made fresh for each
// run so that a finding can only come from the run itself, and the search for
// them in log lines and files, in the forms a careless log line would take
// (as is, hex in either case, spaced hex dumps, base64).
#ifndef E2E_SECRETS_H
#define E2E_SECRETS_H

#include <cstddef>
#include <string>
#include <vector>

namespace xrv_e2e {

struct Secret {
  std::string name;
  std::string value;
};

class Secrets {
 public:
  // A new random secret of letters and digits, remembered under name.
  std::string make(const std::string& name, size_t length = 20);
  // A secret that the run did not make (a PIN of the start state, say).
  void add(const std::string& name, const std::string& value);
  const std::vector<Secret>& all() const { return secrets_; }
  std::string value(const std::string& name) const;

  // The forms in which value would show if it were logged.
  static std::vector<std::string> forms(const std::string& value);
  // "<where>: <secret name> (<form>)" for each secret found in text.
  std::vector<std::string> find_in(const std::string& text, const std::string& where) const;
  // Every regular file under root, but those for which allowed(relative path)
  // holds, searched for every secret.
  std::vector<std::string> find_in_tree(const std::string& root, bool (*allowed)(const std::string& rel)) const;

 private:
  std::vector<Secret> secrets_;
};

}  // namespace xrv_e2e

#endif  // E2E_SECRETS_H
