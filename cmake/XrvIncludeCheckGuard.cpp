// The include check, run by the build as the compiler's launcher of every
// compile:
//   xrv_include_guard --source <tree> --build <tree> [--owner <room>] [--home <dir>]
//                     [--made <file>]... [--files <dir>] -- <launcher and compiler command>
// It runs the command and then reads the dependency file the compiler wrote
// (-MF): every file the compiler opened for the source, by whatever spelling of
// the include (a comment inside "#include", a line spliced inside it, a path
// that climbs, a macro), from whatever file (a header, an .ipp), through
// whatever link. Each is taken at its real path and must be one the source's
// room may reach (the rooms and what each tree reaches are the tables below):
// its own room, the doors of the rooms its tree reaches, and the system's
// headers (below /usr, outside both trees). Of the build tree, only the files the
// build generates for the target: each one named (--made, the target's
// generated sources), and in the target's own folder of the build's files
// (--files, CMakeFiles/<target>.dir) the precompiled header CMake writes there.
// Any other file of the build tree (a copy of a room's header, wherever it was
// put, whatever folder the target names among its include directories) is
// refused. A file of the room's own tree named by a path that climbs ("../x.h")
// is refused too, whatever it reaches: headers are named by their bare names,
// and so is a hard link (a room's header under another name). A compile whose
// list would leave files out (-MMD), or that takes a text the list does not
// name (a precompiled header other than the target's own, in a folder it
// searches or forced in), is refused before its list is read.
// Anything else fails the compile: the object and the dependency file are
// removed, and the message names the source and each header it reached.
//
// The room of a source is where it lies in the source tree; for a source the
// build made or one outside the rooms, its target's: the target's --owner
// ("quor_framework_pc/pc_client"), else the room of the folder that makes the
// target (--home). A target of no room (a test's, a benchmark's, a tool's) is
// compiled without a check.
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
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

// The rooms of the source tree. A source belongs to the room its path lies in,
// and may include what its own room holds and the doors of the rooms its tree
// may reach; everything else of the source and build trees is private.
//   quor_framework_pc/<manager>/  a manager; its door is its include/ folder
//   quor_framework_pc/<file>      the daemon's top (main.cpp); no door
//   libxrv_pal/                   the platform library; its front hall, include/
//   xrv_record/                   the record writer; its door, include/
//   stubs/<stand-in>/             a vendor library's stand-in: all of it is its face
//   sim/                          the simulated module and the local platform; no door
// Anything else (tests, benchmarks, fuzz targets, the build's own tools) is no
// room: its sources are not checked, and no room may include from it.
struct RoomShape {
  const char* tree;  // the first folder below the source tree
  bool per_folder;   // each folder below it a room of its own; the files beside them one more, without a door
  const char* door;  // below the room: what other rooms may include; "" all of it, null nothing
};
// The configure reads the trees of this table: one row a line.
// clang-format off
const RoomShape kRooms[] = {
  {"quor_framework_pc", true,  "include/"},
  {"libxrv_pal",        false, "include/"},
  {"xrv_record",        false, "include/"},
  {"stubs",             true,  ""},
  {"sim",               false, nullptr},
};

// What the sources of each tree may include besides their own room: the doors
// of these rooms ("<tree>/*" every room of that tree).
struct Reach {
  const char* tree;
  const char* doors;
};
const Reach kReach[] = {
  // The daemon: the managers' doors, the library's front hall, the record
  // writer's door and the two vendor libraries it uses itself (the DIAG header,
  // whose record the log statement builds, and the eSIM service's LPA library).
  {"quor_framework_pc", "quor_framework_pc/* libxrv_pal xrv_record stubs/diag stubs/lpa"},
  // The library: the record writer's door and the stand-ins it keeps.
  {"libxrv_pal",        "xrv_record stubs/*"},
  // The record writer stands on the library's NV layer and log.
  {"xrv_record",        "libxrv_pal stubs/diag"},
  // The stand-ins use nothing of the tree but each other.
  {"stubs",             "stubs/*"},
  // The simulated module: the library's front hall, the record writer's door,
  // the stand-ins it plays the far side of, and the managers' doors (the seed
  // tool writes the client's records through the client's door).
  {"sim",               "quor_framework_pc/* libxrv_pal xrv_record stubs/*"},
};
// clang-format on

