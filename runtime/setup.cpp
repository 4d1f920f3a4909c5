// Request set-up: every step that prepares a fresh request context before
// the page runs, in its fixed order, and the pieces that are also verbs of
// their own (the request-path split and the server URL).
#include "runtime/setup.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "runtime/carts.h"
#include "runtime/cgi_input.h"
#include "runtime/context.h"
#include "runtime/dates.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/mapfile.h"
#include "runtime/paths.h"
#include "runtime/variables.h"

mode_t g_file_creation_mask = 077;

namespace {

void TrimOneSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}

// Removes all trailing '/' characters; the first character stays.
void TrimSlashes(std::string& text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
}

// A join of request path pieces that does not fit is a page path the
// engine cannot hold: error 6, as for any page path that is refused.
std::string JoinOrRefuse(std::optional<std::string> joined) {
  if (!joined) ErrorExit(6);
  return std::move(*joined);
}

Span OptSpan(const std::optional<std::string>& text) { return text ? Span(*text) : kNone; }

void InitDefinitionTable(FileObject*& slot, FileObject& table, const char* name) {
  table.name = name;
  table.text = "VIRTUAL";
  table.has_text = true;
  table.definitions = DefIndexNew();
  slot = &table;
}

// The file-creation mask and the mode of new files from the "access" key.
void ApplyAccessMode() {
  const std::optional<std::string>& access = g_ctx->site.access_mode;
  if (access && access->find('g') != std::string::npos) {
    g_file_creation_mask &= 007;
    g_new_file_mode |= 060;
  }
  if (access && access->find('o') != std::string::npos) {
    g_file_creation_mask &= 070;
    g_new_file_mode |= 006;
  }
  umask(g_file_creation_mask);
}

// Counter files default to "data/..." under the global directory. A join
// that does not fit leaves the file unset (its counter cannot be opened).
void DefaultCounterFile(std::string& file, const char* name) {
  if (!file.empty()) return;
  if (std::optional<std::string> joined = PathJoinNew(g_ctx->site.global_dir, name)) file = std::move(*joined);
}

}  // namespace

DefinitionTableSet::~DefinitionTableSet() {
  for (FileObject& table : tables)
    if (table.definitions) DefIndexFree(table.definitions);
}

// The web root from PATH_TRANSLATED when the map file gave none: the path
// without the page's URL path (all but its first character).
void DefaultWebRoot() {
  RequestContext& c = *g_ctx;
  if (!c.site.webroot.empty()) return;
  const std::string& pt = c.paths.path_translated;
  if (pt.empty()) ErrorExit(29);
  size_t n = c.paths.page_url_path.size();
  size_t drop = n > 0 ? n - 1 : 0;
  c.site.webroot = drop > pt.size() ? pt : pt.substr(0, pt.size() - drop);
}

void ResponseDefaults() {
  RequestContext& c = *g_ctx;
  c.response.http_status = "200 OK";
  c.response.content_type = "text/html";
  c.site.https_port = "443";
  c.sql_dialect = VELL_WITH_SQL ? 1 : 0;
  c.cursor.missing_field_pad = " \"\"";
}

void MakeStaticTags() {
  SiteState& s = g_ctx->site;
  InitDefinitionTable(g_ctx->objects.static_tags, s.definition_tables.tables[2], "static_tags");
}

void ComputeServerUrl() {
  RequestContext& c = *g_ctx;
  SiteState& s = c.site;
  s.server_url.reset();
  const char* server_url = std::getenv("SERVER_URL");
  std::optional<std::string> url;
  if (server_url && *server_url) {
    std::string copy(server_url);
    size_t colon = copy.find(':');
    if (colon != std::string::npos && copy.size() - colon - 1 >= 2) copy.resize(colon + 3);
    bool https = s.https_domain && colon != std::string::npos && colon >= 5 &&
                 StartsWithNoCase(server_url, "https");
    url = PathJoinNew(copy, https ? Span(*s.https_domain) : Span(s.domain));
  } else {
    const char* port = std::getenv("SERVER_PORT");
    bool https = port && s.https_port == port;
    url = PathJoinNew(https ? "https://" : "http://", s.domain);
  }
  // A URL that does not fit stays unset.
  if (!url) return;
  if (!url->empty() && url->back() == '/') url->pop_back();
  s.server_url = std::move(url);
}

void ScriptPathPieces() {
  PathState& ps = g_ctx->paths;
  ps.script_base_name.reset();
  ps.script_dir_path.reset();
  const std::optional<std::string>& name = g_ctx->site.script_name;
  // An empty script name has no pieces.
  if (!name || name->empty()) return;
  const std::string& s = *name;
  std::string copy = s.substr(1);
  size_t slash = copy.rfind('/');
  if (slash != std::string::npos) {
    if (slash == 0 || s == ps.page_url_path) return;
    ps.script_dir_path = copy.substr(0, slash + 1);
    ps.script_base_name = copy.substr(slash + 1) + "/";
    return;
  }
  if (s.find('/') == std::string::npos || s == ps.page_url_path) return;
  ps.script_base_name = copy + "/";
}

