// Classes, the attribute list of a tag, and the object references of
// document mode: properties and attributes of the element whose rule is
// running (and of the elements around it), members found in its body, and
// 'first.rest' references resolved by fixed table lookups or by the site's
// handler routines.
#include "engine/objects.h"

#include <optional>
#include <string>

#include "engine/elements.h"
#include "engine/frames.h"
#include "engine/operands.h"
#include "engine/rules.h"
#include "engine/tag_state.h"
#include "engine/user_tags.h"
#include "runtime/cells.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/table_text.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

// --- Classes ---

namespace {

// The variable that holds class NAME: the name lower-cased + "_class".
std::string ClassVarName(Span name) {
  std::string var;
  var.reserve(name.size() + 6);
  for (char ch : name) var += AsciiLower(ch);
  var += "_class";
  return var;
}

// The class variable's value. Classes are site code: a value stored from
// form input counts as no class. The condition flag is kept.
Span ClassValue(Span name) {
  if (IsNone(name) || name.empty()) return kNone;
  const uint8_t condition = g_ctx->condition;
  Span value = GetTrustedVar(ClassVarName(name));
  g_ctx->condition = condition;
  return IsNone(value) || value.empty() ? kNone : value;
}

}  // namespace

std::optional<std::string> GetClassBody(Span name) {
  Span value = ClassValue(name);
  if (IsNone(value)) return std::nullopt;
  return std::string(value);
}

bool IsClass(Span name) { return !IsNone(ClassValue(name)); }

void DefineClass(Span text) {
  Span body;
  if (!FirstChildBody(text.data(), SpanEnd(text), &body) || body.empty()) return;
  SetVar(ClassVarName(TagName(body.data(), SpanEnd(body))), body);
}

// --- The attribute list ---

namespace {

constexpr uint16_t kAttributeUsed = 0x01;

Span NameOf(const TagAttribute& a) { return SpanOf(a.name, a.name_end); }
Span ValueOf(const TagAttribute& a) { return SpanOf(a.value, a.value_end); }

}  // namespace

void AddAttributeEntry(TagState* t, Span name, Span value) {
  if (t->attribute_count >= kMaxTagAttributes) ErrorExit(703, name);
  TagAttribute& a = t->attributes[static_cast<size_t>(t->attribute_count++)];
  a.name = name.data();
  a.name_end = SpanEnd(name);
  a.value = IsNone(value) ? nullptr : value.data();
  a.value_end = IsNone(value) ? nullptr : SpanEnd(value);
  // "type" and "xtype" choose the rule; they never count as unused.
  a.flags = EqualsNoCase(name, "type") || EqualsNoCase(name, "xtype") ? kAttributeUsed : 0;
}

void ParseAttributes(TagState* t, Span text) {
  if (IsNone(text)) return;
  const char* p = text.data();
  const char* end = SpanEnd(text);
  static const char kBare[] = "y";
  for (;;) {
    while (p < end && IsBlank(*p)) ++p;
    if (p >= end) return;
    const char* n = p;
    while (p < end && !IsBlank(*p) && *p != '=') ++p;
    const Span name = SpanOf(n, p);
    while (p < end && IsBlank(*p)) ++p;
    Span value(kBare, 1);
    if (p < end && *p == '=') {
      ++p;
      value = kNone;
      if (p < end && !IsBlank(*p) && *p != '&') {
        const char* e = ArgumentEnd(p, end);
        if (e <= p) e = p + 1;
        const char* s = p;
        const char* v_end = e;
        StripEnclosing(&s, &v_end);
        if (s < v_end) value = SpanOf(s, v_end);
        p = e;
      }
    }
    // A name beginning with '-' is skipped whole and does not count.
    if (!name.empty() && name[0] == '-') continue;
    AddAttributeEntry(t, name, value);
  }
}

TagAttribute* FindAttributeEntry(TagState* t, Span name) {
  for (int i = 0; i < t->attribute_count; ++i)
    if (EqualsNoCase(NameOf(t->attributes[static_cast<size_t>(i)]), name)) return &t->attributes[static_cast<size_t>(i)];
  return nullptr;
}

bool TakeAttribute(TagState* t, Span name, Span* value) {
  TagAttribute* a = FindAttributeEntry(t, name);
  if (!a) return false;
  a->flags |= kAttributeUsed;
  if (!a->value) return false;
  *value = ValueOf(*a);
  return true;
}