struct Room {
  std::string name;  // "quor_framework_pc/device_manage", "libxrv_pal", ...; empty: no room
  const RoomShape* shape = nullptr;
  bool top = false;  // the files beside a per-folder tree's folders
};

// The room a path below the source tree (or its mirror in the build tree) lies in.
Room room_of(const std::string& rel) {
  Room room;
  const size_t slash = rel.find('/');
  if (slash == std::string::npos) return room;
  const std::string tree = rel.substr(0, slash);
  for (const RoomShape& shape : kRooms) {
    if (tree != shape.tree) continue;
    room.shape = &shape;
    if (!shape.per_folder) {
      room.name = tree;
      return room;
    }
    const std::string rest = rel.substr(slash + 1);
    const size_t next = rest.find('/');
    if (next == std::string::npos) {
      room.name = tree;
      room.top = true;
    } else {
      room.name = tree + "/" + rest.substr(0, next);
    }
    return room;
  }
  return room;
}

std::string tree_of(const std::string& room) { return room.substr(0, room.find('/')); }

// Whether a source of the owner's tree may include through the door of room.
bool reaches(const std::string& owner, const Room& room) {
  const std::string tree = tree_of(owner);
  for (const Reach& r : kReach) {
    if (tree != r.tree) continue;
    std::istringstream doors(r.doors);
    for (std::string d; doors >> d;) {
      if (d == room.name && !room.top) return true;
      if (d.size() > 2 && d.compare(d.size() - 2, 2, "/*") == 0 && !room.top &&
          tree_of(room.name) == d.substr(0, d.size() - 2))
        return true;
    }
  }
  return false;
}

struct Rule {
  std::string source;             // the source tree, real, with '/'
  std::string build;              // the build tree
  std::string owner;              // the room of the compiled source
  std::vector<std::string> made;  // the files the build generates for the target, real
  std::string files;              // the target's own folder of the build's files, real, with '/'
};

// The files CMake itself writes into a target's folder of the build's files
// that a compile of the target opens: its precompiled header, for C or C++,
// the compiled form beside it and the source it was compiled from (a compile
// by clang names that too).
bool cmake_own(const Rule& rule, const std::string& file) {
  if (rule.files.empty() || !starts(file, rule.files)) return false;
  const std::string name = file.substr(rule.files.size());
  for (const char* header : {"cmake_pch.h", "cmake_pch.hxx"}) {
    for (const char* form : {"", ".gch", ".pch", ".c", ".cxx"}) {
      if (name == std::string(header) + form) return true;
    }
  }
  return false;
}

// A path as the compiler opened it that climbs (a ".." after a folder's name):
// an include spelt "../x.h" from the including file's folder, around the include
// directories, whatever it reaches.
bool climbs(const std::string& opened) {
  size_t at = 0;
  bool named = false;
  while (at <= opened.size()) {
    size_t end = opened.find('/', at);
    if (end == std::string::npos) end = opened.size();
    const std::string part = opened.substr(at, end - at);
    if (part == "..") {
      if (named) return true;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    at = end + 1;
  }
  return false;
}

std::string shown(const Rule& rule, const std::string& file);

// The files of the source tree (the build tree, .git and node_modules aside)
// that have more than one name, by device and inode: walked once per compile,
// and only when a file reached has another name.
using Names = std::map<std::pair<dev_t, ino_t>, std::vector<std::string>>;

// Walks the entries of dir (a folder of one of the trees, real, with '/') and
// of the folders below it, depth folders deep at most, leaving out .git,
// node_modules and the build tree: visit sees each entry before its folder is
// entered, and ends the walk by returning true. True when it was ended.
template <typename Visit>
bool walk_tree(const Rule& rule, const std::string& dir, int depth, Visit visit) {
  if (depth < 0) return false;
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool ended = false;
  std::vector<std::string> below;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".git" || name == "node_modules") continue;
    const std::string path = dir + name;
    struct stat st;
    const bool known = lstat(path.c_str(), &st) == 0;
    if (visit(path, name, known ? &st : nullptr)) {
      ended = true;
      break;
    }
    if (known && S_ISDIR(st.st_mode) && path + "/" != rule.build) below.push_back(path + "/");
  }
  closedir(d);
  for (size_t k = 0; !ended && k < below.size(); ++k) ended = walk_tree(rule, below[k], depth - 1, visit);
  return ended;
}

