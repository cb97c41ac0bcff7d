#include "engine/model/Zip.h"

#include <zip.h>

#include <algorithm>
#include <memory>

namespace nuvrel {

namespace {

constexpr std::size_t kMaxNameBytes = 512;
// An archive is at least its end-of-directory record; libzip alone would take empty bytes as an
// empty archive.
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kReadChunk = 32768;
// Memory set aside ahead of the data; an entry larger than this grows as it really inflates.
constexpr std::size_t kMaxReserve = std::size_t(64) << 20;
constexpr zip_uint32_t kDosDirectoryAttribute = 0x10;
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegularFile = 0100000;
constexpr zip_uint32_t kUnixDirectory = 0040000;
// A fixed time stamp keeps the archive of the same entries the same bytes.
constexpr time_t kEntryTime = 946684800;  // 2000-01-01

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The Unix file type in the high half of the external attributes, or 0 when the archive was
// not made on Unix or does not say.
zip_uint32_t unixFileType(zip_uint8_t system, zip_uint32_t attributes) {
  return system == ZIP_OPSYS_UNIX ? (attributes >> 16) & kUnixTypeMask : 0;
}

bool isDirectory(zip_t* archive, zip_uint64_t index, std::string_view name) {
  if (!name.empty() && name.back() == '/') return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  return (attributes & kDosDirectoryAttribute) != 0 || unixFileType(system, attributes) == kUnixDirectory;
}

// Links, devices and pipes: whoever unpacks the entry would make something other than a file.
bool isSpecialFile(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  const zip_uint32_t type = unixFileType(system, attributes);
  return type != 0 && type != kUnixRegularFile;
}

enum class ReadFailure { None, TooLarge, Damaged };

// Inflates one entry, counting the bytes it really yields: the sizes in the directory are the
// archive's word only, and a crafted archive can claim a few bytes and inflate to gigabytes.
ReadFailure readEntry(zip_t* archive, zip_uint64_t index, zip_uint64_t declared, std::size_t room,
                      std::string& out) {
  Entry file(zip_fopen_index(archive, index, 0));
  if (!file) return ReadFailure::Damaged;
  out.reserve(std::min<std::size_t>(declared, kMaxReserve));
  char chunk[kReadChunk];
  for (;;) {
    zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
    if (got < 0) return ReadFailure::Damaged;  // includes a CRC-32 mismatch at the end
    if (got == 0) break;
    if (std::size_t(got) > room - out.size()) return ReadFailure::TooLarge;
    if (out.size() + std::size_t(got) > declared) return ReadFailure::Damaged;
    out.append(chunk, std::size_t(got));
  }
  if (zip_fclose(file.release()) != 0 || out.size() != declared) return ReadFailure::Damaged;
  return ReadFailure::None;
}

std::optional<std::vector<ZipEntry>> fail(std::string* error, const char* text) {
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

bool isSafeArchivePath(std::string_view path) {
  if (path.empty() || path.size() > kMaxNameBytes || path.front() == '/') return false;
  for (char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '\\') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) return part != "." && part != "..";
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
}

std::optional<std::vector<ZipEntry>> readZip(std::string_view bytes, std::size_t maximum,
                                             std::string* error) {
  if (bytes.size() < kEndRecordBytes) return fail(error, "not a zip archive");
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  Archive archive(source ? zip_open_from_source(source, ZIP_RDONLY, &zerr) : nullptr);
  zip_error_fini(&zerr);
  if (!archive) {
    if (source) zip_source_free(source);
    return fail(error, "not a zip archive");
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<ZipEntry> entries;
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_uint64_t index = zip_uint64_t(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      return fail(error, "unreadable zip entry");
    std::string_view name(st.name);
    if (isDirectory(archive.get(), index, name)) continue;
    if (!isSafeArchivePath(name)) return fail(error, "zip entry with an unsafe name");
    if (isSpecialFile(archive.get(), index)) return fail(error, "zip entry that is not a plain file");
    if (st.size > maximum || st.size > maximum - total) return fail(error, "zip contents too large");
    ZipEntry entry{std::string(name), {}};
    switch (readEntry(archive.get(), index, st.size, maximum - total, entry.data)) {
      case ReadFailure::TooLarge:
        return fail(error, "zip contents too large");
      case ReadFailure::Damaged:
        return fail(error, "damaged zip entry");
      case ReadFailure::None:
        break;
    }
    total += entry.data.size();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string writeZip(const std::vector<ZipEntry>& entries) {
  // libzip writes nothing at all for an archive without entries.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(kEndRecordBytes - 4, '\0');
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &zerr) : nullptr;
  zip_error_fini(&zerr);
  if (!archive) {
    if (target) zip_source_free(target);
    return {};
  }
  // The archive frees its source on close; the written bytes are read from it afterwards.
  zip_source_keep(target);
  auto abandon = [&] {
    zip_discard(archive);
    zip_source_free(target);
    return std::string();
  };
  for (const ZipEntry& e : entries) {
    if (e.name.find('\0') != std::string::npos) return abandon();
    zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    if (!data) return abandon();
    zip_int64_t index = zip_file_add(archive, e.name.c_str(), data, 0);
    if (index < 0) {
      zip_source_free(data);
      return abandon();
    }
    if (zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_mtime(archive, zip_uint64_t(index), kEntryTime, 0) != 0)
      return abandon();
  }
  if (zip_close(archive) != 0) return abandon();

  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(target, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(target) == 0) {
    out.resize(st.size);
    zip_int64_t got = zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    if (got < 0 || zip_uint64_t(got) != st.size) out.clear();
  }
  zip_source_free(target);
  return out;
}

}  // namespace nuvrel
