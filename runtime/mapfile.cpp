// The map file: found by the program's name, then by the server's name, in
// the command directory; its entries set the site's directories, host names
// and counter files, set environment variables and chain to other files.
// Without a map file the request runs in install mode, when allowed.
#include "runtime/mapfile.h"

#include <cstdlib>

#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"

namespace {

// The last component of the program's first argument, cut at its last '#'
// and then its last '?' (on a copy: the argument itself stays as it is).
std::string ProgramFileName() {
  RequestContext& c = *g_ctx;
  if (c.argc < 1 || !c.argv_ref || !c.argv_ref[0]) return std::string();
  std::string name = c.argv_ref[0];
  return std::string(FileName(name));
}

bool IsXProgram() {
  std::string prog = ProgramFileName();
  return EndsWithNoCaseSv(prog, "x") || EndsWithNoCaseSv(prog, "x.cgi");
}

// Settings keywords in the order they are tested; each matches as a prefix
// of the entry's keyword, case-sensitively.
enum class Key { kDomain, kWebroot, kGlobal, kMirror, kCgiBin, kPvt, kSubweb, kHttpsDomain,
                 kAccess, kHttpsPort, kScriptName, kUni, kCart, kOrder };
struct Setting {
  Span keyword;
  Key key;
};
constexpr Setting kSettings[] = {
    {"domain", Key::kDomain},     {"webroot", Key::kWebroot},         {"global", Key::kGlobal},
    {"mirror", Key::kMirror},     {"cgi-bin", Key::kCgiBin},          {"pvt", Key::kPvt},
    {"subweb", Key::kSubweb},     {"https-domain", Key::kHttpsDomain}, {"access", Key::kAccess},
    {"https-port", Key::kHttpsPort}, {"script-name", Key::kScriptName}, {"uni", Key::kUni},
    {"cart", Key::kCart},         {"order", Key::kOrder},
};

// The settings keyword that an entry's keyword begins with, or null.
const Setting* FindSetting(Span keyword) {
  for (const Setting& setting : kSettings)
    if (keyword.starts_with(setting.keyword)) return &setting;
  return nullptr;
}

void StoreSetting(Key key, Span value) {
  SiteState& s = g_ctx->site;
  std::string v(value);
  switch (key) {
    case Key::kDomain: s.domain = std::move(v); break;
    case Key::kWebroot: s.webroot = std::move(v); break;
    case Key::kGlobal: s.global_dir = std::move(v); break;
    case Key::kMirror: s.mirror_dir = std::move(v); break;
    case Key::kCgiBin: s.command_dir = std::move(v); break;
    case Key::kPvt: s.cipher_key = std::move(v); break;
    case Key::kSubweb: s.subweb = std::move(v); break;
    case Key::kHttpsDomain: s.https_domain = std::move(v); break;
    case Key::kAccess: s.access_mode = std::move(v); break;
    case Key::kHttpsPort: s.https_port = std::move(v); break;
    case Key::kScriptName: s.script_name = std::move(v); break;
    case Key::kUni: s.uni_file = std::move(v); break;
    case Key::kCart: s.cart_file = std::move(v); break;
    case Key::kOrder: s.order_file = std::move(v); break;
  }
}

// How a walk over the map text treats its entries: all of them, or only
// the site key (with the "cgi-bin" and "usefile" lines that lead to it),
// changing nothing else and evaluating nothing.
enum class MapWalk { kApply, kKeyOnly };

void WalkMapText(Span text, MapWalk walk) {
  SiteState& s = g_ctx->site;
  const bool apply = walk == MapWalk::kApply;
  std::string key_only_dir = s.command_dir;  // "cgi-bin" as a key-only walk sees it
  std::string key_only_text;                 // the chained text a key-only walk reads
  int replaced = 0;
  const char* p = text.data();
  const char* end = SpanEnd(text);
  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) break;
    const char* key_start = p;
    while (p < end && !IsBlank(*p)) ++p;
    Span keyword(key_start, static_cast<size_t>(p - key_start));
    // The value is the next field of the same line; a keyword whose line
    // ends first has no value (its value is never taken from the next line).
    while (p < end && IsBlank(*p) && *p != '\n') ++p;
    Span value;
    if (p < end && *p != '\n') {
      const char* value_end = ArgumentEnd(p, end);
      if (value_end <= p || value_end > end) value_end = SkipNonBlank(p, end);
      value = Span(p, static_cast<size_t>(value_end - p));
      p = value_end;
    }
    // Parsing goes on at the next line (after a bracket group that spans
    // lines, at the line after its closing bracket).
    while (p < end && *p != '\n') ++p;
    if (p < end) ++p;