void walk_names(const Rule& rule, Names& names) {
  walk_tree(rule, rule.source, 32, [&](const std::string& path, const std::string&, const struct stat* st) {
    if (st && S_ISREG(st->st_mode) && st->st_nlink > 1) names[{st->st_dev, st->st_ino}].push_back(path);
    return false;
  });
}

std::vector<std::string> other_names(const Rule& rule, const struct stat& st, const std::string& file) {
  static Names names;
  static bool walked = false;
  if (!walked) {
    walk_names(rule, names);
    walked = true;
  }
  std::vector<std::string> out;
  auto it = names.find({st.st_dev, st.st_ino});
  if (it == names.end()) return out;
  for (const std::string& n : it->second) {
    if (n != file) out.push_back(n);
  }
  return out;
}

// Empty when a source of the owner may reach the file; else why not.
std::string refused(const Rule& rule, const std::string& file, bool follow_links = true) {
  // Of the build tree only what the build generates for the target may be
  // included, file by file. Any other file there is refused, wherever it lies:
  // a header copied out of a room's inside into the build tree would reach
  // around that room's door. (The build tree may lie inside the source tree:
  // it is asked first.)
  if (starts(file, rule.build)) {
    for (const std::string& made : rule.made) {
      if (file == made) return std::string();
    }
    if (cmake_own(rule, file)) return std::string();
    return "in the build tree, not a file the build generates for " + rule.owner +
           " (a generated source of its target): a copy of a header, or a file no step of the build makes for it";
  }
  // Outside both trees only the system's folders hold headers: a copy put
  // anywhere else (a scratch folder) is no system header.
  if (!starts(file, rule.source)) {
    if (starts(file, "/usr/")) return std::string();
    return "outside the source and build trees and the system's folders (/usr): a copy of a header, or a file "
           "no room keeps";
  }
  // A hard link is the file under each of its names: reached by this one, it
  // is refused when another name in the tree is one the source may not reach
  // (a room's private header linked into a room it may). Names outside the
  // tree (a copy of the checkout made of links) change nothing.
  struct stat st;
  if (follow_links && stat(file.c_str(), &st) == 0 && st.st_nlink > 1) {
    for (const std::string& other : other_names(rule, st, file)) {
      const std::string why = refused(rule, other, false);
      if (!why.empty()) return "a hard link of " + shown(rule, other) + ", which is " + why;
    }
  }
  const std::string rel = file.substr(rule.source.size());
  const Room room = room_of(rel);
  if (room.name.empty()) return "not part of the system's sources: no source of " + rule.owner + " includes it";
  if (room.name == rule.owner) return std::string();
  const char* door = room.top ? nullptr : room.shape->door;
  const std::string door_path = door ? room.name + "/" + door : std::string();
  if (door && starts(rel, door_path) && reaches(rule.owner, room)) return std::string();
  if (door && reaches(rule.owner, room))
    return "private to " + room.name + "/: reach it through its door, " + door_path;
  return "not for " + rule.owner + "/: its tree reaches no door of " + room.name + "/";
}

std::string shown(const Rule& rule, const std::string& file) {
  // The build tree may lie inside the source tree: it is asked first.
  if (starts(file, rule.build)) return "<build>/" + file.substr(rule.build.size());
  if (starts(file, rule.source)) return file.substr(rule.source.size());
  return file;
}

