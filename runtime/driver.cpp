// The request driver: builds a fresh context per pass, runs the set-up,
// chooses page or document mode and the page path, passes static files
// through, runs the site's libraries and the page, finishes the page,
// releases the request, and serves it again while a page asks for a restart.
#include "runtime/driver.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "runtime/cgi_input.h"
#include "runtime/commands.h"
#include "runtime/context.h"
#include "runtime/dates.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/file_objects.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/page_finish.h"
#include "runtime/setup.h"
#include "runtime/socket.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

constexpr uint32_t kRestartBit = 0x20000;

const char* EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Join(const std::optional<std::string>& joined) {
  if (!joined) ErrorExit(6);  // a page path that does not fit is a forbidden path
  return *joined;
}

// Chooses the page's file path (step 6 of the pass).
void ChoosePagePath() {
  RequestContext& c = *g_ctx;
  PathState& ps = c.paths;
  CheckPathPieces();
  if (c.site.install_mode) {
    std::string name = ps.page_name;
    if (!name.empty() && name[0] == '!') name.erase(0, 1);
    bool install_page = ps.page_ext && EqualsNoCase(*ps.page_ext, "vli");
    if (!install_page && !ps.ftp_page) ErrorExit(20);
    // Only a single plain component may name the install page.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        !CanonicalPiece(name))
      ErrorExit(6);
    ps.page_path = Join(PathJoinNew(c.site.global_dir, name));
  } else if (ps.plain_path) {
    ps.page_path = CheckedWebPagePath();
  } else {
    std::optional<std::string> canon = CanonicalPiece(ps.page_name);
    if (!canon) ErrorExit(6);
    std::string upper = StrUpperCopy(*canon);
    if (upper.find("..") != std::string::npos || upper.rfind("DATA/", 0) == 0 || upper == "DATA")
      ErrorExit(6);
    ps.page_path = Join(PathJoinNew(c.site.global_dir, *canon));
  }
  ps.form_name = ps.page_path;
  size_t slash = ps.page_path.rfind('/');
  ps.page_dir = slash == std::string::npos ? std::string() : ps.page_path.substr(0, slash);
}

const char* StaticContentType(Span ext) {
  if (EqualsNoCase(ext, "gif")) return "image/gif";
  if (StartsWithNoCase(ext, "jp")) return "image/jpg";
  if (EqualsNoCase(ext, "au")) return "audio/basic";
  if (EqualsNoCase(ext, "ra")) return "audio/x-pn-realaudio";
  return "text/plain";
}

void RunPageMode() {
  RequestContext& c = *g_ctx;
  PathState& ps = c.paths;
  ps.path_prefix = "!";
  if (!c.site.install_mode && ps.page_ext && EqualsNoCase(*ps.page_ext, "vli")) ErrorExit(32);

  std::optional<std::string> text = FileReadAt(ps.page_path, kNone, kNone, "r");
  if (!text && ps.ftp_page) text = FileReadAt(c.site.command_dir, ps.page_name, kNone, "r");
  if (!text) {
    // An unreadable page is served in document mode.
    c.document_mode = 1;
    FileObjectRelease(c.objects.master_library, true);
    c.objects.master_library = FileObjectNew(nullptr, *PathJoinNew(c.site.library_dir, "master40.lib"), 0);
    return;
  }
  ps.page_text = KeepText(std::move(*text));
  if (!ps.page_ext) SendRawFile(ps.page_text, "text/plain");
  // The bottom call frame stays without text (as the set-up made it), so the
  // positional verbs of page text outside any definition find no argument.
  if (!StartsWithNoCase(*ps.page_ext, "vl")) SendRawFile(ps.page_text, StaticContentType(*ps.page_ext));

  c.objects.master_library_ran = LoadAndRunFile(c.objects.master_library, kNone);
  LoadAndRunFile(c.objects.domain_tag_object, kNone);
  LoadAndRunFile(c.objects.config_tag_object, kNone);

  // The page's name-value file: the page name with its extension replaced.
  size_t dot = ps.page_name.rfind('.');
  if (dot != std::string::npos && ps.page_name.size() - dot - 1 >= 2) {
    std::string nvp = ps.page_name.substr(0, dot + 1) + "nvp";
    std::optional<std::string> pairs =
        FileReadAt(c.site.webroot, ps.sub_path ? Span(*ps.sub_path) : kNone, nvp, "r+");
    if (pairs) UrlToLocal(*pairs, false);
  }
  // "panels" is a directory base: a value from form input does not count.
  if (IsNone(GetTrustedVar("panels"))) {
    if (std::optional<std::string> panels = PathJoinNew(c.site.global_dir, "panels")) SetVar("panels", *panels);
  }
  bool hooks = c.objects.master_library_ran && !ps.ftp_page;
  if (hooks) RunStatement("init-config");
  if (c.return_count == 0) RunPage(ps.page_text);
  c.return_count = 0;
  if (hooks) RunStatement("init-finish");
  c.return_count = 0;
  c.break_count = 0;
}

