// The URL and CGI verbs: the pieces of the site's and the request's
// addresses, absolute links and image URLs, URL text and "HH:" packets,
// name-value pair strings, form input re-read into variables, the e-mail
// test, a message's body, and moving the request to another page.
#include "engine/verbs/families.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "engine/verb.h"
#include "runtime/cgi_input.h"
#include "runtime/codecs.h"
#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/setup.h"
#include "runtime/urls.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

constexpr uint32_t kLinkHttp = 0x1;
constexpr uint32_t kLinkHttps = 0x2;
constexpr uint32_t kLinkShttp = 0x4;
constexpr uint32_t kLinkWroteFragment = 0x20;
constexpr uint32_t kMsieBrowser = 0x10;  // request_flags

Span Opt(const std::optional<std::string>& text) { return text ? Span(*text) : kNone; }

// Writes a piece of the site, then the '/' that follows it in any case.
void EmitWithSlash(Span piece) {
  std::string text(IsNone(piece) ? Span("") : piece);
  text += '/';
  EmitSpan(text);
}

// The argument of a verb that takes one by its suffix, empty counting as missing.
Arg SuffixArg(const VerbCall& call, const char** taken = nullptr) {
  Arg value;
  const char* e = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &value);
  if (taken) *taken = e;
  return value;
}

// The next word after a prefix verb's name, evaluated as a statement.
Arg NextWordAfterName(const VerbCall& call, size_t name_length) {
  const char* p = call.start + name_length;
  if (p >= call.end) return std::nullopt;
  p = SkipBlanks(p, call.end);
  if (!p) return std::nullopt;
  return ScriptToString(SpanOf(p, ArgumentEnd(p, call.end)));
}

// A link is written one line: control bytes as %XX.
void EmitLink(Span link) { EmitSpan(EscapeControlBytes(link)); }

// "x-base-y" counts only when the site set it: form input can neither make
// links relative nor skip the outside test.
bool BaseIsRelative() {
  RequestContext& c = *g_ctx;
  const uint8_t condition = c.condition;
  bool set = !IsNone(GetTrustedVar("x-base-y"));
  c.condition = condition;
  return set;
}

// The scheme of the server URL: the text before its first ':', "http"
// without one.
std::string ServerScheme() {
  const std::optional<std::string>& url = g_ctx->site.server_url;
  if (!url) return "http";
  size_t colon = url->find(':');
  return colon == std::string::npos ? std::string("http") : url->substr(0, colon);
}

// The base of an absolute link by the link-mode word, else the server URL.
std::optional<std::string> LinkBase() {
  const RequestContext& c = *g_ctx;
  const SiteState& s = c.site;
  const uint32_t mode = c.link_flags;
  if (mode & kLinkHttp) return PathJoinNew("http://", s.domain, "/");
  const Span server = Opt(s.server_url);
  if ((mode & kLinkHttps) || (server.size() > 7 && StartsWithNoCase(server, "https://"))) {
    Span host = s.https_domain && !s.https_domain->empty() ? Span(*s.https_domain) : Span(s.domain);
    return PathJoinNew("https://", host, "/");
  }
  if (mode & kLinkShttp) return PathJoinNew("shttp://", s.domain, "/");
  return s.server_url;
}

// The script's base name without its trailing '/'.
Span ScriptNameWithoutSlash() {
  Span name = Opt(g_ctx->paths.script_base_name);
  if (IsNone(name)) return name;
  size_t slash = name.rfind('/');
  return slash == Span::npos ? name : name.substr(0, slash);
}

// Runs `body` with form input marked as such: what it stores carries the
// from-input marks, so the engine's own reads ignore it.
template <typename F>
void AsFormInput(F body) {
  RequestContext& c = *g_ctx;
  const uint8_t input_mode = c.input_mode;
  c.input_mode = 1;
  body();
  c.input_mode = input_mode;
}

}  // namespace

