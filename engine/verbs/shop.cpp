// The cart and shop verbs: the shop and department of the page and their
// paths, the visitor's cart and its file path, the request's unique and
// order numbers and automatic numbers drawn from counter files under lock,
// and the move of the request into another shop.
#include "engine/verbs/families.h"

#include <optional>
#include <string>

#include "engine/verb.h"
#include "runtime/carts.h"
#include "runtime/context.h"
#include "runtime/driver.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/paths.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

using Arg = std::optional<std::string>;

Span Opt(const std::optional<std::string>& text) { return text ? Span(*text) : kNone; }

// A variable's value read for writing it: the condition flag stays. With
// `trusted` a value from form input does not count (a directory base).
Span ReadKeepingCondition(Span name, bool trusted) {
  RequestContext& c = *g_ctx;
  const uint8_t condition = c.condition;
  Span value = trusted ? GetTrustedVar(name) : GetVar(name);
  c.condition = condition;
  return value;
}

// "/" + piece + "/" or piece + "/"; nothing without the piece.
void EmitPiece(const std::optional<std::string>& piece, bool leading_slash) {
  if (!piece || piece->empty()) return;
  std::string text = leading_slash ? "/" : "";
  text += *piece;
  text += '/';
  EmitSpan(text);
}

// The cart directory and its '/' (written even without "cartpath").
std::string CartsDir() {
  std::string dir(ReadKeepingCondition("cartpath", true));
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The request's number of a counter: drawn on first use (or every time
// with `again`), then written. A counter file that cannot be used writes
// nothing and leaves the number as it was.
void RequestNumber(std::string& number, const std::string& file, bool again) {
  if (number.empty() || again) {
    std::optional<std::string> drawn = BumpCounterFile(file);
    if (!drawn) return;
    number = std::move(*drawn);
  }
  EmitSpan(number);
}

}  // namespace

void VerbShop(const VerbCall&) { EmitSpan(Opt(g_ctx->paths.shop_dir)); }
void VerbShopSlash(const VerbCall&) { EmitPiece(g_ctx->paths.shop_dir, false); }
void VerbSlashShopSlash(const VerbCall&) { EmitPiece(g_ctx->paths.shop_dir, true); }
void VerbDept(const VerbCall&) { EmitSpan(Opt(g_ctx->paths.department)); }
void VerbDeptSlash(const VerbCall&) { EmitPiece(g_ctx->paths.sub_path, false); }
void VerbSlashDeptSlash(const VerbCall&) { EmitPiece(g_ctx->paths.sub_path, true); }
void VerbMapname(const VerbCall&) { EmitSpan(g_ctx->site.map_file_name); }

void VerbCart(const VerbCall&) { EmitSpan(ReadKeepingCondition("cart", false)); }

void VerbCartPath(const VerbCall&) {
  Span cart = ReadKeepingCondition("cart", false);
  // Only an identifier of the exact shape may become part of a path.
  if (!IsNone(cart) && !HasCartShape(cart)) ErrorExit(6);
  std::string path = CartsDir();
  path.append(IsNone(cart) ? Span("") : cart);
  EmitSpan(path);
}

void VerbCartsDir(const VerbCall&) { EmitSpan(CartsDir()); }

void VerbNewcart(const VerbCall&) { NewCart(); }

void VerbValcart(const VerbCall&) {
  RequestContext& c = *g_ctx;
  Span cart = ReadKeepingCondition("cart", false);
  if (!IsNone(cart) && ValidCart(cart)) {
    c.condition = 1;
    return;
  }
  NewCart();
  c.condition = 0;
}

void VerbUni(const VerbCall&) { RequestNumber(g_ctx->carts.uni_number, g_ctx->site.uni_file, false); }
void VerbUniAgain(const VerbCall&) { RequestNumber(g_ctx->carts.uni_number, g_ctx->site.uni_file, true); }
void VerbOrder(const VerbCall&) { RequestNumber(g_ctx->carts.order_number, g_ctx->site.order_file, false); }
void VerbOrderAgain(const VerbCall&) { RequestNumber(g_ctx->carts.order_number, g_ctx->site.order_file, true); }

void VerbAutonum(const VerbCall& call) {
  Arg file;
  const char* taken = NextArgBracketed(call.start, call.end, call.suffix, &file);
  if (!file || file->empty()) return;
  // A name the page wrote is used as mapped; a computed one must stay
  // inside the site and out of the engine's own data files.
  std::optional<std::string> path = AsWritten(call.start, taken, file) ? PathMap(*file) : MapComputedName(*file);
  if (!path) return;
  if (std::optional<std::string> value = BumpCounterFile(*path)) EmitSpan(*value);
}

void VerbXShop(const VerbCall& call) {
  constexpr size_t kNameLength = 7;  // "x-shop."
  RequestContext& c = *g_ctx;
  const char* p = call.start + kNameLength < call.end ? SkipBlanks(call.start + kNameLength, call.end) : nullptr;
  if (!p) return;
  Span raw = SpanOf(p, call.end);
  Arg text = ScriptToString(raw);
  if (!text || text->empty()) return;
  // The checks the request's own shop directory gets, and for a computed
  // name the guard: the new shop must lie inside the site.
  std::optional<std::string> sub = CanonicalPiece(*text) ? PathJoinNew(*text) : std::nullopt;
  std::optional<std::string> base = sub ? PathJoinNew(c.site.webroot, *sub) : std::nullopt;
  if (!base || (!SameAsWritten(raw, text) && !GuardComputedPath(*base))) ErrorExit(6);
  PathState& ps = c.paths;
  ps.shop_dir = *text;
  ps.department = *text;
  ps.sub_path = std::move(*sub);
  ps.relative_base_dir = *base;
  ps.shop_path = std::move(*base);
}
