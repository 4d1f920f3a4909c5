// File objects: the request's list of loaded files and virtual tables
// (tables, library files, tag files, the definition tables), loaded under
// lock, run for their definitions, saved when modified, flushed at the end.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/text.h"

struct FileObject;

struct FileObjectState {
  FileObject* head = nullptr;
  FileObject* tail = nullptr;
  FileObject* master_library = nullptr;
  FileObject* domain_tag_object = nullptr;
  FileObject* config_tag_object = nullptr;
  FileObject* master_library_ran = nullptr;  // null when loading failed
  // The three in-memory definition tables.
  FileObject* formtags = nullptr;
  FileObject* alltags = nullptr;
  FileObject* static_tags = nullptr;
};

FileObject* FileObjectNew(FileObject* record, Span name, int spare);
void FileObjectRelease(FileObject* record, bool unlink);
void FileObjectsFlushAll();
FileObject* LoadAndRunFile(FileObject* record, Span name);
FileObject* ReadAndRunFile(Span a, Span b, Span c);

// The text a record holds (none when nothing is loaded); used by bound variables.
Span FileObjectTextSpan(FileObject* record);
// Gives the record a new text (the value of a bound variable).
void FileObjectTakeText(FileObject* record, std::string text);
