// The rule engine of document mode. The rule runner copies a document to
// the output, runs its statements in braces and its "vell" tags, turns
// "class" elements into classes, and offers every other element to the
// class named like it: the class's rule chosen by the element's "type" and
// "xtype" writes the element's output in the language its "lan" names.
// Also the three rule verbs' routines (dorule, iterate_do_verbs, eachverb).
#include "engine/rules.h"

#include <memory>
#include <optional>
#include <string>

#include "engine/elements.h"
#include "engine/evaluate.h"
#include "engine/frames.h"
#include "engine/loops.h"
#include "engine/objects.h"
#include "engine/tag_state.h"
#include "runtime/context.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/output.h"
#include "runtime/scanner.h"
#include "runtime/variables.h"
#include "runtime/writer.h"

namespace {

// How an element's attribute text was taken (TagState::attributes_taken).
constexpr uint8_t kAttributesNone = 0;    // the tag has no attribute text
constexpr uint8_t kAttributesRun = 1;     // evaluated as markup
constexpr uint8_t kAttributesCopied = 2;  // copied: 5 bytes or less, or a "<vell" tag
constexpr uint8_t kAttributesPlain = 3;   // copied because they are data (or raw mode)

bool AtVell(const char* p, const char* end) {
  return end - p >= 5 && EqualsNoCase(Span(p + 1, 4), "vell");
}

// Takes the attribute text of the tag at `tag` into the tag state: evaluated
// once, here; a plain copy for the language's own tags, short texts, and
// texts that are data.
void TakeAttributeText(TagState& t, const char* tag, const char* end, bool plain) {
  const Span raw = TagAttributeSpan(tag, end);
  t.attributes_raw = raw.data();
  t.attributes_raw_end = IsNone(raw) ? nullptr : SpanEnd(raw);
  if (IsNone(raw)) {
    t.attributes_taken = kAttributesNone;
    t.attribute_copy.clear();
    t.attribute_text = t.attribute_text_end = nullptr;
    return;
  }
  if (AtVell(tag, end))
    t.attributes_taken = kAttributesCopied;
  else if (plain || g_ctx->raw_mode)
    t.attributes_taken = kAttributesPlain;
  else
    t.attributes_taken = raw.size() <= 5 ? kAttributesCopied : kAttributesRun;
  t.attribute_copy = *TagAttributeText(tag, end, t.attributes_taken != kAttributesRun);
  t.attribute_text = t.attribute_copy.data();
  t.attribute_text_end = t.attribute_text + t.attribute_copy.size();
}

void ReleaseAttributes(TagState& t) {
  t.attribute_copy.clear();
  t.attribute_copy.shrink_to_fit();
  t.attribute_text = t.attribute_text_end = nullptr;
  t.attributes_raw = t.attributes_raw_end = nullptr;
  t.attributes_taken = kAttributesNone;
  t.attributes_in_use = t.attributes_in_use_end = nullptr;
  t.type = t.type_end = t.xtype = t.xtype_end = nullptr;
  t.attribute_count = 0;
}

void ReleaseClass(TagState& t) {
  t.class_copy.clear();
  t.class_copy.shrink_to_fit();
  t.class_text = t.class_text_end = nullptr;
  t.class_body = t.class_body_end = nullptr;
}

// Runs the start tag [tag, tag_end) as page markup. An attribute text that
// was evaluated when the element was taken (or copied as data) is written
// as it was taken, so that nothing in it runs a second time; only the bytes
// around it run. Short and "<vell" attribute texts run with their tag.
void RunStartTag(const TagState& t, const char* tag, const char* tag_end) {
  if (t.attributes_taken == kAttributesRun || t.attributes_taken == kAttributesPlain) {
    RunMarkup(SpanOf(tag, t.attributes_raw));
    EmitRaw(SpanOf(t.attribute_text, t.attribute_text_end));
    RunMarkup(SpanOf(t.attributes_raw_end, tag_end));
  } else {
    RunMarkup(SpanOf(tag, tag_end));
  }
}

// The pending text is page markup.
void WritePending(const char* p, const char* q) {
  if (p < q) RunMarkup(SpanOf(p, q));
}

// Whether the element named `name` stands inside the body of the rule that
// is running: a rule that writes its own element's tag is not applied to it
// again.
bool InsideRunningRule(Span name) {
  const TagState* running = CurrentRuleTag();
  if (!running || !running->rule_body || !running->name) return false;
  return name.data() >= running->rule_body && name.data() < running->rule_body_end &&
         EqualsNoCase(name, SpanOf(running->name, running->name_end));
}

void RunRuleBody(Span body, Span lan) {
  if (IsNone(lan) || EqualsNoCase(lan, "xml"))
    RunRuleMarkup(body);
  else if (EqualsNoCase(lan, "html"))
    RunMarkup(body);
  else if (EqualsNoCase(lan, "vell"))
    RunStatement(body);
  else if (EqualsNoCase(lan, "text"))
    EmitSpan(body);
  else
    ErrorExit(57, lan);
}

// Finds and runs the rule of the element the tag state describes.
void ApplyRule(TagState* t) {
  RequestContext& c = *g_ctx;
  PushRuleObject(t);
  t->child_name = t->child_name_end = t->child_body = t->child_body_end = nullptr;
  t->saved_type = t->type;
  t->saved_type_end = t->type_end;
  t->attributes_in_use = t->attribute_text;
  t->attributes_in_use_end = t->attribute_text_end;
  static const char kAnchorType[] = "named_anchor";
  if (t->anchor) {
    t->type = kAnchorType;
    t->type_end = kAnchorType + sizeof kAnchorType - 1;
  } else if (t->attribute_text) {
    const Span attrs = SpanOf(t->attribute_text, t->attribute_text_end);
    Span type, xtype;
    FindAttribute(attrs, "type", &type);
    FindAttribute(attrs, "xtype", &xtype);
    t->type = type.data();
    t->type_end = IsNone(type) ? nullptr : SpanEnd(type);
    t->xtype = xtype.data();
    t->xtype_end = IsNone(xtype) ? nullptr : SpanEnd(xtype);
  }
  t->applied = 0;
  const char* rule = t->class_body ? FindRule(t->class_body, t->class_body_end, SpanOf(t->type, t->type_end),
                                              SpanOf(t->xtype, t->xtype_end))
                                   : nullptr;
  if (rule) {
    Span body;
    if (FirstChildBody(rule, t->class_body_end, &body)) {
      Span lan;
      FindAttribute(SpanOf(rule, t->class_body_end), "lan", &lan);
      t->rule_body = body.data();
      t->rule_body_end = SpanEnd(body);
      RunRuleBody(body, lan);
    }
    t->applied = 1;
  }
  t->child_body = t->child_body_end = nullptr;
  t->rule_body = t->rule_body_end = nullptr;
  // Each rule application consumes one level of a pending return and of a
  // pending loop break.
  if (c.return_count > 0) --c.return_count;
  if (c.break_count > 0) --c.break_count;
  PopRuleObject();
  t->type = t->saved_type;
  t->type_end = t->saved_type_end;
}

}  // namespace

