// File objects: the request's list of loaded files and virtual tables. Tables
// are loaded (writable ones under their lock), saved when modified with
// checked writes, flushed at the end; libraries are run for their definitions.
#include "runtime/file_objects.h"

#include <cerrno>
#include <cstring>

#include "runtime/context.h"
#include "runtime/definitions.h"
#include "runtime/engine_calls.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/paths.h"
#include "runtime/table_sources.h"
#include "runtime/variables.h"
#if VELL_WITH_SQL
#include "sql/bridge.h"
#endif

namespace {

// Keeps loaded files and virtual tables as records in one doubly linked list of the request
// context, where a record is found by its name or by an address inside its text. A record is first
// found or made, then loaded, which opens its stream and reads its text; a writable one holds that
// stream until it is saved and closed. Replacing a text voids the positions, index and cursor that
// refer to it, and a record in use refuses the replacement with error 701. Library files use the
// same records, but their text is run, with the enclosing load's pending "library_init" set aside
// meanwhile.
constexpr int kTableSpare = 5000;

// Expects a mode with '+' in second place: "r+" and "w+" allow writing, "r" does not, and "rb+"
// would count as read-only.
bool IsUpdateMode(const char* mode) { return mode[0] == 'w' || mode[0] == 'a' || mode[1] == '+'; }

// strncpy writes no NUL when the mode fills the field, so the last byte is set by hand.
void SetOpenMode(FileObject* record, const char* mode) {
  std::strncpy(record->open_mode, mode, sizeof record->open_mode - 1);
  record->open_mode[sizeof record->open_mode - 1] = 0;
}

// Needs the open_mode recorded at the open, since FileClose takes it. Clearing the pointer makes a
// second call harmless and lets a later load or save open the file again.
void CloseStream(FileObject* record) {
  if (!record->stream) return;
  FileClose(record->stream, record->open_mode);
  record->stream = nullptr;
}

// The record's text changed wholesale: positions into the old one are void.
void ResetTextState(FileObject* record) {
  // Hits and seeks are offsets into the old text; kept after a replacement they could point past
  // the end of a shorter one.
  record->last_hit_start = record->last_hit_end = kNoPos;
  record->seek_start = record->seek_end = kNoPos;
  record->seek_stack.clear();
  record->kept_text = kNone;
  record->key_index.reset();
  record->key_searches = 0;
  // The text cursor belongs to the request, not to the record, so it is reset only when it stands
  // on this table.
  if (g_ctx && g_ctx->cursor.text_cursor.table == record) g_ctx->cursor.text_cursor = TextCursor();
}

// "cart.lcl" gives "cart". The name must have at least 4 characters, and the result is a view into
// record->name, valid until that name changes.
Span LocalVariableName(const FileObject* record) {
  return Span(record->name).substr(0, record->name.size() - 4);
}

bool IsLocalName(Span name) { return EndsWithNoCaseSv(name, ".lcl"); }

void NoteSaveFailure(const FileObject* record, int err) { NoteWriteFailure("table not saved", record->name, err); }

// Holds pointers, not copies, so the text of the pending body must stay alive until it is restored
// and run.
struct LibraryInit {
  const char* start;
  const char* end;
  const char* mode;
};

LibraryInit SaveLibraryInit() {
  InterpState& in = g_ctx->interp;
  return {in.library_init_start, in.library_init_end, in.library_init_mode};
}

void RestoreLibraryInit(const LibraryInit& saved) {
  InterpState& in = g_ctx->interp;
  in.library_init_start = saved.start;
  in.library_init_end = saved.end;
  in.library_init_mode = saved.mode;
}

// Runs a pending "library_init" body by its define suffix: ':' as markup,
// otherwise as a statement; the output is discarded.
void RunPendingLibraryInit() {
  InterpState& in = g_ctx->interp;
  Span body = SpanOf(in.library_init_start, in.library_init_end);
  if (in.library_init_mode && *in.library_init_mode == ':')
    MarkupToString(body);
  else
    ScriptToString(body);
}

}  // namespace

// The last cleanup: streams still open are closed without saving, so tables must have been flushed
// before. Records without kFoOwned belong to someone else and are not deleted.
FileObjectState::~FileObjectState() {
  for (FileObject* r = head; r;) {
    // Read before the delete, after which r->next is gone.
    FileObject* next = r->next;
    if (r->stream) std::fclose(r->stream);
    if (r->flags & kFoOwned) {
      if (r->definitions) DefIndexFree(r->definitions);
      delete r;
    }
    r = next;
  }
}