void SplitRequestPath(Span path_text) {
  RequestContext& c = *g_ctx;
  PathState& ps = c.paths;
  std::string path(path_text);
  TrimSlashes(path);

  // The page name: after the first "/global/", else after the last '!',
  // else the last component when it holds a '.'.
  std::optional<std::string> page;
  size_t global = path.find("/global/");
  size_t bang = path.rfind('!');
  size_t slash = path.rfind('/');
  if (global != std::string::npos) {
    page = path.substr(global + 8);
    path.resize(global);
    ps.plain_path = 0;
  } else if (bang != std::string::npos) {
    page = path.substr(bang + 1);
    path.resize(bang);
    ps.plain_path = 0;
  } else if (slash != std::string::npos && path.find('.', slash) != std::string::npos) {
    page = path.substr(slash + 1);
    path.resize(slash);
  }
  ps.page_name = page ? *page : std::string();
  if (page) {
    size_t dot = page->rfind('.');
    if (dot == std::string::npos)
      ps.page_ext.reset();
    else
      ps.page_ext = page->substr(dot + 1);
  }
  ps.ftp_page = EndsWithNoCaseSv(ps.page_name, "ftp.vl");

  if (path.empty() || path == "/")
    ps.sub_path.reset();
  else
    ps.sub_path = path.substr(1);

  const std::string& webroot = c.site.webroot;
  if (!path.empty()) {
    size_t next = path.find('/', 1);
    ps.shop_dir = path.substr(1, next == std::string::npos ? std::string::npos : next - 1);
    ps.shop_path = JoinOrRefuse(PathJoinNew(webroot, *ps.shop_dir));
  } else {
    ps.shop_dir.reset();
    ps.shop_path = webroot;
  }

  // The form directory comes from the request path itself, cut only at '!'.
  std::string form = ps.request_path;
  if (!ps.plain_path) {
    size_t cut = form.rfind('!');
    if (cut != std::string::npos) form.resize(cut);
  }
  size_t last = form.rfind('/');
  if (last != std::string::npos && last > 0) {
    form.resize(last);
    form.erase(0, 1);
    ps.relative_base_dir = JoinOrRefuse(PathJoinNew(webroot, form));
    ps.department = ps.relative_base_dir.substr(ps.relative_base_dir.rfind('/') + 1);
  } else {
    ps.relative_base_dir = webroot;
    ps.department.reset();
  }
  ps.form_dir = std::move(form);
}

void SetupRequest() {
  RequestContext& c = *g_ctx;
  SiteState& s = c.site;
  PathState& ps = c.paths;

  ResponseDefaults();
  if (c.vars.table) VarTableFree();
  VarTableNew();

  time_t now = std::time(nullptr);
  c.dates.reference_time = c.dates.request_time = now;
  std::srand(static_cast<unsigned>(now));

  c.shop_mode = 1;
  c.commands_enabled = 1;
  c.out.output_stream = stdout;
  c.out.field_width = 0;
  c.out.literal_depth = 0;
  c.page_counter = 0;
  c.return_count = c.break_count = 0;
  ps.plain_path = 1;
  c.condition = 1;

  // The output-mark, call-frame and rule-object stacks start empty; the
  // bottom rule object has no tag and no parent.
  c.out.mark_top = 0;
  InitCallFrames();
  InitRuleObjects();

  SetDateFields(c.dates.reference_time);

  InitDefinitionTable(c.objects.formtags, s.definition_tables.tables[0], "formtags");
  InitDefinitionTable(c.objects.alltags, s.definition_tables.tables[1], "alltags");
  MakeStaticTags();

  InitOperandStack();

  s.command_dir = CurrentDir();
  ReadCgiInput();
  ComputeServerUrl();
  c.carts.uni_number.clear();
  c.carts.order_number.clear();
  ScriptPathPieces();
  DefaultWebRoot();

  if (s.global_dir.empty()) s.global_dir = s.command_dir;
  if (s.mirror_dir.empty()) s.mirror_dir = s.global_dir;
  TrimOneSlash(s.global_dir);
  TrimOneSlash(s.mirror_dir);
  TrimSlashes(s.webroot);
  if (s.subweb) TrimOneSlash(*s.subweb);

  SplitRequestPath(ps.request_path);
  ApplyAccessMode();
  if (s.x_mode) s.domain_tag_file += ".x";

  // A cart identifier from the request is kept only when ValidCart accepts
  // its exact shape and date; otherwise a new one is drawn.
  Span cart = GetVar("cart");
  c.carts.cart_id = IsNone(cart) ? std::string() : std::string(cart);
  DefaultCounterFile(s.cart_file, "data/cart");
  DefaultCounterFile(s.uni_file, "data/uni");
  DefaultCounterFile(s.order_file, "data/order");
  if (c.carts.cart_id.empty() || !ValidCart(c.carts.cart_id)) NewCart();

  // Set after the form input, so the request cannot choose it; unset when
  // the mirror directory is too long to join.
  if (std::optional<std::string> cartpath = PathJoinNew(s.mirror_dir, "mall/carts"))
    SetVar("cartpath", *cartpath);
  else
    UnsetVar("cartpath");

  if (s.library_dir.empty()) s.library_dir = s.global_dir;
  ps.script_url_path = PathJoinNew(OptSpan(ps.script_dir_path), OptSpan(ps.script_base_name)).value_or("");

  // "REMOTE_HOST" always comes from the environment, so a form value of
  // that name never stands for the peer.
  if (const char* remote_host = std::getenv("REMOTE_HOST"))
    SetVar("REMOTE_HOST", remote_host);
  else
    UnsetVar("REMOTE_HOST");
  SetVar("opsys", "UNIX");

  // The handler only counts; interrupted system calls are restarted.
  struct sigaction action = {};
  action.sa_handler = AlarmCounter;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
}