    if (keyword[0] == ';' || keyword[0] == '#') continue;
    if (keyword[0] == '$') {
      if (!apply) continue;
      // An environment line: its value is evaluated as markup; without a
      // value the variable is set to the empty text.
      std::string result = IsNone(value) ? std::string() : MarkupToString(value);
      SetEnvVar(keyword.substr(1), result);
      continue;
    }
    if (IsNone(value)) continue;
    if (keyword.starts_with("usefile")) {
      if (replaced >= kMaxUsefile) continue;
      std::optional<std::string> other = FileReadAt(apply ? s.command_dir : key_only_dir, value, kNone, "r");
      if (!other) continue;
      ++replaced;
      if (apply) {
        if (g_ctx->files.last_open_file) s.config_paths.push_back(*g_ctx->files.last_open_file);
        s.map_text = KeepText(std::move(*other));
        p = s.map_text.data();
        end = SpanEnd(s.map_text);
      } else {
        key_only_text = std::move(*other);
        p = key_only_text.data();
        end = p + key_only_text.size();
      }
      continue;
    }
    const Setting* setting = FindSetting(keyword);
    if (!setting) continue;
    if (apply) {
      StoreSetting(setting->key, value);
    } else if (setting->key == Key::kPvt) {
      s.cipher_key = std::string(value);
    } else if (setting->key == Key::kCgiBin) {
      key_only_dir = std::string(value);
    }
  }
}

// The one place where the install form is shown.
[[noreturn]] void ShowInstallForm() { InstallForm(); }

// No map file: install mode, when the server configuration allows it. The
// pages of install mode and the libraries they load come from the command
// directory only; the form's "vellroot" is data for the install page and
// chooses no directory ("globalroot" is never read from the request).
void EnterInstallMode() {
  RequestContext& c = *g_ctx;
  SiteState& s = c.site;
  const char* enabled = std::getenv(kInstallEnableVar);
  bool allowed = enabled && *enabled && std::string_view(enabled) != "0";
  bool ftp = EndsWithNoCaseSv(c.path_info, "ftp.vl");
  if (allowed && IsNone(GetVar("vellroot")) && !ftp && c.path_info.find("/install") != std::string::npos)
    ShowInstallForm();
  if (!allowed || (IsNone(GetVar("vellroot")) && !ftp)) {
    c.paths.request_path = c.path_info;
    ErrorExit(20);
  }
  s.install_root = s.command_dir;
  s.global_dir = s.command_dir;
  s.mirror_dir = s.command_dir;
  s.install_mode = 1;
}

}  // namespace

bool IsHostName(Span name) {
  size_t colon = name.find(':');
  Span host = name.substr(0, colon);
  if (colon != Span::npos) {
    Span port = name.substr(colon + 1);
    if (port.empty()) return false;
    for (char ch : port)
      if (!IsAsciiDigit(ch)) return false;
  }
  if (host.empty()) return false;
  size_t label = 0;  // length of the current label
  for (char ch : host) {
    if (ch == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (IsAsciiAlpha(ch) || IsAsciiDigit(ch) || ch == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return label != 0;
}

std::optional<std::string> MapFileName(Span name, bool strip_port) {
  if (IsNone(name)) return std::nullopt;
  if (StartsWithNoCase(name, "www.")) name.remove_prefix(4);
  if (strip_port) {
    size_t colon = name.rfind(':');
    if (colon != Span::npos) name = name.substr(0, colon);
  }
  std::string file(name);
  file += ".map";
  if (IsXProgram()) {
    file += ".x";
    g_ctx->site.x_mode = 1;
  }
  return file;
}

void ApplyMapText(Span text) { WalkMapText(text, MapWalk::kApply); }

bool FindMapFile() {
  RequestContext& c = *g_ctx;
  SiteState& s = c.site;
  if (s.map_search_done) return !IsNone(s.map_text);
  s.map_search_done = 1;
  std::optional<std::string> text;
  if (c.argc > 0 && c.argv_ref && c.argv_ref[0]) {
    std::optional<std::string> name = MapFileName(ProgramFileName(), false);
    s.map_file_name = *name;
    text = FileReadAt(s.command_dir, *name, kNone, "r");
  }
  // The server's name chooses a configuration file only when it is a host
  // name: the client may choose SERVER_NAME through its Host header.
  // (Read before the CGI input has taken SERVER_NAME when the site key is
  // looked for first.)
  Span server = c.input.server_name.empty() ? SpanOfC(std::getenv("SERVER_NAME")) : Span(c.input.server_name);
  if (!text && !IsNone(server) && IsHostName(server)) {
    std::optional<std::string> name = MapFileName(server, true);
    s.map_file_name = *name;
    text = FileReadAt(s.command_dir, *name, kNone, "r");
  }
  if (!text) return false;
  if (c.files.last_open_file) s.config_paths.push_back(*c.files.last_open_file);
  s.map_text = KeepText(std::move(*text));
  return true;
}

void ReadSiteKey() {
  if (FindMapFile()) WalkMapText(g_ctx->site.map_text, MapWalk::kKeyOnly);
}

void ReadMapFile() {
  RequestContext& c = *g_ctx;
  // Provisional mode from the text at PATH_INFO's last '.' (the driver
  // decides again from the page extension).
  size_t dot = c.path_info.rfind('.');
  c.document_mode = dot == std::string::npos ? 0 : IsDocumentMode(Span(c.path_info).substr(dot));
  if (!FindMapFile()) {
    EnterInstallMode();
    return;
  }
  ApplyMapText(c.site.map_text);
}