// The compile's words, each response file ("@file") read in its place, as
// the compiler reads it: words split at blanks, quotes and backslashes kept
// together.
void expand(const std::string& word, std::vector<std::string>& out, int depth) {
  if (word.size() < 2 || word[0] != '@' || depth > 8) {
    out.push_back(word);
    return;
  }
  std::ifstream in(word.substr(1));
  if (!in) {
    out.push_back(word);
    return;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string t = text.str();
  std::string cur;
  bool have = false;
  char quote = 0;
  for (size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c == '\\' && k + 1 < t.size()) {
      cur += t[++k];
      have = true;
    } else if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      have = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (have) expand(cur, out, depth + 1);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) expand(cur, out, depth + 1);
}

std::vector<std::string> expanded(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) expand(a, out, 0);
  return out;
}

// A dependency list that leaves files out: -MMD and -MM leave out every
// header found through a system folder (an -isystem folder, a header that
// calls itself one), so the check would not see them.
std::string short_list(const std::vector<std::string>& args) {
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    const bool user_only =
        a == "-MMD" || a == "-MM" || a == "--write-user-dependencies" || a == "--user-dependencies" ||
        starts(a, "--write-user-dependencies=") ||
        (starts(a, "-Wp,") && (a.find(",-MMD") != std::string::npos || a.find(",-MM") != std::string::npos));
    if (user_only) return a;
  }
  return std::string();
}

// A precompiled header the compiler takes in place of a header, or forced in
// from the command line, is not named in the dependency list: the compile
// reaches its text unseen. Of the build and source trees only CMake's own
// precompiled header of the target may be used: any other forced include of
// the build tree, and any precompiled header in or below a folder the compile
// searches, is refused. Empty when there is none; else what and why.
bool pch_name(const std::string& name) {
  for (const char* form : {".gch", ".pch"}) {
    const size_t n = strlen(form);
    if (name.size() > n && name.compare(name.size() - n, n, form) == 0) return true;
  }
  return false;
}

// The first precompiled header in or below dir (a folder of one of the trees,
// real, with '/'), other than CMake's own of the target; empty when none.
std::string pch_below(const Rule& rule, const std::string& dir) {
  std::string found;
  walk_tree(rule, dir, 8, [&](const std::string& path, const std::string& name, const struct stat*) {
    if (!pch_name(name) || cmake_own(rule, path)) return false;
    found = path;
    return true;
  });
  return found;
}

// The folders and forced includes a compile names, in every spelling: joined
// or apart, the long forms with '=', a value under the system root ("=dir").
struct Named {
  std::vector<std::string> folders;  // searched for headers
  std::vector<std::string> forced;   // read before the source
  std::string refused;               // a spelling the check does not follow
};

Named named(const std::vector<std::string>& args) {
  struct Opt {
    const char* name;
    bool forced;
  };
  static const Opt kOpts[] = {
      {"--include-directory-after", false},
      {"--include-directory", false},
      {"-idirafter", false},
      {"-isystem", false},
      {"-iquote", false},
      {"-I", false},
      {"--include-pch", true},
      {"--include", true},
      {"--imacros", true},
      {"-include-pch", true},
      {"-include", true},
      {"-imacros", true},
  };
  Named out;
  std::string sysroot = "/";
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (starts(a, "--sysroot=")) sysroot = a.substr(10) + "/";
    else if ((a == "--sysroot" || a == "-isysroot") && k + 1 < args.size()) sysroot = args[k + 1] + "/";
  }
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (starts(a, "-iprefix") || starts(a, "-iwithprefix") || starts(a, "--include-prefix") ||
        starts(a, "--include-with-prefix")) {
      out.refused = a;
      return out;
    }
    for (const Opt& o : kOpts) {
      const std::string n(o.name);
      std::string value;
      if (a == n && k + 1 < args.size()) {
        value = args[k + 1];
        // clang's own spelling: -Xclang -include-pch -Xclang <file>
        if (value == "-Xclang" && k + 2 < args.size()) value = args[k + 2];
      } else if (starts(a, n + "=") && n.compare(0, 2, "--") == 0) {
        value = a.substr(n.size() + 1);
      } else if (starts(a, n) && a.size() > n.size() && n.compare(0, 2, "--") != 0) {
        value = a.substr(n.size());
      } else {
        continue;
      }
      if (!value.empty() && value[0] == '=') value = sysroot + value.substr(1);
      (o.forced ? out.forced : out.folders).push_back(value);
      break;
    }
  }
  // The compiler's own search folders from the environment.
  for (const char* var : {"CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH"}) {
    const char* v = getenv(var);
    if (!v) continue;
    std::string list(v);
    size_t at = 0;
    while (at <= list.size()) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      out.folders.push_back(end > at ? list.substr(at, end - at) : std::string("."));
      at = end + 1;
    }
  }
  return out;
}

