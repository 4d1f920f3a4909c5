// The file verbs that make directories and inspect files: "mkdir",
// "isImageFile" and "filestat". A name the page wrote is the site's own and
// is used as it stands; a computed name (one that is not the page's text as
// written) must pass the guard for computed names first.
#include <optional>
#include <string>

#include "engine/verbs/families.h"
#include "runtime/commands.h"
#include "runtime/context.h"
#include "runtime/debug_dumps.h"
#include "runtime/files.h"
#include "runtime/image_sizes.h"
#include "runtime/paths.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

void VerbMkdir(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  std::optional<std::string> dir;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &dir);
  if (!dir) {
    c.condition = 0;
    return;
  }
  std::optional<std::string> path = AsWritten(call.start, taken, dir) ? dir : GuardComputedPath(*dir);
  const bool ok = path && path->find('\0') == std::string::npos && MakeDir(path->c_str(), 0755 | g_new_file_mode);
  c.condition = ok ? 1 : 0;
}

void VerbIsImageFile(const VerbCall& call) {
  RequestContext& c = *g_ctx;
  UnsetVar("i_ext");
  std::optional<std::string> name;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &name);
  if (!name) {
    c.condition = 0;
    return;
  }
  int width = 0, height = 0;
  const bool found = IsImageFile(*name, &width, &height, !AsWritten(call.start, taken, name));
  if (width > 0)
    SetVar("i_width", IntToText(width));
  else
    UnsetVar("i_width");
  if (height > 0)
    SetVar("i_height", IntToText(height));
  else
    UnsetVar("i_height");
  c.condition = found ? 1 : 0;
}

void VerbFilestat(const VerbCall& call) {
  if (!call.suffix) {
    FileStatusLine(kNone);  // the whole word: the line for no file
    return;
  }
  std::optional<std::string> name;
  const char* taken = ArgBySuffixNonEmpty(call.start, call.end, call.suffix, &name);
  if (!name) return;
  std::optional<std::string> path = AsWritten(call.start, taken, name) ? PathMap(*name) : MapComputedName(*name);
  FileStatusLine(path ? Span(*path) : kNone);
}
