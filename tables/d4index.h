// tables/d4index.h - what the data layer asks of the index layer.
// Contract: the index layer (index4*, tag4*) defines these functions, all
// in one source file; the data layer calls them at the seams named below.
// Until it is linked in they are null and the data layer answers with
// -1010 where an index is needed (a table with a production index cannot
// then be opened, so its keys never fall behind). Every function returns 0
// on success, a positive outcome code or a negative error (already
// reported through error4).
#pragma once

struct DATA4;
struct TAG4INFO;

extern "C" {
// d4open, table flag 0x01 and autoOpen: open "<table>.cdx" on `data`
// (70 when missing and open errors are off).
int d4indexOpenProduction(DATA4* data) __attribute__((weak));
// d4create with tags: build the production index (table open exclusively).
int d4indexCreateProduction(DATA4* data, const TAG4INFO* tags) __attribute__((weak));
// d4append: add the keys of data->record as record `recNo` to every tag,
// after `writeRecord(data, recNo)` has written the record, its memo
// entries and the count that shows it; so a process killed on the way
// leaves at most a record without its keys, never a key naming a record
// the file does not have. A unique tag's refusal (20, or the error its
// code asks for) comes before `writeRecord` runs; 25 lets the record in
// without that key. On failure no key of the record stays in (whether
// `writeRecord` ran, the caller knows). In a shared file the changed
// blocks are written before it returns (not flushed to disk).
int d4indexAppendKeys(DATA4* data, long recNo, int (*writeRecord)(DATA4* data, long recNo)) __attribute__((weak));
// d4update/d4flush: record `recNo` changes from data->recordOld to
// data->record; move every key that differs.
int d4indexUpdateKeys(DATA4* data, long recNo) __attribute__((weak));
// Index-file locks of the table (d4lockAll, append, update) and release.
int d4indexLock(DATA4* data) __attribute__((weak));
int d4indexUnlock(DATA4* data) __attribute__((weak));
// d4flush: write changed blocks and flush every index file of the table.
int d4indexFlush(DATA4* data) __attribute__((weak));
// d4close: close every index file of the table and free its tags.
int d4indexClose(DATA4* data) __attribute__((weak));
// d4pack, d4zap, d4reindex: rebuild every index of the table.
int d4indexReindex(DATA4* data) __attribute__((weak));
// Positioning in the selected tag's order (data->tagSelected not null):
// they read the record reached (d4goLow) and return 0, 3 or 4 as d4top,
// d4bottom and d4skip do.
int d4indexTop(DATA4* data) __attribute__((weak));
int d4indexBottom(DATA4* data) __attribute__((weak));
int d4indexSkip(DATA4* data, long n) __attribute__((weak));
}