void OutputAttributes(TagState* t, bool skip_used) {
  bool first = true;
  for (int i = 0; i < t->attribute_count; ++i) {
    const TagAttribute& a = t->attributes[static_cast<size_t>(i)];
    if (skip_used && (a.flags & kAttributeUsed)) continue;
    if (!first) EmitChar(' ');
    first = false;
    EmitRaw(NameOf(a));
    if (!a.value) continue;
    EmitRaw("=\"");
    // A double quote inside the value would end the attribute and let the
    // rest of the value add attributes of its own to the written tag.
    const char* run = a.value;
    for (const char* q = a.value; q < a.value_end; ++q) {
      if (*q != '"') continue;
      EmitRaw(SpanOf(run, q));
      EmitRaw("&quot;");
      run = q + 1;
    }
    EmitRaw(SpanOf(run, a.value_end));
    EmitChar('"');
  }
}

bool FrameAttribute(TagState* t, Span name, Span* value) {
  *value = kNone;
  if (!t) return false;
  // Raw mode reads the start tag as written; otherwise the attributes in
  // use (the evaluated attribute text of the element).
  Span text = g_ctx->raw_mode ? SpanOf(t->start_tag, t->start_tag_end)
                              : SpanOf(t->attributes_in_use, t->attributes_in_use_end);
  if (IsNone(text)) return false;
  return FindAttribute(text, name, value);
}

void OutputObjectText(Span text) {
  if (IsNone(text)) return;
  if (g_ctx->raw_mode)
    EmitSpan(text);
  else
    RunRuleMarkup(text);
}

// --- Properties ---

namespace {

// The properties other than "object": the span of the element each one
// reads, and whether it is read without its outer blanks.
struct PropertyField {
  Span name;
  const char* TagState::*start;
  const char* TagState::*end;
  bool trimmed;
};
constexpr PropertyField kPropertyFields[] = {
    {"tag-name", &TagState::name, &TagState::name_end, false},
    {"tag-body", &TagState::start_tag, &TagState::start_tag_end, false},
    {"tag-object", &TagState::body, &TagState::body_end, true},
    {"tag-term", &TagState::close_tag, &TagState::close_tag_end, false},
    {"tag-type", &TagState::type, &TagState::type_end, false},
    {"subject-frame", &TagState::element, &TagState::element_end, true},
    {"subject-attr", &TagState::attribute_text, &TagState::attribute_text_end, true},
};

const PropertyField* FindPropertyField(Span name) {
  for (const PropertyField& f : kPropertyFields)
    if (SpanEquals(name, f.name)) return &f;
  return nullptr;
}

// The text of a property other than "object"; false for any other name.
bool PropertyText(const TagState* t, Span name, Span* out) {
  const PropertyField* f = FindPropertyField(name);
  if (!f) return false;
  const Span text = SpanOf(t->*(f->start), t->*(f->end));
  *out = f->trimmed ? TrimSpan(text) : text;
  return true;
}

bool IsPropertyName(Span name) { return SpanEquals(name, "object") || FindPropertyField(name); }

// Pops the marker that PushParentObject pushed (it pushes nothing and
// returns null on an empty stack).
void PopIfPushed(const TagState* t) {
  if (t) PopRuleObject();
}

// Whether the position lies inside the outermost text being run: error
// reports then point into the object.
void PointScanAt(const char* body) {
  InterpState& in = g_ctx->interp;
  if (body && in.scan_start && body >= in.scan_start && body < in.scan_end) in.scan_pos = body;
}

// A property read by ReferenceValue. In test mode only the condition flag
// is set: for "object" whether the body holds a byte above blank, for the
// others whether the property has text.
void ReadProperty(Span name, bool test) {
  TagState* t = PushParentObject();
  if (t) {
    if (SpanEquals(name, "object")) {
      PointScanAt(t->body);
      Span body = SpanOf(t->body, t->body_end);
      if (test)
        g_ctx->condition = !TrimSpan(body).empty();
      else
        OutputObjectText(body);
    } else {
      Span text;
      PropertyText(t, name, &text);
      if (test)
        g_ctx->condition = !text.empty();
      else
        EmitSpan(text);
    }
  }
  PopIfPushed(t);
}

}  // namespace

TagState* CurrentRuleTag() {
  const InterpState& in = g_ctx->interp;
  return in.rule_object_top > 0 ? in.rule_objects[static_cast<size_t>(in.rule_object_top)].tag : nullptr;
}

void TagProperty(Span name) {
  if (SpanEquals(name, "object")) {
    // A member called "object" comes first; else the element's body.
    ObjectMember(name, true, true);
    if (g_ctx->condition) return;
    TagState* t = PushParentObject();
    if (t) OutputObjectText(SpanOf(t->body, t->body_end));
    PopIfPushed(t);
    return;
  }
  TagState* t = PushParentObject();
  Span text;
  if (t && PropertyText(t, name, &text)) EmitSpan(text);
  PopIfPushed(t);
}