std::string unseen_text(const Rule& rule, const std::vector<std::string>& args, const std::string& source_real) {
  const Named n = named(args);
  if (!n.refused.empty())
    return "names include folders by a prefix (" + n.refused + "), which the check does not follow";
  std::vector<std::string> folders;
  if (!source_real.empty()) folders.push_back(source_real.substr(0, source_real.rfind('/') + 1));
  for (const std::string& f : n.folders) {
    const std::string r = real(f, true);
    if (!r.empty()) folders.push_back(r);
  }
  for (const std::string& f : n.forced) {
    std::string r = real(f, false);
    if (!r.empty() && starts(r, rule.build) && !cmake_own(rule, r))
      return "forces in " + shown(rule, r) +
             ", which is not the target's own precompiled header: the compile reaches its text unseen";
    // Its folder is searched for its precompiled form, whether or not the
    // header itself is there.
    const size_t slash = f.rfind('/');
    const std::string dir = real(slash == std::string::npos ? std::string(".") : f.substr(0, slash + 1), true);
    if (!dir.empty()) folders.push_back(dir);
  }
  // A folder named twice (the source's own folder given with -I too) is walked once.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& dir : folders) {
    if (!starts(dir, rule.build) && !starts(dir, rule.source)) continue;
    const std::string found = pch_below(rule, dir);
    if (!found.empty())
      return "searches " + shown(rule, dir) + ", which holds a precompiled header, " + shown(rule, found) +
             ": the compiler takes it in place of the header it is named after and names neither";
  }
  return std::string();
}

int usage() {
  fprintf(stderr,
          "usage: xrv_include_guard --source <tree> --build <tree> --trees <tree>[,<tree>]... [--owner <folder>] "
          "[--home <dir>] [--made <file>]... [--files <dir>] -- <command>\n");
  return 2;
}

