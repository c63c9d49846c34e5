// path.h - lists, file-name substitution and the path helpers of data files.
// The connection keeps a data source's search list and substitution list in the list format
// below and builds the file names of its data files with Path_Build (name, prefix and suffix,
// tried as they are and then in each search directory, with the substitutions applied). No
// state but the optional file-existence hook.
//
// List: text elements, each ended by a NUL, the whole ended by one byte 0xFF behind the last
// element's NUL; an empty list is the single byte 0xFF, and an empty element ends the list for
// the readers. A substitution list holds pairs old=new, split by Sub_Prepare into two
// consecutive elements (old, then new).
#pragma once

constexpr unsigned char LIST_END = 0xFF;   // the byte behind the last element
constexpr int SUBST_MAX = 2047;            // longest intermediate result of Substitute

// Lists.
// Builds a list from text, split at the first character of separators that occurs in the text
// (none: one element); at most size - 2 characters are kept. NULL or empty text: an empty list.
int List_Parse(char* buffer, int size, const char* text, const char* separators);
const char* List_GetFirstElement(const char* list);     // NULL for a NULL or empty list
const char* List_GetNextElement(const char* element);   // NULL at the end of the list

// Substitution.
int Sub_Prepare(char* list);   // splits each element at its first "="; -1 at one without, else 0
// Copies text to dest (at most length characters and a NUL: dest holds length + 1 bytes), every
// occurrence of each old text replaced by its new text, pair by pair in list order (both trimmed
// of blanks; an empty old text and an incomplete last pair change nothing). A substitution that
// changes the text is logged at connection level. Returns the length written.
int Substitute(const char* text, const char* sublist, char* dest, int length);
const char* StrFindSubstr(const char* text, const char* pattern);  // NULL: none, NULL or empty pattern
// Writes source with every old replaced by neu into dest (size bytes with the NUL); 0, or -1
// when the result was cut to fit.
int StrSubst(const char* source, const char* old, const char* neu, char* dest, int size);
void trimspc(const char* source, char* dest);   // copy without leading and trailing blanks

// Paths and files.
// Finds a data file: 0 found (its path in out), 1 not found (out holds the substituted base
// name), -1 a search directory does not fit in out (out emptied).
int Path_Build(const char* name, const char* prefix, const char* suffix, const char* searchlist,
               const char* sublist, char* out, int size);
// Path_Build for a name a client may rename: clientsubs (the client's own substitution list, NULL
// or empty for none) renames the base name only (prefix, name and suffix; never a directory),
// before the server's substitutions (sublist) apply as in Path_Build. A base name the client's
// pairs changed must, with "." and ".." taken out and links followed, stay within the directory
// it is looked for in (the working directory or one of the search list); a candidate that
// leaves it is never answered, and when no candidate is found and the not-found name leaves the
// working directory the name is refused: -1, out emptied, a WRN logged.
int Path_BuildLimited(const char* name, const char* prefix, const char* suffix,
                      const char* searchlist, const char* sublist, const char* clientsubs,
                      char* out, int size);
// 1 when path, resolved (links followed, "." and ".." taken out; a missing last component is
// taken as it is, unless it is "." or ".." or a link), lies in the directory dir (itself or
// below it), else 0. A relative path counts from the working directory.
int Path_Within(const char* path, const char* dir);
int Path_Append(char* path, int size, const char* name);   // path "/" name; -1 unchanged when too long
int Is_Path(const char* text);                 // 1 when the text holds a "/"
const char* Path_Filename(const char* path);   // after the last "/", or the whole path
int File_Exists(const char* path);             // 1 when the file exists (the hook asked first)
// Installs a file-existence hook asked before the file system (a non-zero answer counts as
// existing); NULL removes it. Returns the previous hook.
using FileShareFn = int (*)(const char* path);
FileShareFn File_SetShareHook(FileShareFn hook);
// Puts c before and after the text in place: 1, or 0 unchanged when size < length + 3.
int WrapString(char* text, char c, int size);
