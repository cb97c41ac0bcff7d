#pragma once

// What a library says of itself before the loader takes it: the names in its dynamic section. Read
// from the file with the file's own tables and nothing more, so that what a library holds that
// the loader would act on before any judgement can be turned away first: an audit library it names
// (DT_AUDIT, DT_DEPAUDIT), whose code the loader runs as soon as it takes the file as a program, and
// a name holding a control character, which no real library needs and which would pass for
// something else in any text about it.

#include <optional>
#include <string>
#include <vector>

namespace nuvrel {

struct DynamicNames {
  std::vector<std::string> needed;      // DT_NEEDED, in order
  std::vector<std::string> filtered;    // DT_AUXILIARY and DT_FILTER
  std::string soname;                   // DT_SONAME
  std::vector<std::string> searchPath;  // DT_RUNPATH, or DT_RPATH where it has no RUNPATH
};

// The names of the library open as `fd`, or why the library may not be taken at all: it is no
// ELF file for this machine, its tables can't be read, it names an audit library, or a name in it
// holds a control character (quoted, with the tag it stands under). A file that is no library
// (an executable or a static program with no dynamic section) has no names.
std::optional<DynamicNames> readDynamicNames(int fd, std::string& why);

}  // namespace nuvrel