void TagAttributeValue(Span name) {
  RequestContext& c = *g_ctx;
  int pushes = 0;
  TagState* t = PushParentObject();
  if (t) ++pushes;
  // Each further leading '.' climbs to the next enclosing rule object.
  while (t && !name.empty() && name[0] == '.') {
    name.remove_prefix(1);
    t = PushParentObject();
    if (t) ++pushes;
  }
  if (!t) {
    c.condition = 0;
  } else {
    Span value;
    bool found;
    if (t->attribute_count == 0 || c.raw_mode)
      found = FrameAttribute(t, name, &value);
    else
      found = TakeAttribute(t, name, &value);
    c.condition = found;
    if (found) EmitSpan(value);
  }
  for (; pushes > 0; --pushes) PopRuleObject();
}

// --- Members ---

namespace {

bool IsGroupOpener(char ch) { return ch == '(' || ch == '[' || ch == '{'; }

// The end of a word of a member reference: a blank, '/' or '>'.
const char* MemberWordEnd(const char* p, const char* end) {
  while (p < end && !IsBlank(*p) && *p != '/' && *p != '>') ++p;
  return p;
}

// The attribute of the first element of a class text (the class's own element).
bool ClassElementAttribute(Span class_text, Span attr, Span* value) {
  const char* tag = NextTag(class_text.data(), SpanEnd(class_text));
  return tag && FindAttribute(SpanOf(tag, SpanEnd(class_text)), attr, value) && !IsNone(*value);
}

}  // namespace

void ObjectMember(Span reference, bool from_parent, bool as_written) {
  RequestContext& c = *g_ctx;
  const uint8_t test = c.test_only;
  c.test_only = 0;
  TagState* t = nullptr;
  bool pushed = false;
  if (from_parent) {
    t = PushParentObject();
    pushed = t != nullptr;
  } else {
    t = CurrentRuleTag();
  }
  if (!t || IsNone(reference)) {
    c.condition = 0;
    c.saved_condition = 0;
    if (pushed) PopRuleObject();
    c.test_only = test;
    return;
  }
  PointScanAt(t->body);

  const char* r = reference.data();
  const char* r_end = SpanEnd(reference);
  Span member = TagName(r, r_end);
  const char* after_member = SpanEnd(member);
  // A member written as a group is computed first; a computed reference is
  // data, so there the member is looked for as it stands.
  std::string computed;
  const bool group = !member.empty() && (IsGroupOpener(member[0]) ||
                                         (member[0] == '~' && member.size() > 1 && IsGroupOpener(member[1])));
  if (group && as_written) {
    computed = MarkupToString(member);
    member = computed;
  }
  // The word after the member names an attribute.
  Span attr = kNone;
  const char* a = after_member;
  while (a < r_end && IsBlank(*a)) ++a;
  if (a < r_end && *a != '/' && *a != '>') attr = SpanOf(a, MemberWordEnd(a, r_end));

  Span prefix = kNone;
  if (size_t colon = member.find(':'); colon != Span::npos) {
    prefix = member.substr(0, colon);
    member.remove_prefix(colon + 1);
  }
  const bool tilde = !member.empty() && member[0] == '~';
  if (tilde) member.remove_prefix(1);

  // The text the member is looked for in. A class named by the prefix is a
  // copy that stays until its member has run.
  std::optional<std::string> named_class;
  Span class_text = kNone;  // the class text whose own element a bare prefix reads
  Span where = kNone;
  if (IsNone(prefix) || EqualsNoCase(prefix, "this")) {
    where = SpanOf(t->body, t->body_end);
  } else if (EqualsNoCase(prefix, "thisclass")) {
    where = SpanOf(t->class_body, t->class_body_end);
    class_text = SpanOf(t->class_text, t->class_text_end);
  } else if ((named_class = GetClassBody(prefix))) {
    class_text = *named_class;
    FirstChildBody(class_text.data(), SpanEnd(class_text), &where);
  }

  bool found = false;
  bool unchanged = false;  // the value is written as it stands
  Span value = kNone;
  if (!IsNone(prefix) && member.empty()) {
    // "this: ATTR" the element's own start tag, "thisclass: ATTR" and
    // "CLASS: ATTR" the class's own element; without ATTR nothing.
    if (!IsNone(attr)) {
      if (EqualsNoCase(prefix, "this"))
        found = FindAttribute(SpanOf(t->start_tag, t->start_tag_end), attr, &value) && !IsNone(value);
      else if (!IsNone(class_text))
        found = ClassElementAttribute(class_text, attr, &value);
      unchanged = true;
    }
  } else if (!member.empty() && !IsNone(where)) {
    found = FindChildElement(where.data(), SpanEnd(where), member, attr, &value);
  }
  c.condition = found;
  if (!found && tilde && !member.empty()) {
    found = FrameAttribute(t, member, &value);
    c.condition = found;
    unchanged = !c.evaluate;
  }

  if (test) {
    if (!found) c.saved_condition = 0;
  } else if (found && !IsNone(value)) {
    if (c.raw_mode || unchanged) {
      EmitSpan(value);
      c.saved_condition = 0;
    } else if (c.evaluate) {
      c.evaluate = 0;
      RunStatement(value);
      c.evaluate = 1;
      c.saved_condition = c.condition;
    } else {
      RunRuleMarkup(value);
      c.saved_condition = c.condition;
    }
    c.condition = !value.empty();
  } else {
    c.condition = 0;
    c.saved_condition = 0;
  }
  if (pushed) PopRuleObject();
  c.test_only = test;
}

