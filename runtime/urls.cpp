// URL building and resolving: links are made absolute through the script's
// URL path (the engine serves every page through it), image references
// through the site's subweb, and file paths are written as site paths.
#include "runtime/urls.h"

#include "runtime/context.h"
#include "runtime/files.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

Span Opt(const std::optional<std::string>& text) { return text ? Span(*text) : kNone; }

bool IsControlByte(char c) { return Byte(c) < 0x20 || Byte(c) == 0x7F; }

// A scheme within the first eight characters (`mark` is ":/" or "://").
bool HasSchemeMark(Span url, Span mark) { return url.substr(0, 8).find(mark) != Span::npos; }

// No result may begin with "//" or "/\" (a browser reads those as another
// host): the run of '/' and '\' after the first '/' is dropped.
void DropHostRelativeRun(std::string& url) {
  if (url.empty() || url[0] != '/') return;
  size_t run = 1;
  while (run < url.size() && (url[run] == '/' || url[run] == '\\')) ++run;
  url.erase(1, run - 1);
}

// Sets "xoutside" when the host of the link is neither the site's domain
// nor its https domain (the port counts as part of the host).
void OutsideTest(Span link) {
  const SiteState& s = g_ctx->site;
  Span host = UrlDomain(link);
  if (EqualsNoCase(host, s.domain)) return;
  if (s.https_domain && EqualsNoCase(host, *s.https_domain)) return;
  SetVar("xoutside", "y");
}

// The directory of the page below `root` in the page path (found as a
// substring), without a leading '/'; none when the page is at the top.
std::optional<std::string> PageDirBelow(const std::string& page_path, size_t root_at, size_t root_size) {
  Span after = Span(page_path).substr(root_at + root_size);
  if (!after.empty() && after[0] == '/') after.remove_prefix(1);
  size_t slash = after.rfind('/');
  if (slash == Span::npos) return std::nullopt;
  return std::string(after.substr(0, slash));
}

// The directory above: cut at the last '/', none when there is none.
std::optional<std::string> ParentDir(const std::optional<std::string>& dir) {
  if (!dir) return std::nullopt;
  size_t slash = dir->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return dir->substr(0, slash);
}

}  // namespace