// --- Site and request pieces ---

void VerbUrlSlash(const VerbCall&) { EmitWithSlash(Opt(g_ctx->site.server_url)); }

void VerbIurlSlash(const VerbCall&) {
  const SiteState& s = g_ctx->site;
  std::optional<std::string> joined = PathJoinNew(Opt(s.server_url), Opt(s.subweb));
  EmitWithSlash(joined ? Span(*joined) : kNone);
}

void VerbDomainSlash(const VerbCall&) { EmitWithSlash(g_ctx->site.domain); }
void VerbDomain(const VerbCall&) { EmitSpan(g_ctx->site.domain); }
void VerbWebrootSlash(const VerbCall&) { EmitWithSlash(g_ctx->site.webroot); }
void VerbGlobalSlash(const VerbCall&) { EmitWithSlash(g_ctx->site.global_dir); }
void VerbMirrorSlash(const VerbCall&) { EmitWithSlash(g_ctx->site.mirror_dir); }
void VerbCgiBinSlash(const VerbCall&) { EmitSpan(Opt(g_ctx->paths.script_dir_path)); }
void VerbVellSlash(const VerbCall&) { EmitSpan(Opt(g_ctx->paths.script_base_name)); }
void VerbVellName(const VerbCall&) { EmitSpan(ScriptNameWithoutSlash()); }
void VerbUrlType(const VerbCall&) { EmitSpan(ServerScheme()); }
void VerbProtocol(const VerbCall&) { EmitSpan(ServerScheme() + "://"); }

void VerbThisext(const VerbCall&) {
  const PathState& ps = g_ctx->paths;
  g_ctx->condition = ps.page_ext.has_value();
  if (ps.page_ext) EmitSpan("." + *ps.page_ext);
}

void VerbThisform(const VerbCall&) {
  RequestContext& c = *g_ctx;
  const PathState& ps = c.paths;
  c.condition = !ps.page_name.empty();
  if (ps.page_name.empty()) return;
  std::string text;
  if (!ps.plain_path) {
    if (c.document_mode) text += '/';
    text += ps.path_prefix;
  }
  text += ps.page_name;
  EmitSpan(text);
}

void VerbThispage(const VerbCall&) {
  RequestContext& c = *g_ctx;
  const PathState& ps = c.paths;
  c.condition = !ps.page_name.empty();
  std::string text = "/";
  if (ps.sub_path && !ps.sub_path->empty()) {
    text += *ps.sub_path;
    text += '/';
  }
  if (!ps.page_name.empty()) {
    if (!ps.plain_path) text += ps.path_prefix;
    text += ps.page_name;
  }
  EmitSpan(text);
}

void VerbThisfm(const VerbCall&) {
  RequestContext& c = *g_ctx;
  Span name = c.paths.page_name;
  c.condition = !name.empty();
  size_t slash = name.rfind('/');
  if (slash != Span::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != Span::npos) name = name.substr(0, dot);
  EmitSpan(name);
}

void VerbComputeServerUrl(const VerbCall&) { ComputeServerUrl(); }

// --- Links ---

void VerbUrl(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg link = SuffixArg(call);
  if (!link) return;
  if ((*link)[0] == '#') {
    c.link_flags |= kLinkWroteFragment;
    EmitLink(*link);
    return;
  }
  if (BaseIsRelative()) {
    EmitLink(*link);
    return;
  }
  std::optional<std::string> base = LinkBase();
  if (std::optional<std::string> url = ResolveUrl(*link, Opt(base))) EmitSpan(*url);
}

void VerbReurl(const VerbCall& call) {
  constexpr size_t kNameLength = 6;  // "reurl."
  Arg link = RestAfterName(call, kNameLength);
  if (!link) return;
  if (std::optional<std::string> url = ResolveUrl(*link, "/")) EmitSpan(*url);
}

