#include "tools/zelvo-host/FrameFiles.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <system_error>

#include "engine/model/PrintableText.h"
#include "engine/trust/FileReplace.h"
#include "engine/trust/SupportDirectory.h"

namespace zelvhost {

namespace {

// The frame number of "STEM_NNNN.png" (four or more digits); -1 for any other name.
int frameNumber(const std::string& name, const std::string& stem) {
  const std::string prefix = stem + "_", suffix = ".png";
  if (name.size() < prefix.size() + 4 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return -1;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

struct PngFailure {
  char message[200] = {};
};

// The most of a file an encoder holds before it writes it out.
constexpr std::size_t kPngChunk = std::size_t(1) << 20;

void onPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Where libpng's encoded bytes go: gathered up to kPngChunk, then written to the new file's
// descriptor, so that an encoder holds a bounded buffer and never the whole file. A failure to
// write ends the encoding by libpng's long jump, which must not cross a C++ exception.
struct PngSink {
  int fd = -1;
  std::vector<unsigned char> pending;
  int writeErrno = 0;
};

bool flushPngSink(PngSink& sink) {
  if (sink.pending.empty()) return true;
  const bool written = nuvrel::writeAll(
      sink.fd, std::string_view(reinterpret_cast<const char*>(sink.pending.data()), sink.pending.size()));
  if (!written) sink.writeErrno = errno ? errno : EIO;
  sink.pending.clear();
  return written;
}

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  if (sink->pending.size() + length > sink->pending.capacity() && !flushPngSink(*sink))
    png_error(png, "the file could not be written");
  if (length >= sink->pending.capacity()) {
    if (!nuvrel::writeAll(sink->fd, std::string_view(reinterpret_cast<const char*>(data), length))) {
      sink->writeErrno = errno ? errno : EIO;
      png_error(png, "the file could not be written");
    }
    return;
  }
  sink->pending.insert(sink->pending.end(), data, data + length);
}

void flushPngBytes(png_structp) {}

// libpng reports a failure by a long jump back into this function: nothing in it may need a
// destructor. Paeth-filtered rows make frames many times smaller; deflating them as runs only
// (the rows of a frame filtered this way are mostly runs of zeros) is both quicker and smaller
// than a low level's search for matches. The bytes go to the new file as they are made; the file
// takes the old one's place once it is whole, or not at all.
bool encodePng(PngSink& sink, int width, int height, const std::uint8_t* rgba, PngFailure& failure) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, appendPngBytes, flushPngBytes);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, rgba + std::size_t(y) * std::size_t(width) * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// One clause of the host's own message: no capital, no full stop.
std::string asClause(std::string sentence) {
  if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
  if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z')
    sentence[0] = char(sentence[0] - 'A' + 'a');
  return sentence;
}

OutFolder openOutFolder(const std::filesystem::path& folder, nuvrel::MissingFolders missing,
                        std::string* error) {
  std::string why;
  OutFolder out{folder, nuvrel::openFolder(folder, missing, 0777, &why)};
  if (!out && error) *error = why;
  return out;
}

}  // namespace

OutFolder makeOutFolder(const std::filesystem::path& folder, std::string* error) {
  return openOutFolder(folder, nuvrel::MissingFolders::Make, error);
}

namespace {

// In a folder others share, a file of another user's at the name is theirs: it is not taken
// away by putting this run's file in its place, even where the folder would let the run. Says so
// in `error` and sets errno when it is.
bool othersFileAt(const OutFolder& folder, const std::string& name, std::string* error) {
  struct stat st;
  if (::fstatat(folder.handle.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
    return false;
  if (error)
    *error = "cannot write " + nuvrel::printablePath(folder.path / name) +
             " (it belongs to another user, uid " + std::to_string(st.st_uid) + ", so it is left as it is)";
  errno = EPERM;
  return true;
}

// Every file the host writes into an out folder, a frame, a source or a saved graph, takes its
// name here: never from another user's file, link or pipe, one that was there when the write began
// or one put there while the file was written (a folder others share), and `outcome` says whether
// the new file took the name and whether the name alone stopped it: whatever kept the file from its
// name (what stood or came there, or a name its file system can't give soundly) concerns that name,
// and the files after it can still be written. `fill` writes the new file's bytes; `failure`, when
// it says false without errno, says why.
bool writeFrameFile(const OutFolder& folder, const std::string& name, const std::function<bool(int fd)>& fill,
                    const std::function<std::string()>& failure, std::string* error, Written* outcome) {
  Written done;
  const bool taken = othersFileAt(folder, name, error);
  std::string sentence;
  nuvrel::ReplaceOutcome replaced;
  const bool written =
      !taken &&
      nuvrel::replaceFileInFolder(folder.handle.get(), name, fill, folder.path / name, &sentence,
                                  nuvrel::NewFile::AsTheUmaskSays, nuvrel::AtTheName::OwnFileOnly, &replaced);
  const int code = errno;
  done.nameTaken = taken || (!written && replaced.atTheName);
  done.placed = replaced.placed;
  if (!written && !taken && error) {
    const std::string own = failure ? failure() : std::string();
    *error = own.empty() ? asClause(sentence)
                         : "cannot write " + nuvrel::printablePath(folder.path / name) + " (" + own + ")";
  }
  if (outcome) *outcome = done;
  errno = code;
  return written;
}

}  // namespace

bool writeOutputFile(const OutFolder& folder, const std::string& name, std::string_view bytes,
                     std::string* error, Written* outcome) {
  return writeFrameFile(
      folder, name, [bytes](int fd) { return nuvrel::writeAll(fd, bytes); }, nullptr, error, outcome);
}

bool writeOutputFile(const std::filesystem::path& file, std::string_view bytes, std::string* error) {
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  const OutFolder folder = openOutFolder(parent, nuvrel::MissingFolders::Refuse, error);
  if (!folder) {
    if (error) *error = "cannot write " + nuvrel::printablePath(file) + " (" + *error + ")";
    return false;
  }
  return writeOutputFile(folder, file.filename().string(), bytes, error);
}

namespace {

bool pictureToWrite(const std::filesystem::path& file, int width, int height,
                    std::span<const std::uint8_t> rgba, std::string* error) {
  if (width > 0 && height > 0 && rgba.size() >= std::size_t(width) * std::size_t(height) * 4) return true;
  if (error) *error = "cannot write " + nuvrel::printablePath(file) + " (no picture to write)";
  return false;
}

}  // namespace

bool writeRgbaPng(const OutFolder& folder, const std::string& name, int width, int height,
                  std::span<const std::uint8_t> rgba, std::string* error, Written* outcome) {
  if (outcome) *outcome = Written{};
  if (!pictureToWrite(folder.path / name, width, height, rgba, error)) return false;
  PngFailure failure;
  bool encodingFailed = false;
  const auto fill = [&](int fd) {
    PngSink sink;
    sink.fd = fd;
    try {
      sink.pending.reserve(kPngChunk);
    } catch (const std::bad_alloc&) {
      std::snprintf(failure.message, sizeof failure.message, "out of memory");
    }
    const bool encoded = sink.pending.capacity() >= kPngChunk &&
                         encodePng(sink, width, height, rgba.data(), failure) && flushPngSink(sink);
    encodingFailed = !encoded && sink.writeErrno == 0;
    errno = encoded ? 0 : sink.writeErrno;
    return encoded;
  };
  const auto encoderFailure = [&] { return encodingFailed ? std::string(failure.message) : std::string(); };
  return writeFrameFile(folder, name, fill, encoderFailure, error, outcome);
}

bool writeRgbaPng(const std::filesystem::path& file, int width, int height,
                  std::span<const std::uint8_t> rgba, std::string* error) {
  if (!pictureToWrite(file, width, height, rgba, error)) return false;
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  const OutFolder folder = openOutFolder(parent, nuvrel::MissingFolders::Refuse, error);
  if (!folder) {
    if (error) *error = "cannot write " + nuvrel::printablePath(file) + " (" + *error + ")";
    return false;
  }
  return writeRgbaPng(folder, file.filename().string(), width, height, rgba, error);
}

std::optional<std::filesystem::path> avxLogFile(std::string* why) {
  const std::optional<std::filesystem::path> folder = nuvrel::trustedSupportDirectory(why);
  if (!folder) return std::nullopt;
  std::error_code failure;
  if (std::filesystem::is_directory(*folder, failure)) return *folder / "avx.log";
  if (why) *why = nuvrel::printablePath(*folder) + " could not be made";
  return std::nullopt;
}

std::string avxLogLine() {
  std::string why;
  const std::optional<std::filesystem::path> log = avxLogFile(&why);
  return log ? "avx.log: " + nuvrel::printablePath(*log) : "avx.log: not kept: " + why;
}

std::string frameName(const std::string& stem, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "_%04d.png", frame);
  return stem + name;
}

std::vector<std::string> framesIn(const OutFolder& folder, const std::string& stem) {
  std::vector<std::pair<int, std::string>> found;
  std::vector<std::string> all;
  nuvrel::folderNames(folder.handle.get(), all);
  for (std::string& name : all)
    if (const int number = frameNumber(name, stem); number >= 0) found.emplace_back(number, std::move(name));
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> framesIn(const std::filesystem::path& folder, const std::string& stem) {
  return framesIn(openOutFolder(folder, nuvrel::MissingFolders::Refuse, nullptr), stem);
}

// Removed through the open folder: only from the folder this run wrote its frames into.
std::vector<std::string> removeLeftFrames(const OutFolder& folder, const std::string& stem, int count,
                                          std::vector<std::string>* others) {
  std::vector<std::string> removed;
  for (const std::string& name : framesIn(folder, stem)) {
    struct stat st;
    if (frameNumber(name, stem) < count ||
        ::fstatat(folder.handle.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (st.st_uid != ::geteuid()) {
      if (others) others->push_back(name);
    } else if (::unlinkat(folder.handle.get(), name.c_str(), 0) == 0) {
      removed.push_back(name);
    }
  }
  return removed;
}

std::vector<std::string> removeLeftFrames(const std::filesystem::path& folder, const std::string& stem,
                                          int count, std::vector<std::string>* others) {
  return removeLeftFrames(openOutFolder(folder, nuvrel::MissingFolders::Refuse, nullptr), stem, count,
                          others);
}

std::string nameRange(const std::vector<std::string>& names) {
  if (names.empty()) return std::string();
  if (names.size() == 1) return names.front();
  return names.front() + " ... " + names.back() + " (" + std::to_string(names.size()) + " files)";
}

}  // namespace zelvhost