std::string EscapeControlBytes(Span text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (IsNone(text)) return out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsControlByte(c)) {
      out += '%';
      out += kHex[Byte(c) >> 4];
      out += kHex[Byte(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Span UrlDomain(Span url) {
  if (IsNone(url)) return url;
  size_t start = url.find("://");
  start = start == Span::npos ? 0 : start + 3;
  size_t end = url.find('/', start);
  if (end == Span::npos) end = url.size();
  return url.substr(start, end - start);
}

std::optional<std::string> ResolveUrl(Span link, Span base) {
  const PathState& ps = g_ctx->paths;
  // The cuts below work on a copy: the link may be a variable's value or
  // the page's own text.
  std::string url(IsNone(link) ? Span("") : link);

  size_t hash = url.rfind('#');
  if (hash == std::string::npos) {
    SetVar("url#", kNone);
  } else {
    std::string fragment = EscapeControlBytes(Span(url).substr(hash));
    SetVar("url#", fragment);
    if (hash == 0) return fragment;
    url.resize(hash);
  }
  size_t query = url.rfind('?');
  if (query == std::string::npos) {
    SetVar("url?", kNone);
  } else {
    SetVar("url?", EscapeControlBytes(Span(url).substr(query + 1)));
    url.resize(query);
  }

  const bool has_base = !IsNone(base) && !base.empty();
  std::optional<std::string> result;
  bool keeps_scheme = false;
  if (HasSchemeMark(url, ":/")) {
    result = url;
    keeps_scheme = true;
  } else if (!url.empty() && url[0] == '/' && (url.size() <= 7 || !StartsWithNoCase(url, "/global/"))) {
    result = PathJoinNew(base, ps.script_url_path, Span(url).substr(1));
  } else {
    // Relative (a "/global/..." link too): below the page's directory, or
    // for "../" below its parent.
    Span rest = url;
    std::optional<std::string> sub = ps.sub_path;
    if (rest.size() > 2 && rest.starts_with("../")) {
      rest.remove_prefix(3);
      sub = ParentDir(ps.sub_path);
    }
    result = PathJoinNew(base, ps.script_url_path, Opt(sub), rest);
  }
  if (!result) return std::nullopt;
  DropHostRelativeRun(*result);
  std::string out = EscapeControlBytes(*result);
  // A link that names its own scheme is tested whatever the base; a joined
  // one only when it was joined on a scheme and host.
  if (keeps_scheme || (has_base && base[0] != '/')) OutsideTest(out);
  return out;
}

std::optional<std::string> ImageUrlText(Span reference, Span base) {
  RequestContext& c = *g_ctx;
  const SiteState& s = c.site;
  const PathState& ps = c.paths;
  if (IsNone(reference)) return std::nullopt;

  std::optional<std::string> result;
  if (HasSchemeMark(reference, "://")) {
    result = std::string(reference);
  } else if (!reference.empty() && reference[0] == '/') {
    result = PathJoinNew(base, Opt(s.subweb), reference.substr(1));
  } else if (!reference.empty() && reference[0] == '!') {
    result = PathJoinNew(base, ps.script_url_path, reference);
  } else {
    Span ref = reference;
    bool up = ref.size() >= 3 && ref.starts_with("../");
    if (up) ref.remove_prefix(3);
    size_t in_web = s.webroot.empty() ? std::string::npos : ps.page_path.find(s.webroot);
    size_t in_global = s.global_dir.empty() ? std::string::npos : ps.page_path.find(s.global_dir);
    if (in_web != std::string::npos) {
      std::optional<std::string> dir = PageDirBelow(ps.page_path, in_web, s.webroot.size());
      if (up) dir = ParentDir(dir);
      result = PathJoinNew(base, Opt(s.subweb), Opt(dir), ref);
    } else if (c.document_mode) {
      result = PathJoinNew(base, Opt(s.subweb), Opt(ps.sub_path), ref);
    } else if (in_global != std::string::npos) {
      std::optional<std::string> dir = PageDirBelow(ps.page_path, in_global, s.global_dir.size());
      std::string global_ref = "!";
      if (dir && !dir->empty()) {
        global_ref += *dir;
        global_ref += '/';
      }
      global_ref.append(ref);
      result = PathJoinNew(base, ps.script_url_path, global_ref);
    }
  }
  if (!result) return std::nullopt;
  // 'logo.*' takes the extension that the image lookup found. A value from
  // form input does not count: it would go into the page's links as it is.
  size_t any_ext = result->find(".*");
  if (any_ext != std::string::npos) {
    Span ext = GetTrustedVar("i_ext");
    if (!IsNone(ext)) {
      result->resize(any_ext);
      result->append(ext);
    }
  }
  return result;
}

void ImageUrl(Span reference, Span base) {
  if (std::optional<std::string> url = ImageUrlText(reference, base)) EmitSpan(*url);
}

void RelativePath(Span path) {
  if (IsNone(path)) return;
  const SiteState& s = g_ctx->site;
  std::string out;
  auto after = [&](size_t at, size_t size) {
    Span rest = path.substr(at + size);
    if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    return rest;
  };
  size_t in_web = s.webroot.empty() ? Span::npos : path.find(s.webroot);
  size_t in_global = s.global_dir.empty() ? Span::npos : path.find(s.global_dir);
  if (in_web != Span::npos) {
    out = "/";
    out.append(after(in_web, s.webroot.size()));
  } else if (in_global != Span::npos) {
    out = "/";
    out += g_ctx->paths.path_prefix;
    out.append(after(in_global, s.global_dir.size()));
  } else {
    out.assign(path);
  }
  EmitSpan(out);
}
