// Stand-ins for the routines of document mode (object references and the
// rule engine) that are not built yet. Each is a weak
// definition, so the owner's real routine replaces it at link time without
// further change; until then a call ends the request with error 702 and a
// text naming what is missing, rather than doing something approximate.
#include <string>

#include "engine/objects.h"
#include "engine/rules.h"
#include "runtime/context.h"
#include "runtime/errors.h"

#define VELL_PENDING __attribute__((weak))

namespace {

[[noreturn]] void NotBuilt(const char* what) {
  std::string extra = std::string(what) + " not built yet";
  ErrorExit(702, extra);
}

}  // namespace

// Object references and the rule engine of document mode.
VELL_PENDING void ReferenceValue(Span) { NotBuilt("ReferenceValue"); }
VELL_PENDING void AssignReference(Span, Span) { NotBuilt("AssignReference"); }
VELL_PENDING void TagProperty(Span) { NotBuilt("TagProperty"); }
VELL_PENDING void TagAttributeValue(Span) { NotBuilt("TagAttributeValue"); }
VELL_PENDING void ObjectMember(Span, bool) { NotBuilt("ObjectMember"); }
VELL_PENDING bool FrameAttribute(TagState*, Span, Span*) { NotBuilt("FrameAttribute"); }
VELL_PENDING const char* RunRuleMarkup(Span, bool) { NotBuilt("RunRuleMarkup"); }
VELL_PENDING bool DoRule(Span, Span, Span) { NotBuilt("DoRule"); }
VELL_PENDING void IterateDoVerbs(Span) { NotBuilt("IterateDoVerbs"); }
VELL_PENDING void EachVerb(TagState*, Span, char) { NotBuilt("EachVerb"); }