void VerbIurl(const VerbCall& call) {
  Arg ref = SuffixArg(call);
  if (!ref) return;
  if (BaseIsRelative()) {
    EmitLink(*ref);
    return;
  }
  if (std::optional<std::string> url = ImageUrlText(*ref, Opt(g_ctx->site.server_url))) EmitLink(*url);
}

void VerbIpath(const VerbCall& call) {
  Arg ref = SuffixArg(call);
  if (ref) ImageUrl(*ref, g_ctx->site.webroot);
}

void VerbUrlDomain(const VerbCall& call) {
  Arg url = SuffixArg(call);
  if (url) EmitSpan(UrlDomain(*url));
}

// --- URL text and packets ---

void VerbUrlize(const VerbCall& call) {
  Arg text = SuffixArg(call);
  if (!text) return;
  Span rest = *text;
  if (g_ctx->request_flags & kMsieBrowser) {
    // This browser is given the first byte in percent form, whatever it is.
    static const char kHex[] = "0123456789ABCDEF";
    const char first[3] = {'%', kHex[Byte(rest[0]) >> 4], kHex[Byte(rest[0]) & 15]};
    EmitSpan(Span(first, 3));
    rest.remove_prefix(1);
  }
  Urlize(rest);
}

void VerbUnurlize(const VerbCall& call) {
  Arg text = SuffixArg(call);
  if (text) Unurlize(*text);
}

void VerbHhPacket(const VerbCall& call) {
  // The packet is the word itself.
  EmitHhDecoded(SpanOf(call.start, SkipToken(call.start, call.end)));
}

void VerbUnpkt(const VerbCall& call) {
  constexpr size_t kNameLength = 6;  // "unpkt."
  Arg text = RestAfterName(call, kNameLength);
  if (text) EmitHhDecoded(*text);
}

void VerbRepkt(const VerbCall& call) {
  Arg escape, value;
  const char* p = NextArgBracketed(call.start, call.end, call.suffix, &escape);
  if (!escape || escape->empty()) return;
  ArgBySuffixNonEmpty(p, call.end, call.suffix, &value);
  EmitHhEncoded(value ? Span(*value) : kNone, (*escape)[0]);
}

// --- Pair strings ---

void VerbStdqry(const VerbCall& call) {
  Arg pairs = SuffixArg(call);
  if (!pairs) return;
  Span rest = *pairs;
  if (rest.starts_with("&")) rest.remove_prefix(1);
  if (rest.starts_with("%26")) rest.remove_prefix(3);
  if (rest.empty()) return;
  std::string query = "?";
  query.append(rest);
  EmitSpan(query);
}

void VerbStdnvp(const VerbCall& call) {
  Arg pairs = SuffixArg(call);
  if (!pairs) return;
  Span rest = *pairs;
  if (rest.starts_with("&")) rest.remove_prefix(1);
  EmitSpan(rest);
}

void VerbVellnvp(const VerbCall& call) {
  Arg pairs = SuffixArg(call);
  if (!pairs) return;
  // A multipart body passes unchanged.
  if ((pairs->size() >= 3 && pairs->starts_with("--")) || pairs->starts_with("&")) {
    EmitSpan(*pairs);
    return;
  }
  EmitSpan("&" + *pairs);
}

void VerbMergepairs(const VerbCall& call) {
  std::string out;
  bool first = true;
  const char* p = call.start;
  for (;;) {
    Arg piece;
    p = NextArgBracketed(p, call.end, call.suffix, &piece);
    if (!piece) break;
    Span s = *piece;
    while (s.starts_with("&")) s.remove_prefix(1);
    while (s.ends_with("&")) s.remove_suffix(1);
    if (!s.empty()) {
      if (!first) out += '&';
      out.append(s);
    }
    first = false;
  }
  EmitSpan(out);
}

