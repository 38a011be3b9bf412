// The link check, run by the build as the linker's launcher of every program and
// shared library:
//   xrv_link_check --target <name> [--nm <nm>] [--forbid <list>]... [--symbols]
//                  -- <launcher and link command>
// Each list names the files of targets the link may not take: a line
// "<target> <path>" per archive, shared object or object of such a target, and a
// first line "# <why>". Before the link it reads what the linker is given (every
// object, archive and shared object on the command line, in a response file,
// behind -Wl, or -Xlinker, and each -l<name> as the -L folders resolve it) and
// refuses a link that takes one of those files, by whatever spelling the build
// description gave it (a generator expression, a path, a link option).
// With --symbols it also reads, after the link, the symbols the output defines,
// and refuses one that defines a symbol an object of those lists defines (their
// objects archived again under another name, say). A refused link leaves no
// output, and the message names the target, what it linked and why not.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The real path; empty when there is none.
std::string real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string out(r);
  free(r);
  return out;
}

// The path made absolute and its "." and ".." taken out by their words alone,
// for a file not built yet.
std::string absolute(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (!here) return path;
    full = std::string(here) + "/" + path;
    free(here);
  }
  std::vector<std::string> parts;
  std::stringstream words(full);
  for (std::string part; std::getline(words, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The real path, or for a file not there (yet) its absolute path.
std::string where(const std::string& path) {
  const std::string r = real(path);
  return r.empty() ? absolute(path) : r;
}

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool ends(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A forbidden file: the target it belongs to and the list's reason.
struct Forbidden {
  std::string target;
  std::string why;
  std::string path;  // as the list names it
};

struct Lists {
  std::map<std::string, Forbidden> by_real;  // by real path (see where())
  std::vector<Forbidden> objects;            // the objects and archives to read symbols from
};

// Reads one list; false when it cannot be read.
bool read_list(const std::string& name, Lists* lists) {
  std::ifstream in(name);
  if (!in) return false;
  std::string why = "not one it may link";
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      const size_t text = line.find_first_not_of("# ");
      why = text == std::string::npos ? std::string() : line.substr(text);
      continue;
    }
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size()) continue;
    Forbidden f{line.substr(0, blank), why, line.substr(blank + 1)};
    lists->by_real.emplace(where(f.path), f);
    lists->objects.push_back(f);
  }
  return true;
}

// The words of a response file, as a shell splits them.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  bool any = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
        word += text[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      any = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[++i];
      any = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// What the linker is given: each file as it was named, and the output.
struct Given {
  std::vector<std::string> files;
  std::vector<std::string> libraries;  // -l names
  std::vector<std::string> folders;    // -L folders
  std::string output;
};

void take(const std::vector<std::string>& words, Given* g, int depth) {
  for (size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    const bool has_next = k + 1 < words.size();
    if (w.size() > 1 && w[0] == '@' && depth < 4) {
      std::ifstream in(w.substr(1));
      std::stringstream text;
      text << in.rdbuf();
      take(words_of(text.str()), g, depth + 1);
    } else if (w == "-o" && has_next) {
      g->output = words[++k];
    } else if (starts(w, "-Wl,")) {
      std::vector<std::string> items;
      std::stringstream parts(w.substr(4));
      for (std::string item; std::getline(parts, item, ',');) items.push_back(item);
      take(items, g, depth + 1);
    } else if (w == "-Xlinker" && has_next) {
      take({words[++k]}, g, depth + 1);
    } else if (w == "-L" && has_next) {
      g->folders.push_back(words[++k]);
    } else if (starts(w, "-L") && w.size() > 2) {
      g->folders.push_back(w.substr(2));
    } else if (w == "-l" && has_next) {
      g->libraries.push_back(words[++k]);
    } else if (starts(w, "-l") && w.size() > 2) {
      g->libraries.push_back(w.substr(2));
    } else if (!w.empty() && w[0] != '-') {
      g->files.push_back(w);
    }
  }
}

// The files -l<name> stands for in the -L folders.
std::vector<std::string> library_files(const Given& g, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& dir : g.folders) {
    if (starts(name, ":")) {
      out.push_back(dir + "/" + name.substr(1));
    } else {
      out.push_back(dir + "/lib" + name + ".so");
      out.push_back(dir + "/lib" + name + ".a");
    }
  }
  return out;
}

// A command started with its standard output into a pipe.
struct Started {
  pid_t pid = -1;
  int fd = -1;
};

