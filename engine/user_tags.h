// User-defined tags: definitions made by pages and libraries, looked up in
// the three definition tables ("formtags", "alltags", "static_tags", in
// that order) and run with a call frame; libraries loaded to serve a word.
#pragma once

#include "runtime/text.h"

struct FileObject;

// True and the body span when the table defines the name.
bool FindTagDefinitionIn(FileObject* table, Span name, Span* body);
bool FindTagDefinition(Span name, Span* body);
// Runs the definition of the operand's call word from the table. Non-null
// when found (the body start, or the empty text when nothing ran).
const char* CallTagDefinitionIn(FileObject* table, Span operand);
// True when one of the three tables served the operand.
bool CallTag(Span operand);
// Loads dir/file once per request and retries "alltags" and "static_tags".
bool CallLibraryTag(Span dir, Span file, Span operand);
// Loads the library at the path (every call) and retries the two tables.
bool CallFileTag(Span path, Span operand);