// The trees of the table of rooms, as the configure is to read them.
std::string room_trees() {
  std::string out;
  for (const RoomShape& shape : kRooms) out += (out.empty() ? "" : ",") + std::string(shape.tree);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Rule rule;
  std::string source_arg, build_arg, owner_arg, files_arg, home_arg, trees_arg;
  std::vector<std::string> made_args;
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
      owner_arg = argv[++i];
    } else if (a == "--made") {
      made_args.push_back(argv[++i]);
    } else if (a == "--files") {
      files_arg = argv[++i];
    } else if (a == "--home") {
      home_arg = argv[++i];
    } else if (a == "--trees") {
      trees_arg = argv[++i];
    } else {
      return usage();
    }
  }
  if (i >= argc || source_arg.empty() || build_arg.empty() || trees_arg.empty()) return usage();
  // The configure decides from its reading of the table which targets are a
  // room's (an assembly source refused there); a reading that differs from the
  // table refuses every compile, rather than leave a room unchecked.
  if (trees_arg != room_trees()) {
    fprintf(stderr,
            "include check: the configure read the rooms %s from the table of rooms, which holds %s: write each "
            "row of kRooms on a line of its own as {\"<tree>\", true|false, ...} (a tree's name in lower-case "
            "letters, digits and _), take out rows left in a comment (they are read too), and configure again\n",
            trees_arg.c_str(), room_trees().c_str());
    return 1;
  }

  const pid_t pid = fork();
  if (pid < 0) {
    perror("include check: fork");
    return 1;
  }
  if (pid == 0) {
    // The compiler writes the one dependency list the check reads (-MF): not a
    // second, shorter one the environment would ask for.
    unsetenv("DEPENDENCIES_OUTPUT");
    unsetenv("SUNPRO_DEPENDENCIES");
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

  rule.source = real(source_arg, true);
  rule.build = real(build_arg, true);
  const std::string source_real = real(compiled, false);
  // The room of the compiled source: where it lies in the source tree. A
  // source of no room (one the build made, one kept outside the rooms) takes
  // its target's: the room the target names (--owner), else the room of the
  // folder that makes the target (--home). A target of no room (a test's, a
  // tool's) is compiled without a check. (The build tree may lie inside the
  // source tree: it is asked first.)
  if (starts(source_real, rule.source) && !starts(source_real, rule.build))
    rule.owner = room_of(source_real.substr(rule.source.size())).name;
  if (rule.owner.empty()) rule.owner = owner_arg;
  if (rule.owner.empty()) {
    const std::string home = real(home_arg, true);
    if (starts(home, rule.source) && !starts(home, rule.build))
      rule.owner = room_of(home.substr(rule.source.size()) + "CMakeLists.txt").name;
  }
  if (rule.owner.empty()) return 0;
  for (const std::string& f : made_args) {
    const std::string r = real(f, false);
    if (!r.empty()) rule.made.push_back(r);
  }
  if (!files_arg.empty()) rule.files = real(files_arg, true);
  if (depfile.empty()) {
    fprintf(stderr, "include check: %s: the compile wrote no dependency file (-MF) to check\n", compiled.c_str());
    if (!object.empty()) unlink(object.c_str());
    return 1;
  }

  const std::vector<std::string> command = expanded(std::vector<std::string>(argv + i, argv + argc));
  // A short list refuses the compile by itself: the folders are not scanned then.
  const std::string short_arg = short_list(command);
  const std::string unseen = short_arg.empty()
                                 ? unseen_text(rule, command, source_real)
                                 : "lists only some of the files it opened (" + short_arg +
                                       "): the check reads every file the compiler opened, as -MD lists them";
  if (!unseen.empty()) {
    fprintf(stderr, "include check: %s %s\n", shown(rule, source_real.empty() ? compiled : source_real).c_str(),
            unseen.c_str());
    if (!object.empty()) unlink(object.c_str());
    unlink(depfile.c_str());
    return 1;
  }

  std::ifstream in(depfile);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    fprintf(stderr, "include check: %s: its dependency file %s cannot be read\n", compiled.c_str(), depfile.c_str());
    if (!object.empty()) unlink(object.c_str());
    return 1;
  }
  const std::string source_shown = shown(rule, source_real.empty() ? compiled : source_real);
  std::string faults;
  size_t count = 0;
  for (const std::string& dep : dependencies(text.str())) {
    const std::string file = real(dep, false);
    if (file.empty() || file == source_real) continue;
    std::string why = refused(rule, file);
    if (why.empty() && starts(file, rule.source) && climbs(dep))
      why =
          "named by a path that climbs out of its including file's folder: name it by its bare name, through "
          "the include directory of its folder";
    if (why.empty()) continue;
    ++count;
    faults += "  " + source_shown + " reaches " + shown(rule, file);
    // A link, or a path that climbs, is named as the compiler opened it too.
    if (dep.find(shown(rule, file)) == std::string::npos) faults += " (opened as " + dep + ")";
    faults += "\n    " + why + "\n";
  }
  if (count == 0) return 0;
  fprintf(stderr, "include check: %s reaches %zu header(s) outside what its room may include:\n%s",
          source_shown.c_str(), count, faults.c_str());
  if (!object.empty()) unlink(object.c_str());
  unlink(depfile.c_str());
  return 1;
}