Started start(const std::vector<std::string>& command) {
  Started st;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return st;
  st.pid = fork();
  if (st.pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return st;
  }
  if (st.pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  st.fd = pipe_fds[0];
  return st;
}

// What a started command wrote, and whether it ended well.
bool finish(Started st, std::string* out) {
  if (st.pid < 0) return false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(st.fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(st.fd);
  int status = 0;
  while (waitpid(st.pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The symbols nm -P -A lists, by name: "<file>: <name> <type> ...". Strong
// global definitions only (types in capitals but weak ones) when global_only;
// every definition otherwise (a hidden symbol linked into a program becomes
// local there).
std::map<std::string, std::string> symbols(const std::string& listing, bool global_only) {
  std::map<std::string, std::string> out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream fields(line.substr(colon + 2));
    std::string name, type;
    if (!(fields >> name >> type) || type.size() != 1) continue;
    const char t = type[0];
    if (t == 'U' || t == 'w' || t == 'v' || t == 'W' || t == 'V' || t == 'u' || t == 'N' || t == 'a' || t == 'A' ||
        t == 'i' || t == 'I')
      continue;
    if (global_only && !(t >= 'A' && t <= 'Z')) continue;
    out.emplace(name, line.substr(0, colon));
  }
  return out;
}

int usage() {
  fprintf(stderr,
          "usage: xrv_link_check --target <name> [--nm <nm>] [--forbid <list>]... [--symbols] -- <link command>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target, nm = "nm";
  std::vector<std::string> list_names;
  bool check_symbols = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--symbols") {
      check_symbols = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--target") {
      target = argv[++i];
    } else if (a == "--nm") {
      nm = argv[++i];
    } else if (a == "--forbid") {
      list_names.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (i >= argc || target.empty()) return usage();

  Lists lists;
  for (const std::string& name : list_names) {
    if (!read_list(name, &lists)) {
      fprintf(stderr, "link check: %s: the list %s of what it may not link cannot be read\n", target.c_str(),
              name.c_str());
      return 1;
    }
  }
  Given given;
  take(std::vector<std::string>(argv + i + 1, argv + argc), &given, 0);

  // What the linker is given.
  std::string faults;
  std::set<std::string> named;
  auto check = [&](const std::string& file, const std::string& spelt) {
    auto at = lists.by_real.find(where(file));
    if (at == lists.by_real.end() || !named.insert(at->first).second) return;
    faults += "  " + at->first + " (" + at->second.target + ")";
    if (spelt != at->first) faults += ", given to the linker as " + spelt;
    faults += "\n    " + at->second.why + "\n";
  };
  for (const std::string& f : given.files) {
    if (f != given.output) check(f, f);
  }
  for (const std::string& l : given.libraries) {
    for (const std::string& f : library_files(given, l)) {
      if (access(f.c_str(), F_OK) == 0) check(f, "-l" + l);
    }
  }
  if (!faults.empty()) {
    fprintf(stderr, "link check: %s links what it may not:\n%s", target.c_str(), faults.c_str());
    if (!given.output.empty()) unlink(given.output.c_str());
    return 1;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    perror("link check: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[i], argv + i);
    fprintf(stderr, "link check: cannot run %s: %s\n", argv[i], strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("link check: waitpid");
      return 1;
    }
  }
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  if (!check_symbols) return 0;

  // What the output defines, against what the forbidden objects define.
  auto refuse = [&](const std::string& why) {
    fprintf(stderr, "link check: %s: %s\n", target.c_str(), why.c_str());
    if (!given.output.empty()) unlink(given.output.c_str());
    return 1;
  };
  if (given.output.empty()) return refuse("its link names no output (-o) whose symbols could be read");
  std::vector<std::string> read_objects = {nm, "-p", "-P", "-A", "-g", "--defined-only"};
  std::map<std::string, std::string> owner_of;  // object path -> target
  for (const Forbidden& f : lists.objects) {
    if (!ends(f.path, ".o") && !ends(f.path, ".obj")) continue;
    if (access(f.path.c_str(), R_OK) != 0)
      return refuse("the object " + f.path + " of " + f.target + ", whose symbols it may not define, is not built");
    read_objects.push_back(f.path);
    owner_of[f.path] = f.target;
  }
  if (owner_of.empty()) return 0;
  // Both read at once: each takes about as long as the link.
  Started theirs_nm = start(read_objects);
  Started own_nm = start({nm, "-p", "-P", "-A", "--defined-only", given.output});
  std::string listing, own_listing;
  const bool theirs_read = finish(theirs_nm, &listing);
  const bool own_read = finish(own_nm, &own_listing);
  if (!theirs_read) return refuse("the symbols of what it may not link cannot be read (" + nm + ")");
  if (!own_read) return refuse("its symbols cannot be read from " + given.output + " (" + nm + ")");
  const std::map<std::string, std::string> theirs = symbols(listing, true);
  const std::map<std::string, std::string> own = symbols(own_listing, false);
  if (own.empty()) return refuse(given.output + " has no symbols to read: it cannot be checked");
  std::map<std::string, std::vector<std::string>> found;  // target -> symbols
  for (const auto& s : own) {
    auto at = theirs.find(s.first);
    if (at == theirs.end()) continue;
    found[owner_of.count(at->second) ? owner_of[at->second] : at->second].push_back(s.first);
  }
  if (found.empty()) return 0;
  std::string text;
  for (const auto& f : found) {
    text += "  " + std::to_string(f.second.size()) + " of " + f.first + ", among them";
    for (size_t k = 0; k < f.second.size() && k < 8; ++k) text += " " + f.second[k];
    text += "\n";
  }
  fprintf(stderr, "link check: %s defines symbols of what it may not link, linked in by another name:\n%s",
          target.c_str(), text.c_str());
  if (!given.output.empty()) unlink(given.output.c_str());
  return 1;
}