// Takes a caller's record or makes an owned one. Calling it again on a linked record is allowed:
// it is not linked twice, and a name or nonzero spare it already has is kept.
FileObject* FileObjectNew(FileObject* record, Span name, int spare) {
  if (!record) {
    record = new FileObject();
    record->flags |= kFoOwned;
  }
  record->field_number = 0;
  if (record->spare == 0) record->spare = spare;
  FileObjectState& list = g_ctx->objects;
  if (!(record->flags & kFoLinked)) {
    record->next = nullptr;
    record->prev = list.tail;
    if (list.tail)
      list.tail->next = record;
    else
      list.head = record;
    list.tail = record;
    record->flags |= kFoLinked;
  }
  if (!IsNone(name) && record->name.empty()) FileObjectSetName(record, name);
  // Marks the record as not yet read from a file, which lets FileObjectSave create the file even
  // when the record is not flagged writable. A successful load clears it.
  record->is_new = 1;
  if (record->extension != kNoPos && EqualsNoCase(Span(record->name).substr(record->extension), "lcl")) {
    BindFileToVar(record, LocalVariableName(record));  // makes it local
  }
  return record;
}

void FileObjectSetName(FileObject* record, Span name) {
  record->name.assign(name.data(), name.size());
  size_t dot = record->name.rfind('.');
  // The index just after the last dot: 5 for "cart.lcl", 9 for "shop.old.tab", kNoPos without a
  // dot.
  record->extension = dot == std::string::npos ? kNoPos : dot + 1;
}

// Compares names without regard to case; the first match in list order wins. A lookup can also add
// to the list: "cart.lcl" with no record yet gets one when the variable "cart" is set, and
// FileObjectNew binds it.
FileObject* FileObjectFind(Span name) {
  if (IsNone(name) || !g_ctx) return nullptr;
  for (FileObject* r = g_ctx->objects.head; r; r = r->next)
    if (EqualsNoCase(r->name, name)) return r;
  if (IsLocalName(name) && IsVarSet(name.substr(0, name.size() - 4))) return FileObjectNew(nullptr, name, 0);
  return nullptr;
}

FileObject* FileObjectAt(const char* address) {
  if (!address || !g_ctx) return nullptr;
  for (FileObject* r = g_ctx->objects.head; r; r = r->next) {
    if (!r->has_text) continue;
    const char* start = r->text.data();
    // The end is included, so a position just behind the last character, where a scan stops, still
    // finds its record.
    if (start <= address && address <= start + r->text.size()) return r;
  }
  return nullptr;
}

FILE* FileObjectOpenFile(FileObject* record) {
  if (!record) return nullptr;
  if (!record->name.empty() && !record->stream) {
    // kFoCreate wins over kFoWritable: "w+" to create, "r+" to update, "r" to read. A stream that
    // is already open is returned as it is, whatever the flags now say.
    const char* mode = (record->flags2 & kFoCreate) ? "w+" : (record->flags & kFoWritable) ? "r+" : "r";
    record->stream = FileOpen(record->name.c_str(), mode);
    SetOpenMode(record, mode);
  }
  return record->stream;
}

// Finds or makes the record for a table name. A locator goes to its source loader; a file name
// yields a record that may still have no text, which the caller then loads. With create, a table
// not found becomes an empty writable record.
FileObject* FileObjectOpen(Span name, bool create, bool literal) {
  if (IsNone(name)) return nullptr;
  TableLocation where = TableLocate(name);
  if (IsLocatorKind(where.kind)) {
#if !VELL_WITH_SQL
    if (where.kind == kSourceSql) {
      // No SQL bridge in this build: the locator names no table, or an empty
      // one when the caller creates it. It is never written to a file.
      if (!create) return nullptr;
      FileObject* record = FileObjectFind(where.source);
      if (!record) record = FileObjectFromText(nullptr, where.source, std::string());
      record->flags |= kFoWritable;
      record->is_virtual = 1;
      return record;
    }
#endif
    // Only a locator that is the page's own text as written is run as
    // markup; one found in a variable or a table directory is used as it
    // stands, and so is one the page computed (its paths are guarded).
    const SourceText use = !where.from_name ? SourceText::kTrusted
                           : literal        ? SourceText::kWritten
                                            : SourceText::kComputed;
    QueryStatus status;
    FileObject* record = LoadTableSource(where.kind, where.source, use, &status);
    if (!record && create) {
      // A locator written in the page is evaluated here to get the name of the new record.
      // KeepText is needed because a text passed to the engine must stay alive while it runs.
      std::string table_name =
          use == SourceText::kWritten ? MarkupToString(KeepText(where.source)) : where.source;
      record = FileObjectFind(table_name);
      if (!record) record = FileObjectNew(nullptr, table_name, kTableSpare);
      record->flags |= kFoWritable;
      // FileObjectSave skips virtual records, so the locator is not used as a file name on disk.
      record->is_virtual = 1;
      if (where.kind == kSourceSql) record->status = status;
    }
    return record;
  }
  // Declared outside the block because file_name becomes a view into it and is used after the
  // block ends.
  std::optional<std::string> mapped;
  Span file_name = where.source;
  // A ".lcl" name stands for a variable rather than a file, so it skips the path mapping.
  if (!IsLocalName(file_name)) {
    mapped = PathMap(file_name);
    if (!mapped) return nullptr;  // not a path this request may use
    file_name = *mapped;
  }
  FileObject* record = FileObjectFind(file_name);
  if (!record && create) {
    record = FileObjectNew(nullptr, file_name, kTableSpare);
    record->flags |= kFoWritable;
  }
  return record;
}

