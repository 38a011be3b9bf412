// The include check of the daemon's compiles, run by the build as the compiler's
// launcher:
//   xrv_include_guard --source <tree> --build <tree> --owner <folder> [--own <dir>]...
//                     -- <launcher and compiler command>
// It runs the command and then reads the dependency file the compiler wrote
// (-MF): every file the compiler opened for the source, by whatever spelling of
// the include (a comment inside "#include", a path that climbs, a macro), from
// whatever file (a header, an .ipp), through whatever link. Each is taken at its
// real path and must be one a source of the manager folder <owner> may reach:
//   - its own folder (and the folders the build made for it, --own);
//   - a manager's door, quor_framework_pc/<manager>/include/ (common's too);
//   - the record writer's door (xrv_record/include/), the platform library's
//     front hall (libxrv_pal/include/), the two vendor libraries the daemon
//     uses itself (their stand-ins stubs/diag/, whose header the log statement
//     builds its record from, and stubs/lpa/, the eSIM service's LPA library)
//     and the system's headers (anything outside both trees).
// Anything else of the daemon's tree, or of the source tree, fails the compile:
// the object and the dependency file are removed, and the message names the
// source and each header it reached. An empty owner is the daemon's top folder
// (main.cpp), which reaches doors only.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The real path, with a '/' behind it for a folder; empty when there is none.
std::string real(const std::string& path, bool folder) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string out(r);
  free(r);
  if (folder && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The files a make-style dependency file names after its first rule's colon:
// lines joined at a backslash before the line break, names split at blanks
// that no backslash escapes.
std::vector<std::string> dependencies(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  // Behind the target's colon (a colon followed by a blank or the end).
  for (; i < text.size(); ++i) {
    if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' || text[i + 1] == '\n'))
      break;
  }
  ++i;
  std::string name;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      const char n = text[i + 1];
      if (n == '\n') {
        ++i;
        continue;
      }
      if (n == '\r' && i + 2 < text.size() && text[i + 2] == '\n') {
        i += 2;
        continue;
      }
      if (n == ' ' || n == '#' || n == '\\') {
        name += n;
        ++i;
        continue;
      }
    }
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
      name += '$';
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!name.empty()) out.push_back(name);
      name.clear();
      // A second rule (a phony target of -MP) ends the list.
      if (c == '\n' && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t') break;
      continue;
    }
    name += c;
  }
  if (!name.empty()) out.push_back(name);
  return out;
}

struct Rule {
  std::string source;  // the source tree, real, with '/'
  std::string build;   // the build tree
  std::string daemon;  // <source>quor_framework_pc/
  std::string owner;   // the manager folder of the compiled source; empty: the daemon's top
  std::vector<std::string> own;
};

// Empty when a source of the owner may reach the file; else why not.
std::string refused(const Rule& rule, const std::string& file) {
  for (const std::string& dir : rule.own) {
    if (starts(file, dir)) return std::string();
  }
  if (starts(file, rule.daemon)) {
    const std::string rest = file.substr(rule.daemon.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) {
      return rule.owner.empty() ? std::string() : "a file of the daemon's top folder";
    }
    const std::string folder = rest.substr(0, slash);
    if (folder == rule.owner) return std::string();
    if (starts(rest, folder + "/include/")) return std::string();
    return "private to " + folder + "/: reach " + folder + " through its door, " + folder + "/include/";
  }
  if (starts(file, rule.build)) {
    if (starts(file, rule.build + "quor_framework_pc/")) return "made by the build for another manager";
    return std::string();
  }
  if (starts(file, rule.source)) {
    if (starts(file, rule.source + "xrv_record/include/") || starts(file, rule.source + "libxrv_pal/include/") ||
        starts(file, rule.source + "stubs/diag/") || starts(file, rule.source + "stubs/lpa/"))
      return std::string();
    if (starts(file, rule.source + "libxrv_pal/"))
      return "private to the platform library: reach it through its front hall, libxrv_pal/include/";
    if (starts(file, rule.source + "stubs/")) return "a stand-in the platform library keeps to itself";
    return "outside the daemon's doors, the record writer's door, the platform library's front hall and the "
           "system's headers";
  }
  return std::string();
}

std::string shown(const Rule& rule, const std::string& file) {
  if (starts(file, rule.source)) return file.substr(rule.source.size());
  if (starts(file, rule.build)) return "<build>/" + file.substr(rule.build.size());
  return file;
}

int usage() {
  fprintf(stderr,
          "usage: xrv_include_guard --source <tree> --build <tree> --owner <folder> [--own <dir>]... -- "
          "<command>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Rule rule;
  std::string source_arg, build_arg;
  std::vector<std::string> own_args;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (a == "--source") {
      source_arg = argv[++i];
    } else if (a == "--build") {
      build_arg = argv[++i];
    } else if (a == "--owner") {
      rule.owner = argv[++i];
    } else if (a == "--own") {
      own_args.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (i >= argc || source_arg.empty() || build_arg.empty()) return usage();

  const pid_t pid = fork();
  if (pid < 0) {
    perror("include check: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(argv[i], argv + i);
    fprintf(stderr, "include check: cannot run %s: %s\n", argv[i], strerror(errno));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("include check: waitpid");
      return 1;
    }
  }
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);

  // What the compiler was asked: the source, the object, the dependency file.
  std::string depfile, object, compiled;
  for (int k = i; k < argc; ++k) {
    const std::string a = argv[k];
    if (a == "-MF" && k + 1 < argc) depfile = argv[++k];
    else if (starts(a, "-MF") && a.size() > 3) depfile = a.substr(3);
    else if (a == "-o" && k + 1 < argc) object = argv[++k];
    else if (a == "-c" && k + 1 < argc) compiled = argv[++k];
  }
  if (compiled.empty()) return 0;  // not a compile
  if (depfile.empty()) {
    fprintf(stderr, "include check: %s: the compile wrote no dependency file (-MF) to check\n", compiled.c_str());
    if (!object.empty()) unlink(object.c_str());
    return 1;
  }

  rule.source = real(source_arg, true);
  rule.build = real(build_arg, true);
  rule.daemon = rule.source + "quor_framework_pc/";
  for (const std::string& d : own_args) {
    const std::string r = real(d, true);
    if (!r.empty()) rule.own.push_back(r);
  }
  std::ifstream in(depfile);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    fprintf(stderr, "include check: %s: its dependency file %s cannot be read\n", compiled.c_str(), depfile.c_str());
    if (!object.empty()) unlink(object.c_str());
    return 1;
  }
  const std::string source_real = real(compiled, false);
  const std::string source_shown = shown(rule, source_real.empty() ? compiled : source_real);
  std::string faults;
  size_t count = 0;
  for (const std::string& dep : dependencies(text.str())) {
    // The system's headers, most of every list, need no resolving.
    if (starts(dep, "/usr/")) continue;
    const std::string file = real(dep, false);
    if (file.empty() || file == source_real) continue;
    const std::string why = refused(rule, file);
    if (why.empty()) continue;
    ++count;
    faults += "  " + source_shown + " reaches " + shown(rule, file);
    // A link, or a path that climbs, is named as the compiler opened it too.
    if (dep.find(shown(rule, file)) == std::string::npos) faults += " (opened as " + dep + ")";
    faults += "\n    " + why + "\n";
  }
  if (count == 0) return 0;
  fprintf(stderr, "include check: %s reaches %zu header(s) outside what its folder may include:\n%s",
          source_shown.c_str(), count, faults.c_str());
  if (!object.empty()) unlink(object.c_str());
  unlink(depfile.c_str());
  return 1;
}
