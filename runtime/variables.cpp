// Placeholder until the variable store lands: a plain map with no marks.
#include <map>

#include "runtime/context.h"
#include "runtime/variables.h"

struct VariableTable {
  std::map<std::string, std::string> values;
};

void VarTableNew() { g_ctx->vars.table = new VariableTable; }
void VarTableFree() {
  delete g_ctx->vars.table;
  g_ctx->vars.table = nullptr;
}
Variable* SetVar(Span name, Span value) {
  if (!g_ctx->vars.table) VarTableNew();
  if (name.empty()) return nullptr;
  g_ctx->vars.table->values[std::string(name)] = std::string(value);
  return nullptr;
}
Span GetVar(Span name) {
  if (!g_ctx->vars.table) return kNone;
  auto it = g_ctx->vars.table->values.find(std::string(name));
  if (it == g_ctx->vars.table->values.end() || it->second.empty()) {
    g_ctx->condition = 0;
    return kNone;
  }
  g_ctx->condition = 1;
  return it->second;
}
Span GetTrustedVar(Span name, uint8_t) { return GetVar(name); }
void UnsetVar(Span name) {
  if (g_ctx->vars.table) g_ctx->vars.table->values.erase(std::string(name));
}
Span AppendVar(Span name, Span text, Span separator) {
  std::string v(GetVar(name));
  if (!v.empty() && !IsNone(text)) v += separator;
  v += text;
  SetVar(name, v);
  return GetVar(name);
}