void RunDocumentMode() {
  RequestContext& c = *g_ctx;
  c.paths.path_prefix = "global/";
  SetVar("lang_code", "en");
  c.objects.master_library_ran = LoadAndRunFile(c.objects.master_library, kNone);
  if (ReadAndRunFile(c.site.global_dir, "xml.lib", kNone)) {
    RunStatementText("document_init");
    if (c.return_count == 0) RunStatementText("document_main");
    c.return_count = c.break_count = 0;
    RunStatementText("document_exit");
    c.return_count = c.break_count = 0;
    return;
  }
  if (EndsWithNoCaseSv(c.paths.page_path, "setup.vxml")) {
    if (std::optional<std::string> text = FileReadAt(c.paths.page_path, kNone, kNone, "r")) {
      c.paths.page_text = KeepText(std::move(*text));
      RunPage(c.paths.page_text);
    }
  }
  ErrorExit(2);
}

// One pass of the request loop, from the set-up to the release. Returns
// whether the page asked for a restart.
bool ServeOnePass() {
  RequestContext& c = *g_ctx;
  c.out.page_sink = PushSink(kPageBufferSize);
  c.out.page_start = c.out.page_end = c.out.page_sink->start;
  c.out.output_stream = stdout;
  c.path_info = EnvOrEmpty("PATH_INFO");
  c.request_method = EnvOrEmpty("REQUEST_METHOD");

  SetupRequest();
  DetectBrowser();
  SetVar("x-ctime", RealToText(static_cast<double>(std::clock()) / 1000000.0));
  SetVar("x-rtime", RealToText(RTime()));

  c.document_mode = IsDocumentMode(c.paths.page_ext ? Span(*c.paths.page_ext) : kNone);
  ChoosePagePath();

  std::string library = c.document_mode ? "master40.lib" : "master30.lib";
  if (!c.document_mode) {
    c.objects.domain_tag_object =
        FileObjectNew(nullptr, Join(PathJoinNew(c.site.mirror_dir, c.site.domain_tag_file)), 0);
  }
  c.objects.master_library = FileObjectNew(nullptr, Join(PathJoinNew(c.site.library_dir, library)), 0);
  if (!c.document_mode) {
    std::string config = c.site.x_mode ? "config.tag.x" : "config.tag";
    c.objects.config_tag_object = FileObjectNew(
        nullptr,
        Join(PathJoinNew(c.site.mirror_dir, c.paths.shop_dir ? Span(*c.paths.shop_dir) : kNone, config)),
        0);
  }

  if (!c.document_mode) RunPageMode();
  if (c.document_mode) RunDocumentMode();

  if (c.request_flags & kRestartBit)
    RunStatementText("init-restart");
  else
    FinishPage();
  bool restart = (c.request_flags & kRestartBit) != 0;
  ReleaseRequest();
  return restart;
}

}  // namespace

// Checks a request path piece by component, after '\' has become '/':
// a "." or ".." component or a NUL byte is refused. Returns the canonical
// relative text (components joined by single '/'), or none when refused.
std::optional<std::string> CanonicalPiece(Span text) {
  std::string canon;
  size_t i = 0;
  while (i <= text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '/' && text[j] != '\\') ++j;
    Span part = text.substr(i, j - i);
    if (part.find('\0') != Span::npos) return std::nullopt;
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) {
      if (!canon.empty()) canon += '/';
      canon.append(part.data(), part.size());
    }
    i = j + 1;
  }
  return canon;
}

