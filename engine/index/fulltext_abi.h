/* The entry points of the full-text index library, as the engine binds them
   by name and the companion library exports them (C linkage, no exceptions
   cross them).

   Texts: a folder is a byte text ending in a zero byte; everything else is
   UTF-16 (char16_t) ending in a zero character. A text an entry point returns
   belongs to the library and is given back with CloseFind. File names are
   passed in lower case; a document's date is its file's last-write time in
   seconds since 1970 (UTC). An ID list is "," followed by each project ID and
   a "," (the empty list is ","). Booleans are int32_t (0 false). Failures
   inside the library never escape: they come back as the results named
   below. Calls come from one thread at a time. */
#ifndef VT_ENGINE_INDEX_FULLTEXT_ABI_H
#define VT_ENGINE_INDEX_FULLTEXT_ABI_H

#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Whether the folder holds an index. */
typedef int32_t (*TIndexExists)(const char* folder);
/* Opens (creating when missing) the index for adding; 0 when it cannot. */
typedef int32_t (*TOpenIndexWriter)(const char* folder);
/* Adds a document read from a file as plain text; 0 when it was added. */
typedef int32_t (*TAddFileDocument)(const char16_t* fileName, const char16_t* extraA, const char16_t* extraB,
                                    const char16_t* ids, int32_t date);
/* Adds a document from its text (plain, or already made from HTML): the
   document's name, its two extra texts, its ID list and its date replace any
   stored version. 0 when it was added. */
typedef int32_t (*TAddTextDocument)(const char16_t* text, const char16_t* fileName, const char16_t* extraA,
                                    const char16_t* extraB, const char16_t* ids, int32_t date);
typedef TAddTextDocument TAddHTMLDocument;
/* Compacts the open index; 0 when done. */
typedef int32_t (*TOptimizeIndexWriter)(void);
typedef void (*TCloseIndexWriter)(void);
/* The names of the documents holding every word of the query, one per line
   ("\n" after each); null when the index cannot be searched. */
typedef const char16_t* (*TFindDocuments)(const char* folder, const char16_t* query);
/* The same as an HTML list: one "<li>" line per document, its name escaped. */
typedef TFindDocuments TFindHTMLDocuments;
/* Gives back a text the library returned. Nothing for null. */
typedef void (*TCloseFind)(const char16_t* text);
/* Removes the document of that name; 0 when there was none or it failed. */
typedef int32_t (*TDeleteSingleDocument)(const char* folder, const char16_t* fileName);
/* Opens the index for checking documents; 0 when it cannot. */
typedef int32_t (*TOpenIndexSearcherAndReader)(const char* folder);
/* Whether a document of that name and date would be new to the open index. */
typedef int32_t (*TDocumentCanBeAdded)(const char16_t* fileName, int32_t date);
typedef void (*TCloseIndexSearcherAndReader)(void);
/* Documents in the index; -1 when it cannot be read. */
typedef int32_t (*TGetDocumentsCount)(const char* folder);
/* Every document as a line "name\tdate\tids\n"; null when it cannot be read. */
typedef const char16_t* (*TEnumerateIndexDocuments)(const char* folder);
/* The documents holding every word of the query as lines "name\tids\n". */
typedef TFindDocuments TEnumerateFoundHTMLDocuments;
/* In the open check phase: null when the index holds no document of that
   name; "the same" when the stored one has this date (it stays); otherwise
   the stored document is removed and its ID list returned. */
typedef const char16_t* (*TDeleteOldVersionOfDocument)(const char16_t* fileName, int32_t date, const char16_t* ids);

#ifdef __cplusplus
}
#endif

#endif