// Gives the record its text once; later calls return it unchanged. A returned record can still
// lack text, for example when its file did not open, so callers check has_text. Without force, a
// name with no record whose file size reads as 0 returns null and adds nothing to the list.
FileObject* FileObjectLoad(FileObject* record, Span name, int spare, bool force) {
  if (!record) {
    record = FileObjectFind(name);
    if (!record) {
      if (IsNone(name) || name.empty()) return nullptr;
      if (!force && FileSizeByName(std::string(name).c_str()) == 0) return nullptr;
      record = FileObjectNew(nullptr, name, spare);
    }
  }
  if (!record->has_text && (record->flags & kFoLocal) && record->name.size() >= 4)
    BindFileToVar(record, LocalVariableName(record));
  if (record->has_text || (record->flags & kFoUnavailable)) return record;
  // FileObjectOpenFile would reuse an open stream, so a read-only one is closed first and the file
  // is opened afresh.
  if (record->stream && !(record->flags & kFoWritable)) CloseStream(record);
  if (!record->name.empty()) {
    TableLocation where = TableLocate(record->name);
    bool loader = where.kind == kSourceWgrep || where.kind == kSourceFile || (VELL_WITH_SQL && where.kind == kSourceSql);
    if (loader) {
      // The record's name is an evaluated source already: data.
      QueryStatus status;
      // Callers must use the returned pointer: it comes from the source loader, not from the
      // record passed in, and can be null.
      return LoadTableSource(where.kind, where.source, SourceText::kComputed, &status);
    }
  }
  FILE* stream = FileObjectOpenFile(record);
  if (!stream) return record;
  SetLastOpen(record->name);
  // A negative spare would turn into a huge size_t, so it counts as 0.
  size_t room = record->spare > 0 ? static_cast<size_t>(record->spare) : 0;
  std::string text = FileReadWhole(stream, room);
  record->is_new = 0;
  record->loaded_length = static_cast<int32_t>(text.size());
  record->modified = 0;
  if (EndsWithNoCase(record->name, ".tab")) {
    // Text grows or shrinks in this conversion, so the length is recorded again for the bracket
    // form.
    text = TabToBrackets(text, room);
    record->loaded_length = static_cast<int32_t>(text.size());
  }
  record->text = std::move(text);
  record->has_text = true;
  // Comes after the new text is in place and voids what referred to the old one.
  ResetTextState(record);
  // A writable record keeps its stream, and so its lock, until the flush.
  return record;
}

FileObject* FileObjectLoadOrNone(FileObject* record, Span name, int spare) {
  FileObject* loaded = FileObjectLoad(record, name, spare, true);
  return loaded && loaded->has_text ? loaded : nullptr;
}

// Returns null unless the text is there. kFoWritable is set before the load because it selects the
// mode of the open; a stream already open keeps the mode it has. A record already loaded is not
// opened here, but when it is saved.
FileObject* FileObjectOpenWritable(Span name, bool create) {
  if (IsNone(name) || name.empty()) return nullptr;
  FileObject* record = FileObjectFind(name);
  if (!record) record = FileObjectNew(nullptr, name, kTableSpare);
  if (!record->stream) record->flags |= kFoWritable;
  if (create) record->flags2 |= kFoCreate;
  record = FileObjectLoad(record, name, kTableSpare, true);
  return record && record->has_text ? record : nullptr;
}

// Unlike FileObjectOpenWritable, hands back the record even when the load produced no text.
FileObject* FileObjectMakeWritable(FileObject* record) {
  if (!record) return nullptr;
  if (!record->stream) record->flags |= kFoWritable;
  FileObjectLoad(record, record->name, kTableSpare, true);
  return record;
}