// --- References ---

namespace {

// Part n of a '.'-separated reference, taken with the full-tail register
// set to `full_tail` (1: the part runs to the end) and put back afterwards.
std::optional<std::string> DotPart(Span reference, int n, Span fallback, uint8_t full_tail) {
  RequestContext& c = *g_ctx;
  const uint8_t saved = c.full_tail;
  c.full_tail = full_tail;
  std::optional<std::string> part = GetPart(reference, '.', n, fallback);
  c.full_tail = saved;
  return part;
}

// The parts of a 'first.rest' reference: part 1, and everything after the
// first '.'.
std::optional<std::string> FirstPart(Span reference) { return DotPart(reference, 1, kNone, 0); }

std::optional<std::string> RestAfterFirst(Span reference) { return DotPart(reference, 2, kNone, 1); }

std::optional<std::string> SecondPart(Span reference, Span fallback) {
  return DotPart(reference, 2, fallback, 0);
}

void SetHandlerVars(Span first, Span reference) {
  SetVar("h_object", first);
  SetVar("h_reference", reference);
  std::optional<std::string> rest = RestAfterFirst(reference);
  SetVar("h2", rest ? Span(*rest) : kNone);
}

// Calls the user definition named exactly first + suffix, the whole name as
// the operand. A first part that could not be such a name (a blank or a
// control byte, or anything that ends the word before the suffix) has no
// handler, so it can neither call another tag nor hand it arguments.
bool CallHandler(Span first, const char* suffix) {
  for (char ch : first)
    if (IsBlank(ch)) return false;
  std::string name(first);
  name += suffix;
  if (NameLength(name.data(), name.data() + name.size()) != name.size()) return false;
  return CallTag(name);
}

struct FixedReference {
  const char* first;
  const char* table;
  const char* key;    // null: the second part (default "#1")
  const char* field;  // null: the second part (default "#1")
};
constexpr FixedReference kFixedReferences[] = {
    {"shop", "FILE:[~shop/shop.vdb]", nullptr, "#2"},
    {"mall", "FILE:[~web/mall.vdb]", nullptr, "#2"},
    {"customer", "customer_record", "#1", nullptr},
};

}  // namespace

void ReferenceValue(Span reference, bool as_written) {
  RequestContext& c = *g_ctx;
  const bool test = c.test_only != 0;
  c.test_only = 0;
  if (IsNone(reference) || reference.empty()) return;
  if (reference[0] == '@') {
    // A cell. One written in the page runs as a statement; a computed one is
    // data and only read.
    if (as_written)
      RunStatement(reference);
    else
      EmitCell(reference.substr(1), false);
    return;
  }
  std::optional<std::string> first = FirstPart(reference);
  if (!first) return;
  if (IsPropertyName(*first)) {
    ReadProperty(*first, test);
    return;
  }
  for (const FixedReference& f : kFixedReferences) {
    if (!SpanEquals(*first, f.first)) continue;
    std::optional<std::string> second = SecondPart(reference, "#1");
    std::optional<std::string> value =
        LookupTableValue(f.table, f.key ? Span(f.key) : Span(*second), f.field ? Span(f.field) : Span(*second));
    if (test)
      c.condition = value && !value->empty();
    else if (value && !value->empty())
      EmitSpan(*value);
    return;
  }
  SetHandlerVars(*first, reference);
  if (!CallHandler(*first, "_value_handler")) RunStatement("reference-handler");
}

void AssignReference(Span reference, Span value, bool as_written) {
  if (IsNone(reference) || reference.empty()) return;
  if (reference[0] == '@') {
    if (as_written)
      Assign(reference, value);
    else
      WriteCell(reference.substr(1), value, false);
    return;
  }
  std::optional<std::string> first = FirstPart(reference);
  if (!first) return;
  SetHandlerVars(*first, reference);
  SetVar("h_value", value);
  if (!CallHandler(*first, "_assignment_handler")) RunStatement("assignment-handler");
}
