// Path mapping: turns names in the language's path notation into file-system
// paths under the site's directories, with the '~' keyword table, the cached
// '~any' lookup, and the small shared path routines.
#include "runtime/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/context.h"
#include "runtime/files.h"
#include "runtime/variables.h"

namespace {

Span Opt(const std::optional<std::string>& text) { return text ? Span(*text) : kNone; }

// Names are often built from form values, and the mapping must keep them
// inside the bases: a ".." component ('/' or '\\' separated) is refused.
bool HasParentComponent(Span name) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = i;
    while (j < name.size() && name[j] != '/' && name[j] != '\\') ++j;
    if (name.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// Two digits, a month letter 'A'-'L', two digits, three lower-case letters,
// '.', three lower-case letters: the only cart ids that may enter a path.
bool HasCartIdShape(Span id) {
  if (id.size() != 12) return false;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  return IsAsciiDigit(id[0]) && IsAsciiDigit(id[1]) && id[2] >= 'A' && id[2] <= 'L' && IsAsciiDigit(id[3]) &&
         IsAsciiDigit(id[4]) && lower(id[5]) && lower(id[6]) && lower(id[7]) && id[8] == '.' && lower(id[9]) &&
         lower(id[10]) && lower(id[11]);
}

enum class Base {
  Global, Web, Qmx, Any, Temp, Mall, Shop, Dept, This, Carts, Cart, Mirror, MirrorShop, MirrorDept, Panels,
  CgiBin, VellRoot, Cwd, Dir1, Dir2, BinDir, LibDir, SrcDir,
};

struct Keyword {
  const char* word;
  bool prefix;  // matches on its letters alone; otherwise a boundary must follow
  Base base;
};

// The '~' keywords in the order they are tried.
constexpr Keyword kKeywords[] = {
    {"!", true, Base::Global},          {"web", false, Base::Web},
    {"qmx", false, Base::Qmx},          {"any", false, Base::Any},
    {"temp", false, Base::Temp},        {"mall", false, Base::Mall},
    {"shop", false, Base::Shop},        {"dept", false, Base::Dept},
    {"this", false, Base::This},        {"carts", false, Base::Carts},
    {"cart", true, Base::Cart},         {"global", false, Base::Global},
    {"mirror", false, Base::Mirror},    {"//shop", false, Base::MirrorShop},
    {"//dept", false, Base::MirrorDept}, {"panels", false, Base::Panels},
    {"//", true, Base::Mirror},         {"cgi-bin", false, Base::CgiBin},
    {"vellroot", false, Base::VellRoot}, {"cwd", false, Base::Cwd},
    {"dir1", false, Base::Dir1},        {"dir2", false, Base::Dir2},
    {"cmddir", false, Base::CgiBin},    {"bindir", false, Base::BinDir},
    {"libdir", false, Base::LibDir},    {"srcdir", false, Base::SrcDir},
};

// The mapped directory of the variable "cartpath"; none when it is unset.
std::optional<std::string> CartBase() {
  Span cartpath = GetVar("cartpath");
  if (IsNone(cartpath)) return std::nullopt;
  return PathMap(std::string(cartpath));
}

std::optional<std::string> MapKeyword(const Keyword& k, Span rest) {
  const SiteState& s = g_ctx->site;
  const PathState& ps = g_ctx->paths;
  Span dept = Opt(ps.sub_path);
  Span shop = Opt(ps.shop_dir);
  switch (k.base) {
    case Base::Global: return PathJoinNew(s.global_dir, rest);
    case Base::Web: return PathJoinNew(s.webroot, rest);
    // Directory bases the request must not set: form values do not count.
    case Base::Qmx: return PathJoinNew(GetTrustedVar("qmx"), rest);
    case Base::Panels: return PathJoinNew(GetTrustedVar("panels"), rest);
    case Base::Dir1: return PathJoinNew(GetTrustedVar("dir1"), rest);
    case Base::Dir2: return PathJoinNew(GetTrustedVar("dir2"), rest);
    case Base::Any:
      // '~any' alone maps like '~any/'.
      if (!rest.empty()) rest.remove_prefix(1);
      return PathFindAny(rest);
    case Base::Temp: return PathJoinNew(s.mirror_dir, "temp", rest);
    case Base::Mall: return PathJoinNew(s.mirror_dir, "mall", rest);
    case Base::Shop: return PathJoinNew(s.webroot, shop, rest);
    case Base::Dept: return PathJoinNew(s.webroot, dept, rest);
    case Base::This: return ps.form_name;
    case Base::Carts: {
      std::optional<std::string> base = CartBase();
      if (!base) return std::nullopt;
      if (!base->empty() && base->back() == '/') base->pop_back();
      return PathJoinNew(*base, rest);
    }
    case Base::Cart: {
      std::optional<std::string> base = CartBase();
      if (!base) return std::nullopt;
      Span cart = GetVar("cart");
      if (!IsNone(cart) && !HasCartIdShape(cart)) return std::nullopt;
      return PathJoinNew(*base, cart, rest);
    }
    case Base::Mirror: return PathJoinNew(s.mirror_dir, rest);
    case Base::MirrorShop: return PathJoinNew(s.mirror_dir, shop, rest);
    case Base::MirrorDept: return PathJoinNew(s.mirror_dir, dept, rest);
    case Base::CgiBin: return PathJoinNew(s.command_dir, rest);
    case Base::VellRoot: return PathJoinNew(Opt(s.install_root), rest);
    case Base::Cwd: return PathJoinNew(CurrentDir(), rest);
    case Base::BinDir: return PathJoinNew(s.global_dir, "bin", rest);
    case Base::LibDir: return PathJoinNew(s.global_dir, "extra", rest);
    case Base::SrcDir: return PathJoinNew(ps.page_dir, rest);
  }
  return std::nullopt;
}

}  // namespace

bool PathKeywordDiffers(Span text, Span keyword) {
  if (text.size() < keyword.size() || text.substr(0, keyword.size()) != keyword) return true;
  return text.size() > keyword.size() && text[keyword.size()] != '/' && !IsBlank(text[keyword.size()]);
}

namespace {

std::optional<std::string> Map(Span path) {
  // A table held in a variable: no file path.
  if (path.size() >= 4 && path.substr(path.size() - 4) == ".lcl") return std::string(path);
  size_t first = 0;
  while (first < path.size() && IsBlank(path[first])) ++first;
  if (first == path.size()) return std::nullopt;
  Span t = path.substr(first);
  if (t.find('\0') != Span::npos) return std::nullopt;

  const SiteState& s = g_ctx->site;
  const PathState& ps = g_ctx->paths;
  size_t length = t.size();
  bool under_web = length > 8 && t.substr(0, 9) == "/vellweb/";
  bool under_mall = length > 5 && t.substr(0, 6) == "/mall/";
  bool under_mirror = length > 1 && t[0] == '/' && t[1] == '/';
  // An absolute name is used as written: it is meant for literal page text
  // and names any file already. Every other name stays inside its base.
  if (t[0] == '/' && !under_web && !under_mall && !under_mirror) return PathJoinNew(t);
  Span rest;
  const Keyword* keyword = nullptr;
  if (under_web) rest = t.substr(9);
  else if (under_mall) rest = t.substr(6);
  else if (under_mirror) rest = t.substr(2);
  else if (t[0] != '~') rest = t[0] == '!' ? t.substr(1) : t;
  else {
    Span word = t.substr(1);
    rest = word;
    for (const Keyword& k : kKeywords) {
      Span kw(k.word);
      if (k.prefix ? word.substr(0, kw.size()) == kw : !PathKeywordDiffers(word, kw)) {
        keyword = &k;
        rest = word.substr(kw.size());
        break;
      }
    }
  }
  if (HasParentComponent(rest)) return std::nullopt;
  if (keyword) return MapKeyword(*keyword, rest);
  if (under_web) return PathJoinNew(s.webroot, rest);
  if (under_mall) return PathJoinNew(s.mirror_dir, "mall", rest);
  if (under_mirror) return PathJoinNew(s.mirror_dir, Opt(ps.sub_path), rest);
  if (t[0] == '!') return PathJoinNew(s.global_dir, rest);
  if (t[0] == '~') return PathJoinNew(s.webroot, Opt(ps.sub_path), rest);  // any other word after '~'
  return PathJoinNew(ps.relative_base_dir, rest);
}

}  // namespace

std::optional<std::string> PathMap(Span path) {
  if (IsNone(path) || !g_ctx) return std::nullopt;
  // Reading the bases is no read of the page: the condition flag and the
  // value kind stay as they were.
  uint8_t condition = g_ctx->condition;
  int16_t value_kind = g_ctx->value_kind;
  std::optional<std::string> mapped = Map(path);
  g_ctx->condition = condition;
  g_ctx->value_kind = value_kind;
  return mapped;
}

std::optional<std::string> PathFindAny(Span name) {
  // The cache is the variable "xx-ap-" + name, which the page or the site
  // may set as well; a value from form input does not count.
  std::string cache = "xx-ap-" + std::string(name);
  Span cached = GetTrustedVar(cache);
  if (!IsNone(cached)) return std::string(cached);
  const SiteState& s = g_ctx->site;
  const PathState& ps = g_ctx->paths;
  std::optional<std::string> found = PathJoinNew(s.webroot, Opt(ps.sub_path), name);
  if (!found || FileProbe(found->c_str()) < 0) {
    found = PathJoinNew(s.webroot, Opt(ps.shop_dir), name);
    if (!found || FileProbe(found->c_str()) < 0) found = PathJoinNew(s.webroot, name);
  }
  if (found) SetVar(cache, *found);
  return found;
}

bool IsGlobal(Span path) {
  if (IsNone(path)) return false;
  if (path.find("/!") != Span::npos) return true;
  return g_ctx && g_ctx->ignore_case ? ContainsNoCase(path, "/global/") : path.find("/global/") != Span::npos;
}

Span FileName(std::string& text) {
  if (size_t hash = text.rfind('#'); hash != std::string::npos) text.resize(hash);
  if (size_t query = text.rfind('?'); query != std::string::npos) text.resize(query);
  size_t cut = text.rfind('/');
  if (cut == std::string::npos) cut = text.rfind('\\');
  Span all(text);
  return cut == std::string::npos ? all : all.substr(cut + 1);
}

char* LowerSpan(char* start, char* end) {
  if (!start) return end;
  if (!end) end = start + std::strlen(start);
  for (char* p = start; p < end; ++p) *p = AsciiLower(*p);
  return end;
}

void FwdSlash(std::string& text) {
  for (char& c : text)
    if (c == '\\') c = '/';
}

void RevSlash(std::string& text) {
  for (char& c : text)
    if (c == '/') c = '\\';
}

std::string CurrentDir() {
  char buffer[300];
  if (!getcwd(buffer, 296)) return ".";
  std::string dir(buffer);
  FwdSlash(dir);
  return dir;
}

std::string CmdDir() {
  const char* script = std::getenv("SCRIPT_FILENAME");
  if (script) {
    if (const char* slash = std::strrchr(script, '/')) return std::string(script, slash);
  }
  return CurrentDir();
}

namespace {

// The real path of a path whose tail may not exist yet: the real path of its
// longest existing prefix with the missing components appended (none of them
// is ".." once the name was cleaned). Empty when nothing of it resolves.
std::string RealPathOfPrefix(const std::string& path) {
  if (path.empty()) return std::string();
  std::string head = path;
  if (head[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return std::string();
    head = std::string(cwd) + "/" + head;
  }
  std::string tail;
  for (;;) {
    char buffer[PATH_MAX];
    if (realpath(head.c_str(), buffer)) {
      std::string real(buffer);
      if (!tail.empty()) {
        if (real.back() != '/') real += '/';
        real += tail;
      }
      return real;
    }
    // Only a component that does not exist may be passed over: a dangling
    // link (or one that cannot be read) could lead anywhere.
    struct stat st;
    if (lstat(head.c_str(), &st) == 0 || errno != ENOENT) return std::string();
    size_t slash = head.find_last_of('/');
    std::string component = head.substr(slash + 1);
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
    if (component == "..") return std::string();
    if (!component.empty() && component != ".") tail = tail.empty() ? component : component + "/" + tail;
  }
}

// True when `path` is `dir` or lies below it (both real paths).
bool IsUnder(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

std::string RealDir(const std::string& dir) {
  if (dir.empty()) return std::string();
  char buffer[PATH_MAX];
  if (!realpath(dir.c_str(), buffer)) return std::string();
  return buffer;
}

bool IsPageFileName(const std::string& real) {
  size_t slash = real.find_last_of('/');
  std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return false;
  return base.size() >= dot + 3 && AsciiLower(base[dot + 1]) == 'v' && AsciiLower(base[dot + 2]) == 'l';
}

}  // namespace

std::optional<std::string> CleanComputedName(Span name) {
  if (IsNone(name)) return std::nullopt;
  std::string clean(name);
  if (clean.find('\0') != std::string::npos) return std::nullopt;
  FwdSlash(clean);
  size_t i = 0;
  while (i <= clean.size()) {
    size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    if (clean.compare(i, j - i, "..") == 0 && j - i == 2) return std::nullopt;
    i = j + 1;
  }
  return clean;
}

namespace {

// The checks of PathInsideSite on a real path.
bool RealPathInsideSite(const std::string& real) {
  if (real.empty()) return false;

  const SiteState& s = g_ctx->site;
  // Never the program itself nor the site's configuration files.
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    if (real == exe) return false;
  }
  for (const std::string& config : s.config_paths)
    if (real == RealPathOfPrefix(config)) return false;

  std::string global = RealDir(s.global_dir);
  if (!global.empty() && IsUnder(real, global + (global == "/" ? "data" : "/data"))) return false;
  for (const std::string* dir : {&s.webroot, &s.global_dir, &s.mirror_dir}) {
    std::string base = RealDir(*dir);
    if (!base.empty() && IsUnder(real, base)) return true;
  }
  std::string command = RealDir(s.command_dir);
  return !command.empty() && IsUnder(real, command) && IsPageFileName(real);
}

}  // namespace

bool PathInsideSite(Span path) {
  if (IsNone(path) || path.empty() || !g_ctx) return false;
  std::string name(path);
  if (name.find('\0') != std::string::npos) return false;
  return RealPathInsideSite(RealPathOfPrefix(name));
}

std::optional<std::string> MapComputedName(Span name) {
  std::optional<std::string> clean = CleanComputedName(name);
  if (!clean) return std::nullopt;
  std::optional<std::string> mapped = PathMap(*clean);
  if (!mapped || !PathInsideSite(*mapped)) return std::nullopt;
  return mapped;
}

std::optional<std::string> GuardComputedPath(Span name) {
  std::optional<std::string> clean = CleanComputedName(name);
  if (!clean || !PathInsideSite(*clean)) return std::nullopt;
  return clean;
}

std::optional<std::string> GuardComputedRemoval(Span name) {
  std::optional<std::string> clean = CleanComputedName(name);
  if (!clean || !g_ctx) return std::nullopt;
  std::string path = *clean;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  std::string real_parent = RealDir(parent);
  if (real_parent.empty()) return std::nullopt;
  std::string target = real_parent == "/" ? "/" + last : real_parent + "/" + last;
  if (!RealPathInsideSite(target)) return std::nullopt;
  return target;
}
