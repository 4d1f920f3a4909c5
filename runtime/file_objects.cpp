// Placeholder until file objects land.
#include "runtime/context.h"
#include "runtime/file_objects.h"

FileObject* FileObjectNew(FileObject* record, Span, int) { return record; }
void FileObjectRelease(FileObject*, bool) {}
void FileObjectsFlushAll() {}
FileObject* LoadAndRunFile(FileObject*, Span) { return nullptr; }
FileObject* ReadAndRunFile(Span, Span, Span) { return nullptr; }
