// Table text: records of blank-separated fields with an optional field-name
// header, the quoting of stored values, navigation by number and key, the
// sorted insert, and the one splice through which every change to a text goes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/text.h"

struct FileObject;

// Positions are offsets into the text they walk (kNoPos from file_objects.h
// is "none"), so they survive the moves of a growing buffer.

// --- Changing a table's text ---
// Replaces the bytes [from, to) of the record's text by `text` (which may lie
// inside the same text); returns the length change. A record without a text
// is loaded for update first, or given a new empty text.
ptrdiff_t FileObjectSplice(FileObject* record, size_t from, size_t to, Span text);
// Writes field `field` of the record keyed `key`; field 0 or less writes the
// whole record; a none key replaces the whole text.
void WriteTableField(FileObject* record, Span key, Span value, int field);
void FileObjectInsertNewline(FileObject* record, size_t pos);
// Makes a non-empty text end with "\n" (trailing blanks replaced).
void FileObjectEndLine(FileObject* record);

// --- Quoting of stored values ---
// 0, '"', '[' or 'H': the quoting a value needs so that the scanner reads
// it back as one field. Mode 'd' exempts a value that already is one {..},
// [..] or ".." term; mode 't' does not. Mode 'l' (the error log, whose rows
// are never scanned) only asks for 'H' where a byte below 32 or a count of
// brackets that does not balance would break a row.
char NeedQuoteChar(Span value, char mode);
// The value quoted with q ('H' = "HH:@" form, 0 = double quotes).
std::string QuoteValue(Span value, char q);
// '"', '[' or '{' when the whole value is one such term, 'H' for an "HH:"
// value longer than 3 bytes, else 0.
char QuotedKind(Span value);
// Writes the value as one re-readable term to the current output.
void OutputValueQuoted(Span value);

// --- Navigation over a text ---
size_t FirstRecord(Span text);                     // 0 for an empty text
size_t NextRecordLine(Span text, size_t pos);
size_t PrevRecordLine(Span text, size_t pos);
size_t FindRecordByNumber(Span text, int n);       // n <= 1 gives the first
size_t RecordEnd(Span text, size_t line);          // start of the next line above blank, or the end
size_t NthField(Span text, size_t line, int n);
size_t NextFieldInLine(Span text, size_t pos, size_t end);
size_t RecordLineEnd(Span text, size_t line);      // record end without trailing blanks
int CountFields(Span text, size_t line);           // the fields NthField reaches
// Keys compare without one enclosing ".." or [..] pair, case folded while
// ignore_case is set.
bool KeyEquals(Span a, Span b);
size_t FindRecordByKey(Span text, Span key, size_t first);
size_t FindInsertPosition(Span text, Span key, size_t first);

// --- Records of a file object (set cursor.located_end) ---
size_t LocateRecord(FileObject* record, Span key);
size_t RecordField(FileObject* record, Span key, int n);
// Parses and copies the field-name header; its names, or none.
Span ParseFieldsHeader(FileObject* record);
Span EnsureFieldsHeader(FileObject* record);

// --- Small text helpers ---
const char* TrimBackBlanks(const char* begin, const char* pos);
// Part n (from 1) of a list separated by `separator` outside strings and
// groups, trimmed and without one enclosing pair; else a copy of the fallback.
std::optional<std::string> GetPart(Span text, char separator, int n, Span fallback);