const char* RunRuleMarkup(Span text, bool plain_attributes) {
  RequestContext& c = *g_ctx;
  if (IsNone(text) || text.empty()) return text.data();
  const char* end = SpanEnd(text);
  if (c.out.literal_depth != 0) {
    EmitSpan(text);
    return end;
  }
  EnterRuleRun();
  InterpState& in = c.interp;
  uint8_t carried = c.condition;
  const uint8_t ignore_case = c.ignore_case;
  const char* scan_start = in.scan_start;
  const char* scan_end = in.scan_end;
  if (!scan_start) {
    in.scan_start = text.data();
    in.scan_end = end;
  }
  std::unique_ptr<TagState> state = std::make_unique<TagState>();
  TagState& t = *state;
  const char* p = text.data();  // start of the text not yet written
  const char* q = p;            // scan position
  CloseTagMemo close_tags;      // what the element searches learn of this text
  for (;;) {
    // A pending return or break stops the walk, also after its last step:
    // the walk consumes one level of a loop break (and a 'break'), so that
    // a break raised in a rule never leaves it.
    if (c.return_count != 0 || c.break_count > 0) {
      EndLoopCounters();
      break;
    }
    if (q >= end) break;
    if (*q != '{' && *q != '<') {
      while (q < end && *q != '{' && *q != '<') ++q;
      continue;
    }
    if (*q == '{') {
      WritePending(p, q);
      const char* r = MatchBracket(q, end);
      c.condition = carried;
      RunStatement(SpanOf(q + 1, r - 1));
      carried = c.condition;
      p = q = r;
      continue;
    }
    // Comments, declarations and close tags stay in the pending text.
    if (end - q >= 2 && (q[1] == '!' || q[1] == '/')) {
      const char* r = TagEnd(q, end);
      q = r > q ? r : q + 1;
      continue;
    }
    // An element.
    ReleaseClass(t);
    const char* tag = q;
    const Span name = TagName(tag, end);  // an empty name is error 16
    const char* tag_end = TagEnd(tag, end);
    if (tag_end <= tag) {  // no '>' under tolerant scanning: text
      ++q;
      continue;
    }
    TakeAttributeText(t, tag, end, plain_attributes);
    const bool vell = EqualsNoCase(name, "vell");
    if (!vell) ParseAttributes(&t, SpanOf(t.attribute_text, t.attribute_text_end));
    WritePending(p, tag);
    p = tag;
    if (vell) {
      // '<vell>' .. '</vell>' runs its body, '<vell statement>' its
      // statement (from the text itself, the bytes of its plain copy);
      // nothing is written and the carried condition stays.
      Span body;
      const char* after = SkipElement(tag, end, &body);
      const uint8_t keep = carried;
      if (!IsNone(body))
        RunStatement(body);
      else if (t.attributes_raw)
        RunStatement(SpanOf(t.attributes_raw, t.attributes_raw_end));
      carried = keep;
      p = q = after;
    } else if (EqualsNoCase(name, "class")) {
      DefineClass(SpanOf(tag, end));
      p = q = SkipElement(tag, end);
    } else if (InsideRunningRule(name)) {
      RunStartTag(t, tag, tag_end);
      p = q = tag_end;
    } else {
      t.name = name.data();
      t.name_end = SpanEnd(name);
      t.element = tag;
      t.start_tag = tag;
      t.start_tag_end = tag_end;
      t.anchor = 0;
      Span body = kNone;
      const char* element_end;
      if (EqualsNoCase(name, "a") && t.attribute_text &&
          FindAttribute(SpanOf(t.attribute_text, t.attribute_text_end), "name")) {
        t.anchor = 1;
        element_end = tag_end;
      } else {
        element_end = SkipElement(tag, end, &body, &close_tags);
      }
      t.body = body.data();
      t.body_end = IsNone(body) ? nullptr : SpanEnd(body);
      t.close_tag = IsNone(body) ? nullptr : SpanEnd(body);
      t.close_tag_end = IsNone(body) ? nullptr : element_end;
      t.element_end = element_end;
      if (std::optional<std::string> cls = GetClassBody(name)) {
        // The tag state's own copy: it stays until this element is
        // finished, so a rule that changes its class changes the next
        // element, never the body that runs.
        t.class_copy = std::move(*cls);
        t.class_text = t.class_copy.data();
        t.class_text_end = t.class_text + t.class_copy.size();
        Span class_body;
        if (FirstChildBody(t.class_text, t.class_text_end, &class_body)) {
          t.class_body = class_body.data();
          t.class_body_end = SpanEnd(class_body);
        }
      }
      c.ignore_case = ignore_case;
      SetVar("rule-object", SpanOf(tag, element_end));
      c.condition = carried;
      ApplyRule(&t);
      carried = c.condition;
      if (t.applied) {
        p = q = element_end;  // consumed: nothing of it is written
      } else if (EqualsNoCase(name, "xmp")) {
        // The whole element stays in the pending text; its start tag goes
        // first, so that its attribute text is not run a second time.
        RunStartTag(t, tag, tag_end);
        p = tag_end;
        q = element_end;
      } else {
        // The start tag is written; the body is walked like any text and
        // the close tag passes as text.
        RunStartTag(t, tag, tag_end);
        p = q = tag_end;
      }
    }
    ReleaseAttributes(t);
  }
  WritePending(p, q);
  ReleaseClass(t);
  c.condition = carried;
  c.ignore_case = ignore_case;
  in.scan_start = scan_start;
  in.scan_end = scan_end;
  LeaveRuleRun();
  return q;
}