// The sub path and the shop directory are checked in every mode.
void CheckPathPieces() {
  const PathState& ps = g_ctx->paths;
  if (ps.sub_path && !CanonicalPiece(*ps.sub_path)) ErrorExit(6);
  if (ps.shop_dir && !CanonicalPiece(*ps.shop_dir)) ErrorExit(6);
}

std::string CheckedWebPagePath() {
  RequestContext& c = *g_ctx;
  const PathState& ps = c.paths;
  CheckPathPieces();
  if (!CanonicalPiece(ps.page_name)) ErrorExit(6);
  if (ps.sub_path) {
    std::string upper = StrUpperCopy(*ps.sub_path);
    if (upper.find("VELLROOT") != std::string::npos || ps.sub_path->find("..") != std::string::npos)
      ErrorExit(6);
  }
  return Join(PathJoinNew(c.site.webroot, ps.sub_path ? Span(*ps.sub_path) : kNone, ps.page_name));
}

namespace {

// The context of the request that ends the process: the process gives its
// memory back at once, so it is not freed piece by piece after the reply.
RequestContext* g_left_to_process_end = nullptr;

// Frees what a released request still holds: its sinks, its variables and
// the record itself.
void FreeRequestContext(RequestContext* ctx) {
  g_ctx = ctx;
  g_out = &ctx->out;
  FreeSinks();
  VarTableFree();
  g_ctx = nullptr;
  g_out = nullptr;
  delete ctx;
}

// Keeps one context to the end of the process (a second call, as tests
// make, frees the one kept before).
void LeaveToProcessEnd(RequestContext* ctx) {
  if (g_left_to_process_end) FreeRequestContext(g_left_to_process_end);
  g_left_to_process_end = ctx;
}

}  // namespace

bool RequestReleasing() { return g_ctx && g_ctx->errors.releasing; }

void ReleaseRequest() {
  if (!g_ctx || g_ctx->errors.releasing) return;
  g_ctx->errors.releasing = true;
  FileObjectsFlushAll();
  SocketCleanup();
  CollectChildren();
  std::fflush(stdout);
  g_ctx = nullptr;
}

void ExitRequest(int status) {
  ReleaseRequest();
  throw RequestExit{status};
}

void SendRawFile(Span bytes, const char* content_type) {
  SaveBeforeReply();
  RequestContext& c = *g_ctx;
  c.response.content_type = content_type;
  c.response.content_length += static_cast<int64_t>(bytes.size());
  PrintHttpHeader();
  const char* method = std::getenv("REQUEST_METHOD");
  if (method && std::strcmp(method, "GET") == 0) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
  throw RequestExit{0};
}

bool IsDocumentMode(Span ext) {
  if (IsNone(ext) || ext.empty()) return false;
  if (ext[0] == '.') ext.remove_prefix(1);
  if (ext.size() <= 1) return true;
  static const char* const kPageKinds[] = {"vl", "gi", "jp", "au", "ra", "cs"};
  for (const char* kind : kPageKinds) {
    if (EqualsNoCase(ext.substr(0, 2), kind)) {
      const std::string& pi = g_ctx->path_info;
      return !pi.empty() && pi.find("/dnld/") != std::string::npos;
    }
  }
  return true;
}

int64_t ContentLength() {
  const char* text = std::getenv("CONTENT_LENGTH");
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  if (!IsAsciiDigit(*text)) return 0;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(text, &end, 10);
  if (errno == ERANGE || n < 0) return 0;
  return static_cast<int64_t>(n);
}

int ServeRequests(int argc, char** argv, char** envp) {
  std::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    RequestContext* ctx = nullptr;
    try {
      ctx = new RequestContext();
    } catch (const RequestExit& e) {
      return e.status;  // memory stayed exhausted: the error exit wrote its page
    }
    g_ctx = ctx;
    g_out = &ctx->out;
    ctx->argc = argc;
    ctx->argv_ref = argv;
    ctx->envp_ref = envp;
    bool restart = false;
    int status = 0;
    try {
      restart = ServeOnePass();
    } catch (const RequestExit& e) {
      status = e.status;
      restart = false;
    }
    std::fflush(stdout);
    g_ctx = nullptr;
    g_out = nullptr;
    if (!restart) {
      LeaveToProcessEnd(ctx);
      return status;
    }
    FreeRequestContext(ctx);
    // The next pass is a request of its own: a server may end it again.
    ReleaseTerminationSignals();
  }
}
