// File objects: the request's list of loaded files and virtual tables
// (tables, library files, tag files, the definition tables), loaded under
// lock, run for their definitions, saved when modified, flushed at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/text.h"

struct DefinitionIndex;
struct KeyIndex;

// The outcome of the last query that filled a table.
struct QueryStatus {
  int32_t ret = 0, rows = 0, first_row = 0, next_row = 0, max_rows = 0, req_rows = 0;
  int32_t mark1 = 0, mark2 = 0, status = 0;
};

inline constexpr size_t kNoPos = static_cast<size_t>(-1);

// Bits of FileObject::flags.
inline constexpr uint8_t kFoWritable = 0x01;     // opened (or to be opened) for update; saved at the end
inline constexpr uint8_t kFoUnavailable = 0x02;  // loading failed; not tried again
inline constexpr uint8_t kFoOwned = 0x04;        // allocated by FileObjectNew
inline constexpr uint8_t kFoRunning = 0x08;      // being run as a library
inline constexpr uint8_t kFoLinked = 0x20;       // in the request's list
inline constexpr uint8_t kFoLocal = 0x40;        // held in a variable (".lcl"); never written to disk
// Bits of FileObject::flags2.
inline constexpr uint8_t kFoCreate = 0x01;       // open with "w+"
inline constexpr uint8_t kFoInUse = 0x02;        // a record or field loop walks it
inline constexpr uint8_t kFoNoSave = 0x04;       // never written back
inline constexpr uint8_t kFoSaveFailed = 0x08;   // the save before the reply failed; not tried again

// One loaded file or virtual table of the request. Positions into the text
// are offsets, since the text grows and moves when it is edited.
struct FileObject {
  FileObject* next = nullptr;
  FileObject* prev = nullptr;
  FILE* stream = nullptr;
  std::string name;             // file name, table-source text, or virtual table name
  size_t extension = kNoPos;    // offset into name just after its last '.'
  bool has_text = false;        // a text is loaded
  std::string text;             // the text; its reserved capacity is the room for growth
  size_t last_hit_start = kNoPos;  // record line found by the last keyed lookup
  size_t last_hit_end = kNoPos;    // end of that record line's first field
  int32_t loaded_length = 0;
  char open_mode[4] = {0};
  std::optional<std::string> cursor_record;  // the table cursor's record part
  std::optional<std::string> cursor_field;   // the table cursor's field part
  int32_t field_number = 0;
  int32_t field_index = 0;
  int32_t skip_count = 0;
  QueryStatus status;
  DefinitionIndex* definitions = nullptr;    // only the three definition tables
  std::optional<std::string> fields_header;  // copy of the field-name header
  uint8_t flags = 0;
  uint8_t flags2 = 0;
  int32_t spare = 0;
  uint8_t modified = 0;
  uint8_t is_new = 0;
  uint8_t is_virtual = 0;
  uint8_t record_is_number = 0;
  uint8_t field_is_number = 0;
  size_t seek_start = kNoPos, seek_end = kNoPos;       // the seek area
  std::vector<std::pair<size_t, size_t>> seek_stack;   // saved seek areas
  std::optional<std::string> default_record;
  std::optional<std::string> default_field;
  Span kept_text;  // the kept copy of the text last run as a library
  // The keys of the records, for lookups of one record after another: built
  // by a keyed lookup once the text has been searched from its start before,
  // and dropped by every change of the text (table_text.cpp).
  std::shared_ptr<KeyIndex> key_index;
  uint8_t key_searches = 0;  // searches from the start since the last change

  Span Text() const { return has_text ? Span(text) : kNone; }
};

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

  FileObjectState() = default;
  FileObjectState(const FileObjectState&) = delete;
  FileObjectState& operator=(const FileObjectState&) = delete;
  // Frees the records the list owns when the request's context goes (they
  // live as long as the request; touches no request state).
  ~FileObjectState();
};

FileObject* FileObjectNew(FileObject* record, Span name, int spare);
void FileObjectSetName(FileObject* record, Span name);
// The request's record of that name (case ignored; the first in creation
// order), or a new record bound to the variable of a ".lcl" name that is set.
// The name is data: it is not evaluated again.
FileObject* FileObjectFind(Span name);
// The record whose text contains the address, or none.
FileObject* FileObjectAt(const char* address);
// Opens the record's file once: "w+" with create, "r+" when writable, else "r".
FILE* FileObjectOpenFile(FileObject* record);
// The record of a table name or table source, or none. Without create
// nothing is read; with create a missing table gives a new writable record.
// `literal`: the name is page text as written, so a locator may be run as
// markup to name the table; evaluated names are used as they are.
FileObject* FileObjectOpen(Span name, bool create, bool literal = false);
FileObject* FileObjectLoad(FileObject* record, Span name, int spare, bool force);
FileObject* FileObjectLoadOrNone(FileObject* record, Span name, int spare);
FileObject* FileObjectOpenWritable(Span name, bool create);
FileObject* FileObjectMakeWritable(FileObject* record);
bool FileObjectIsFileBacked(const FileObject* record);
// The record (new when none given) takes the text over.
FileObject* FileObjectFromText(FileObject* record, Span name, std::string text);
// Makes room for a text of `capacity` bytes; error 701 while a loop walks it.
void FileObjectGrow(FileObject* record, size_t capacity);
// Writes a modified record back to its file. False when a write was due and
// failed: the record then stays modified, and the failure is noted in the
// variable "xb-savefail" and on standard error.
bool FileObjectSave(FileObject* record);
bool FileObjectSaveIfAny(FileObject* record);
void FileObjectsFlushAll();
// Saves every writable modified record and closes every stream (so every
// lock goes), as the end of the request does. A record whose save fails is
// marked and skipped from then on; the first such record is returned.
FileObject* FileObjectsCommit();
// Saves, closes and empties the record (its list membership stays); with
// unlink it is also removed and freed. Every reference to it is cleared.
void FileObjectRelease(FileObject* record, bool unlink);
// Clears every reference the request holds to the record: the current table,
// the library objects, bound ".lcl" variables, its seek area. Whoever empties
// or frees a record calls this.
void FileObjectForgetReferences(FileObject* record);
FileObject* LoadAndRunFile(FileObject* record, Span name);
FileObject* ReadAndRunFile(Span a, Span b, Span c);

// The text a record holds (none when nothing is loaded); used by bound variables.
Span FileObjectTextSpan(FileObject* record);
// Gives the record a new text (the value of a bound variable).
void FileObjectTakeText(FileObject* record, std::string text);