void VerbPopnvp(const VerbCall& call) {
  constexpr size_t kNameLength = 7;  // "popnvp."
  RequestContext& c = *g_ctx;
  const uint8_t condition = c.condition;
  Arg stack = NextWordAfterName(call, kNameLength);
  if (stack && stack->starts_with("&&")) {
    EmitSpan(*stack);
  } else if (stack) {
    std::optional<std::string> rest;
    AsFormInput([&] { rest = PopNvp(*stack); });
    if (rest) EmitSpan(*rest);
  }
  c.condition = condition;
  c.transfer = 0;
}

// --- Form input ---

void VerbTransfer(const VerbCall&) { g_ctx->transfer = 1; }
void VerbTransferOff(const VerbCall&) { g_ctx->transfer = 0; }
void VerbTransferTest(const VerbCall&) { g_ctx->condition = g_ctx->transfer; }

void VerbUrlToLocal(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  // The transfer mode applies to the stores, not to the evaluation.
  const uint8_t transfer = c.transfer;
  Arg query = SuffixArg(call);
  if (query) {
    c.transfer = transfer;
    AsFormInput([&] { UrlToLocal(*query, false); });
  }
  c.input_mode = 0;
  c.transfer = 0;
}

void VerbMultiToLocal(const VerbCall& call) {
  Arg body = SuffixArg(call);
  if (body) AsFormInput([&] { MultiToLocal(*body, false); });
}

void VerbRawPosts(const VerbCall&) {
  const InputState& in = g_ctx->input;
  NoteOutsideInput();
  if (in.has_post_body) EmitSpan(in.post_body);
}

void VerbCookedPosts(const VerbCall&) {
  RequestContext& c = *g_ctx;
  NoteOutsideInput();
  if (c.input.has_post_body) {
    // The re-emit form writes the pairs; what a multipart body still stores
    // on the way is form input.
    std::string body = c.input.post_body;
    AsFormInput([&] { UrlToLocal(body, true); });
  }
  c.transfer = 0;
  c.input_mode = 0;
}

void VerbRawGets(const VerbCall&) {
  NoteOutsideInput();
  EmitSpan(SpanOfC(std::getenv("QUERY_STRING")));
}

// --- The request's page ---

void VerbSetform(const VerbCall& call) {
  const char* taken = nullptr;
  Arg path = SuffixArg(call, &taken);
  if (!path) return;
  const bool as_written = AsWritten(call.start, taken, path);
  PathState& ps = g_ctx->paths;
  // A plain PATH taken from a global page is a plain page.
  ps.plain_path = 1;
  SplitRequestPath(*path);
  // The checks of the request's own page path; a computed PATH must also
  // name a page inside the site.
  std::string page_path = CheckedWebPagePath();
  if (!as_written && !GuardComputedPath(page_path)) ErrorExit(6);
  ps.page_path = page_path;
  ps.form_name = std::move(page_path);
}

// --- Tests and texts ---

void VerbValidEmail(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  Arg address;
  NextArgBracketed(call.start, call.end, call.suffix, &address);
  c.condition = 0;
  if (!address || address->empty()) return;
  Span whole = *address;
  Span cut = whole.substr(0, whole.find(','));
  size_t at = cut.find('@');
  if (at == Span::npos || at == 0) return;
  if (cut.find('@', at + 1) != Span::npos) return;
  if (cut.find(';') != Span::npos) return;
  size_t dot = cut.find('.', at + 1);
  if (dot == Span::npos || dot + 1 >= whole.size()) return;
  c.condition = 1;
}

void VerbBody(const VerbCall& call) {
  Arg message = SuffixArg(call);
  if (!message) return;
  Span m = *message;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] != '\n') continue;
    if (i + 1 < m.size() && m[i + 1] == '\n') {
      EmitSpan(m.substr(i + 2));
      return;
    }
    if (i + 2 < m.size() && m[i + 1] == '\r' && m[i + 2] == '\n') {
      EmitSpan(m.substr(i + 3));
      return;
    }
  }
}
