// Object references of document mode: properties and attributes of the
// element whose rule is running, members of its body, and 'first.rest'
// references resolved by fixed lookups or by handler routines.
#pragma once

#include "runtime/text.h"

struct TagState;

void ReferenceValue(Span reference);
void AssignReference(Span reference, Span value);
void TagProperty(Span name);
void TagAttributeValue(Span name);
void ObjectMember(Span reference, bool from_parent);
// The attribute's value (none when it has none); false when the tag state
// or its attribute text is missing or the attribute is absent.
bool FrameAttribute(TagState* tag, Span name, Span* value);
