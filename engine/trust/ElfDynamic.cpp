/*
 * Reads from an open ELF file the names its dynamic section gives the loader: needed libraries,
 * its own soname, filter libraries and search path. The program headers lead to the dynamic
 * section, whose entries give the address and size of a string table, and each name is an offset
 * into that table. Counts and sizes come from the file, so they are checked before memory is sized
 * by them. A refusal returns nothing and puts its reason in `why`.
 */
#include "engine/trust/ElfDynamic.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/model/PrintableText.h"

namespace nuvrel {

namespace {

// Far more program headers and dynamic entries than any real library has.
constexpr std::size_t kMostHeaders = 4096;
constexpr std::size_t kMostEntries = 65536;

// Loops because pread may return fewer bytes than asked for or be interrupted by a signal.
// Reaching the end of the file before `size` bytes is a failure, so a caller never uses a
// half-filled buffer. The descriptor's own position does not move.
bool readAt(int fd, void* to, std::size_t size, std::uint64_t offset) {
  auto* bytes = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= std::size_t(n);
    offset += std::uint64_t(n);
  }
  return true;
}

const char* tagName(std::int64_t tag) {
  switch (tag) {
    case DT_NEEDED:
      return "DT_NEEDED";
    case DT_SONAME:
      return "DT_SONAME";
    case DT_RPATH:
      return "DT_RPATH";
    case DT_RUNPATH:
      return "DT_RUNPATH";
    case DT_AUXILIARY:
      return "DT_AUXILIARY";
    case DT_FILTER:
      return "DT_FILTER";
    case DT_AUDIT:
      return "DT_AUDIT";
    case DT_DEPAUDIT:
      return "DT_DEPAUDIT";
    default:
      return "a name";
  }
}

// The cast matters where char is signed: a byte of 0x80 or above, as in UTF-8 text, would
// otherwise be negative and count as a control character.
bool holdsControl(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

std::optional<DynamicNames> readDynamicNames(int fd, std::string& why) {
  Elf64_Ehdr header;
  if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    why = "it is not a library (it has no ELF header)";
    return std::nullopt;
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_machine != EM_X86_64) {
    why = "it is a library for another kind of machine than this x86-64 one";
    return std::nullopt;
  }
  const auto unreadable = [&why] {
    why = "its tables of what it needs can't be read (the file is cut short or damaged)";
    return std::nullopt;
  };
  // The headers are read straight into an array of Elf64_Phdr, so the file's entry size must match
  // that struct exactly.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMostHeaders) return unreadable();
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!segments.empty() && !readAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
    return unreadable();
  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
  DynamicNames names;
  // A file without a dynamic section names nothing, which is a success with empty names and not a
  // refusal.
  if (dynamic == nullptr) return names;
  if (dynamic->p_filesz / sizeof(Elf64_Dyn) > kMostEntries) return unreadable();
  // The division drops a trailing partial entry: 40 bytes give two entries of 16.
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!entries.empty() && !readAt(fd, entries.data(), entries.size() * sizeof(Elf64_Dyn), dynamic->p_offset))
    return unreadable();
  // This needs a pass of its own, since the entries may come in any order and a name can precede
  // the table's address.
  std::uint64_t tableAddress = 0, tableSize = 0;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB) tableAddress = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) tableSize = entry.d_un.d_val;
  }
  // The table of names is found where the loader finds it: at its address in memory, mapped from
  // the file by the segment that holds it.
  std::uint64_t tableOffset = 0;
  bool placed = false;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_LOAD && tableAddress >= segment.p_vaddr &&
        tableAddress - segment.p_vaddr < segment.p_filesz &&
        tableSize <= segment.p_filesz - (tableAddress - segment.p_vaddr)) {
      // With p_vaddr 0x1000, p_offset 0x400 and a table at 0x1200, the table starts at file offset
      // 0x600.
      tableOffset = segment.p_offset + (tableAddress - segment.p_vaddr);
      placed = true;
    }
  struct stat st;
  // Keeps a forged size from causing a huge allocation in the resize below.
  if (::fstat(fd, &st) != 0 || tableSize > std::uint64_t(st.st_size)) return unreadable();
  std::string table;
  if (tableSize > 0) {
    if (!placed) return unreadable();
    table.resize(tableSize);
    if (!readAt(fd, table.data(), table.size(), tableOffset)) return unreadable();
  }
  std::vector<std::string> runpath, rpath;
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    switch (entry.d_tag) {
      case DT_NEEDED:
      case DT_SONAME:
      case DT_RPATH:
      case DT_RUNPATH:
      case DT_AUXILIARY:
      case DT_FILTER:
      case DT_AUDIT:
      case DT_DEPAUDIT:
        break;
      default:
        continue;
    }
    // Also refuses any name when the table is empty.
    if (entry.d_un.d_val >= table.size()) return unreadable();
    const std::size_t end = table.find('\0', entry.d_un.d_val);
    if (end == std::string::npos) return unreadable();
    std::string name = table.substr(entry.d_un.d_val, end - entry.d_un.d_val);
    if (entry.d_tag == DT_AUDIT || entry.d_tag == DT_DEPAUDIT) {
      why = std::string("it names an audit library (") + tagName(entry.d_tag) + " " + quotedName(name) +
            "), code the loader would run for it before anything else";
      return std::nullopt;
    }
    if (holdsControl(name)) {
      why = std::string("a name in its dynamic section (") + tagName(entry.d_tag) + " " + quotedName(name) +
            ") holds a control character, which no library's name needs";
      return std::nullopt;
    }
    switch (entry.d_tag) {
      case DT_NEEDED:
        names.needed.push_back(std::move(name));
        break;
      case DT_SONAME:
        names.soname = std::move(name);
        break;
      case DT_RPATH:
        rpath.push_back(std::move(name));
        break;
      case DT_RUNPATH:
        runpath.push_back(std::move(name));
        break;
      default:
        names.filtered.push_back(std::move(name));
        break;
    }
  }
  // DT_RPATH counts only when there is no DT_RUNPATH entry, as in the loader.
  names.searchPath = runpath.empty() ? std::move(rpath) : std::move(runpath);
  return names;
}

}  // namespace nuvrel