bool DoRule(Span class_name, Span type, Span xtype) {
  // The copy of the class text stays until the rule body has run.
  std::optional<std::string> cls = GetClassBody(class_name);
  if (!cls) return false;
  const char* end = cls->data() + cls->size();
  Span class_body;
  if (!FirstChildBody(cls->data(), end, &class_body)) return false;
  const char* rule = FindRule(class_body.data(), SpanEnd(class_body), type, xtype);
  if (!rule) return false;
  Span body;
  if (FirstChildBody(rule, SpanEnd(class_body), &body)) RunRuleMarkup(body);
  return true;
}

namespace {

bool CountersPending() { return g_ctx->return_count != 0 || g_ctx->break_count != 0; }

}  // namespace

void IterateDoVerbs(Span text) {
  if (IsNone(text)) return;
  const char* end = SpanEnd(text);
  const char* e = NextTag(text.data(), end);
  while (e) {
    const char* after = SkipElement(e, end);
    if (after <= e) {  // a tag without its '>' (tolerant scanning)
      e = NextTag(e + 1, end);
      continue;
    }
    const Span name = TagName(e, end);
    if (!EqualsNoCase(name, "rule") && IsClass(name)) {
      RunRuleMarkup(SpanOf(e, after));
      if (CountersPending()) break;
    }
    e = NextTag(after, end);
  }
}

void EachVerb(TagState* t, Span text, char suffix) {
  if (!t || !t->body) return;
  const char* child_name = t->child_name;
  const char* child_name_end = t->child_name_end;
  const char* child_body = t->child_body;
  const char* child_body_end = t->child_body_end;
  const char* end = t->body_end;
  const char* e = NextTag(t->body, end);
  while (e) {
    Span body;
    const char* after = SkipElement(e, end, &body);
    if (after <= e) {
      e = NextTag(e + 1, end);
      continue;
    }
    const Span name = TagName(e, end);
    t->child_body = body.data();
    t->child_body_end = IsNone(body) ? nullptr : SpanEnd(body);
    t->child_name = name.data();
    t->child_name_end = SpanEnd(name);
    RunArgument(text, suffix);
    // Like every runner, the walk stops while a return or break is pending;
    // the rule application that runs it consumes the level.
    if (CountersPending()) break;
    e = NextTag(after, end);
  }
  t->attributes_in_use = t->attribute_text;
  t->attributes_in_use_end = t->attribute_text_end;
  t->child_name = child_name;
  t->child_name_end = child_name_end;
  t->child_body = child_body;
  t->child_body_end = child_body_end;
}