bool FileObjectIsFileBacked(const FileObject* record) {
  if (!record) return false;
  if (record->stream) return true;
  if (record->has_text && (record->flags & kFoLocal)) return true;
  // Depends on the order of the source kinds: those from kSourceTab on count as file-backed, so a
  // new kind must be placed on the right side of it.
  return !record->name.empty() && record->has_text && TableSourceKind(record->name) >= kSourceTab;
}

// Leaves the modified mark alone, so a caller who wants the text saved must set it. The in-use
// check comes first because assigning the text can free the buffer that a user still points into.
FileObject* FileObjectFromText(FileObject* record, Span name, std::string text) {
  if (!record) record = FileObjectNew(nullptr, name, kTableSpare);
  if (record->flags2 & kFoInUse) ErrorExit(701, record->name);
  record->text = std::move(text);
  record->has_text = true;
  ResetTextState(record);
  return record;
}

void FileObjectGrow(FileObject* record, size_t capacity) {
  if (record->flags2 & kFoInUse) ErrorExit(701, record->name);
  // Reserving can move the text to another buffer, hence the same in-use check as for a
  // replacement.
  record->text.reserve(capacity);
}

bool FileObjectSave(FileObject* record) {
  // A save that failed before the reply is reported once and not tried again.
  if (record && (record->flags2 & kFoSaveFailed)) return false;
  // Having nothing to write counts as success, so false is left for real failures.
  if (!record || (record->flags2 & kFoNoSave) || !record->modified || (record->flags & kFoLocal) ||
      !record->has_text || record->is_virtual)
    return true;
  bool open = record->stream != nullptr;
  // A writable record whose stream was closed (after "flushall") is opened
  // again under its lock; a record never loaded from a file is created.
  if (!record->is_new && !open && !(record->flags & kFoWritable)) return true;
  if (record->name.empty()) return true;
  if (open && !IsUpdateMode(record->open_mode)) CloseStream(record);  // opened read-only: reopen for update
  if (!record->stream) {
    record->stream = FileOpenForRewrite(record->name.c_str());
    SetOpenMode(record, "w+");
  }
  if (!record->stream) {
    // With errno at 0 the note would carry no reason, so ENOENT stands in.
    NoteSaveFailure(record, errno ? errno : ENOENT);
    return false;
  }
  // On failure the modified mark stays set, so a later save tries again unless the record gets
  // kFoSaveFailed.
  if (!TableFileWrite(record->stream, record->text, record->name)) {
    NoteSaveFailure(record, errno);
    clearerr(record->stream);
    return false;
  }
  record->modified = 0;  // only once truncate, write and flush all succeeded
  return true;
}

bool FileObjectSaveIfAny(FileObject* record) { return record ? FileObjectSave(record) : true; }

namespace {

// Saves the writable records and closes every stream. Returns the first record whose save failed.
FileObject* SaveAndCloseAll(bool mark_failures) {
  FileObject* failed = nullptr;
  for (FileObject* r = g_ctx->objects.head; r; r = r->next) {
    if ((r->flags & kFoWritable) && !(r->flags2 & kFoSaveFailed) && !FileObjectSave(r)) {
      if (mark_failures) r->flags2 |= kFoSaveFailed;
      if (!failed) failed = r;
    }
    CloseStream(r);
  }
  return failed;
}

}  // namespace

// Marks failures, so a table that fails here is skipped by the later flush and reported once. Null
// means that no save failed or that there is no request.
FileObject* FileObjectsCommit() { return g_ctx ? SaveAndCloseAll(true) : nullptr; }

// Failures are not marked, so a table that stays modified can be tried again by a later save.
void FileObjectsFlushAll() {
  if (!g_ctx) return;
  SaveAndCloseAll(false);
#if VELL_WITH_SQL
  SqlDisconnect();  // the request's SQL connections end with its tables
#endif
}

// Clears the borrowed pointers to a record before it is emptied or deleted. A new FileObject
// pointer in the request context must be added here, or it would dangle after FileObjectRelease.
void FileObjectForgetReferences(FileObject* record) {
  if (!record || !g_ctx) return;
  if (g_ctx->cursor.current_table == record) g_ctx->cursor.current_table = nullptr;
  FileObjectState& o = g_ctx->objects;
  for (FileObject** ref : {&o.master_library, &o.domain_tag_object, &o.config_tag_object, &o.master_library_ran,
                           &o.formtags, &o.alltags, &o.static_tags})
    if (*ref == record) *ref = nullptr;
  if (record->flags & kFoLocal) UnbindFileObject(record);
  record->seek_start = record->seek_end = kNoPos;
  record->seek_stack.clear();
  if (g_ctx->cursor.text_cursor.table == record) g_ctx->cursor.text_cursor = TextCursor();
}

// Saves, closes, then empties the record; the result of the save is not passed on. Without unlink
// the record keeps its name and place in the list and can be loaded again. With unlink an owned
// record is deleted, and the caller's pointer is void.
void FileObjectRelease(FileObject* record, bool unlink) {
  if (!record) return;
  FileObjectSaveIfAny(record);
  CloseStream(record);
  if (record->flags2 & kFoInUse) ErrorExit(701, record->name);
  FileObjectForgetReferences(record);
  // Swapping with an empty string gives the memory back, which clear() need not do.
  std::string().swap(record->text);
  record->has_text = false;
  ResetTextState(record);
  if (record->definitions) DefIndexFree(record->definitions);
  record->definitions = nullptr;
  // An emptied record stays in the list: it keeps its list-membership bits,
  // and a ".lcl" record stays local so that a later load binds it again.
  record->flags &= kFoLinked | kFoOwned | kFoLocal;
  record->flags2 = 0;
  record->fields_header.reset();
  record->modified = 0;
  if (!unlink) return;
  FileObjectState& list = g_ctx->objects;
  if (record->flags & kFoLinked) {
    if (record->prev)
      record->prev->next = record->next;
    else
      list.head = record->next;
    if (record->next)
      record->next->prev = record->prev;
    else
      list.tail = record->prev;
  }
  record->next = record->prev = nullptr;
  record->flags &= static_cast<uint8_t>(~kFoLinked);
  if (record->flags & kFoOwned) delete record;
}

// Reads the file into a new record and runs it at once, without looking for an existing record.
// Returns null when the path is refused or the file cannot be read.
FileObject* ReadAndRunFile(Span a, Span b, Span c) {
  std::optional<std::string> joined = PathJoinNew(a, b, c);
  if (!joined) return nullptr;
  std::optional<std::string> path = PathMap(*joined);
  if (!path) return nullptr;
  LibraryInit saved = SaveLibraryInit();
  uint8_t raw_mode = g_ctx->raw_mode;
  g_ctx->raw_mode = 0;
  // Cleared so that a body found after the run was set by this file, not left over from the
  // enclosing load.
  g_ctx->interp.library_init_start = nullptr;
  FileObject* record = nullptr;
  if (std::optional<std::string> text = FileReadAt(*path, kNone, kNone, "r")) {
    record = FileObjectFromText(nullptr, *path, std::move(*text));
    RunLoadedFile(record);
  }
  if (g_ctx->interp.library_init_start && raw_mode == 0) {
    RunPendingLibraryInit();
    // A return or break inside the init body must not end the page that loaded the library; counts
    // above 9999 are left to take effect.
    if (g_ctx->return_count <= 9999) g_ctx->return_count = g_ctx->break_count = 0;
  }
  RestoreLibraryInit(saved);
  return record;
}

// Runs a library's text unless its definitions exist already. The kFoRunning test at the top makes
// a library that loads itself, directly or through another, return at once instead of recursing.
FileObject* LoadAndRunFile(FileObject* record, Span name) {
  if (record && (record->flags & kFoRunning)) return record;
  LibraryInit saved = SaveLibraryInit();
  g_ctx->interp.library_init_start = nullptr;
  if (!record && !IsNone(name)) record = FileObjectNew(nullptr, name, 0);
  if (record && !record->has_text) record = FileObjectLoadOrNone(record, record->name, 0);
  if (record) {
    CloseStream(record);  // a library keeps no lock
    if (record->has_text && !record->definitions && !(record->flags & kFoRunning)) {
      record->flags |= kFoRunning;
      RunLoadedFile(record);
      record->flags &= static_cast<uint8_t>(~kFoRunning);
    }
  }
  // Runs after kFoRunning is cleared and before the outer body is restored, so this load's own
  // body is the one run.
  if (g_ctx->interp.library_init_start) RunPendingLibraryInit();
  RestoreLibraryInit(saved);
  return record;
}

Span FileObjectTextSpan(FileObject* record) { return record ? record->Text() : kNone; }

// Like FileObjectFromText for an existing record, but a null record is ignored and the text
// dropped.
void FileObjectTakeText(FileObject* record, std::string text) {
  if (!record) return;
  if (record->flags2 & kFoInUse) ErrorExit(701, record->name);
  record->text = std::move(text);
  record->has_text = true;
  ResetTextState(record);
}
