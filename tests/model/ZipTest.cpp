/*
 * Tests reading and writing zip archives in memory, with Python's zipfile as the independent
 * second opinion. For the reader, a script writes sample archives into a scratch folder once, and
 * each fixture test loads the ones it needs as byte strings and passes them to readZip with a size
 * limit. The writer is tested without that fixture: writeZip's output goes back through readZip
 * and is then unpacked by Python. A last table checks the name rule by itself, with no archive
 * involved. Running these tests needs python3 on the command path.
 */
#include <gtest/gtest.h>

#include "engine/model/Zip.h"
#include "tests/model/ScratchFolder.h"

namespace nuvrel {
namespace {

using testing::quoted;
using testing::readBytes;
using testing::run;
using testing::ScratchFolder;
using testing::writeBytes;

// Archives made by Python's zipfile, the way other tools make them.
const char* kMakeArchives = R"PY(
import os, sys, zipfile
out = sys.argv[1]

def make(name, entries):
    with zipfile.ZipFile(os.path.join(out, name), 'w') as z:
        for entry in entries:
            info = zipfile.ZipInfo(entry[0])
            info.compress_type = entry[2] if len(entry) > 2 else zipfile.ZIP_DEFLATED
            if len(entry) > 3:
                info.external_attr = entry[3]
            z.writestr(info, entry[1])

make('plain.zip', [
    ('docs/', b''),
    ('docs/readme.txt', b'hello\n' * 300),
    ('bin/data.bin', bytes(range(256)) * 4, zipfile.ZIP_STORED),
    ('\u00fcnic\u00f6de.txt'.encode('utf-8').decode('utf-8'), b'\xc3\xbc'),
    ('empty.txt', b''),
])
make('attrdir.zip', [('folder', b'', zipfile.ZIP_STORED, 0x10), ('folder/file.txt', b'x')])
make('unixdir.zip', [('folder', b'', zipfile.ZIP_STORED, 0o040755 << 16), ('file.txt', b'x', zipfile.ZIP_STORED, 0o100755 << 16)])
make('link.zip', [('fine.txt', b'ok'), ('link', b'/etc/passwd', zipfile.ZIP_STORED, 0o120777 << 16)])
make('device.zip', [('tty', b'', zipfile.ZIP_STORED, 0o020666 << 16)])
make('fifo.zip', [('pipe', b'', zipfile.ZIP_STORED, 0o010644 << 16)])
make('two600.zip', [('a.bin', b'a' * 600), ('b.bin', b'b' * 600)])
make('bomb.zip', [('zeros.bin', b'\0' * (8 << 20))])
for i, name in enumerate(['../evil.txt', 'a/../../evil.txt', '/etc/evil', 'C:evil.txt', 'C:/evil.txt',
                          'a\\b.txt', 'a//b.txt', './a.txt', 'a/..', 'tab\there.txt']):
    make('unsafe%d.zip' % i, [('fine.txt', b'ok'), (name, b'bad')])

# An entry whose sizes claim 10 bytes while its data inflates to 100000.
make('lie.zip', [('lie.bin', b'\0' * 100000)])
data = bytearray(open(os.path.join(out, 'lie.zip'), 'rb').read())
data[22:26] = (10).to_bytes(4, 'little')
cd = data.rfind(b'PK\x01\x02')
data[cd + 24:cd + 28] = (10).to_bytes(4, 'little')
open(os.path.join(out, 'lie.zip'), 'wb').write(data)

# A stored entry with one byte of its data changed, so its CRC-32 no longer matches.
make('crc.zip', [('crc.txt', b'hello world ' * 10, zipfile.ZIP_STORED)])
data = bytearray(open(os.path.join(out, 'crc.zip'), 'rb').read())
data[30 + len('crc.txt') + 5] ^= 0x20
open(os.path.join(out, 'crc.zip'), 'wb').write(data)
)PY";

class ZipArchives : public ::testing::Test {
 protected:
  // Runs once before the first ZipArchives test, so the tests share one set of archives and must
  // leave the files unchanged. A script that exits with an error fails the assertion here.
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder;
    writeBytes(*folder_ / "make.py", kMakeArchives);
    ASSERT_EQ(run("python3 " + quoted(*folder_ / "make.py") + " " + quoted(folder_->path())), 0);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Valid only between the suite's set-up and tear-down, because it dereferences folder_.
  static std::string archive(const std::string& name) { return readBytes(*folder_ / name); }

  static ScratchFolder* folder_;
};

ScratchFolder* ZipArchives::folder_ = nullptr;

// Expects readZip to refuse the bytes and returns its message for the caller to compare. It uses
// EXPECT because GoogleTest's ASSERT macros return without a value and so cannot stand in a
// function returning a string.
std::string readError(const std::string& bytes, std::size_t maximum) {
  std::string error;
  EXPECT_FALSE(readZip(bytes, maximum, &error).has_value());
  return error;
}

TEST_F(ZipArchives, ReadsFileEntriesInArchiveOrder) {
  std::string error;
  auto entries = readZip(archive("plain.zip"), 1 << 20, &error);
  ASSERT_TRUE(entries) << error;
  std::string bytes;
  // Rebuilds the stored entry: the values 0 to 255 four times over, 1024 bytes. Being stored, it
  // takes a different path from its deflated neighbours.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  std::string hello;
  for (int i = 0; i < 300; ++i) hello += "hello\n";
  // The script wrote five entries, but "docs/" is a folder and yields none.
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, "docs/readme.txt");
  EXPECT_EQ((*entries)[0].data, hello);
  EXPECT_EQ((*entries)[1].name, "bin/data.bin");
  EXPECT_EQ((*entries)[1].data, bytes);
  // The literal is split because "d" and "e" are hex digits and would otherwise be read as part of
  // the \xb6 escape.
  EXPECT_EQ((*entries)[2].name,
            "\xc3\xbcnic\xc3\xb6"
            "de.txt");
  EXPECT_EQ((*entries)[2].data, "\xc3\xbc");
  EXPECT_EQ((*entries)[3].name, "empty.txt");
  EXPECT_EQ((*entries)[3].data, "");

  // Here the folder's name has no trailing slash, so only the directory bit 0x10 in its attributes
  // gives it away.
  auto attr = readZip(archive("attrdir.zip"), 100);
  ASSERT_TRUE(attr);
  ASSERT_EQ(attr->size(), 1u);  // the entry marked as a directory is skipped
  EXPECT_EQ((*attr)[0].name, "folder/file.txt");
}

TEST_F(ZipArchives, RefusesUnsafeNames) {
  // The index follows the order of the script's list of ten names, so unsafe3.zip holds
  // "C:evil.txt". A harmless fine.txt comes first in each, which shows that one bad name refuses
  // the whole archive.
  for (int i = 0; i < 10; ++i) {
    std::string name = "unsafe" + std::to_string(i) + ".zip";
    EXPECT_EQ(readError(archive(name), 1 << 20), "zip entry with an unsafe name") << name;
  }
}

TEST_F(ZipArchives, RefusesLinksAndDevicesButSkipsUnixFolders) {
  // The file type comes from the Unix mode in the upper 16 bits of the external attributes:
  // 0o120777 is a link, 0o020666 a character device and 0o010644 a pipe.
  for (const char* name : {"link.zip", "device.zip", "fifo.zip"})
    EXPECT_EQ(readError(archive(name), 1 << 20), "zip entry that is not a plain file") << name;
  auto entries = readZip(archive("unixdir.zip"), 100);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "file.txt");
}

TEST_F(ZipArchives, LimitsTheTotalSize) {
  // Two entries of 600 bytes make 1200, and the limit is inclusive: 1199 fails and 1200 passes.
  // 599 is too small even for the first entry, while 1000 would hold either one alone but not
  // both.
  std::string two = archive("two600.zip");
  EXPECT_EQ(readError(two, 1000), "zip contents too large");
  EXPECT_EQ(readError(two, 599), "zip contents too large");
  EXPECT_EQ(readError(two, 1199), "zip contents too large");
  EXPECT_TRUE(readZip(two, 1200));
  EXPECT_EQ(readError(archive("bomb.zip"), 1 << 20), "zip contents too large");
}

// The script changes the size in both the local header and the central directory, so the two agree
// and only inflating the data exposes the 100000 bytes.
TEST_F(ZipArchives, CountsTheBytesThatReallyInflate) {
  // The directory claims 10 bytes; the limit lies between the claim and the truth.
  EXPECT_EQ(readError(archive("lie.zip"), 1000), "zip contents too large");
  // Within the limit, data that does not match its recorded size is damage.
  EXPECT_EQ(readError(archive("lie.zip"), 1 << 20), "damaged zip entry");
}

TEST_F(ZipArchives, RefusesDamagedData) {
  // The changed byte leaves the length as it was, so only the checksum can reveal it.
  EXPECT_EQ(readError(archive("crc.zip"), 1 << 20), "damaged zip entry");
  std::string plain = archive("plain.zip");
  // A zip's end record is at its tail, so the first half of a good archive lacks it, and a leading
  // PK signature alone is not enough.
  for (std::string bytes : {std::string(), std::string("PK\x03\x04 not really"),
                            plain.substr(0, plain.size() / 2), std::string(4096, 'z')})
    EXPECT_EQ(readError(bytes, 1 << 20), "not a zip archive") << bytes.size();
}

TEST(ZipWrite, ReadsBackInOrderHereAndInPython) {
  std::string noise;
  // The product peaks at 69999 * 7919 = 554322081, which fits a 32-bit int. 70000 bytes is also
  // more than a 16-bit length can count.
  for (int i = 0; i < 70000; ++i) noise.push_back(static_cast<char>((i * 7919) >> 3));
  std::vector<ZipEntry> entries = {{"engine.json", R"({"version":"1.4.0"})"},
                                   {"lib/Zelvo-engine.so", noise},
                                   {"empty", ""},
                                   {"lib/notes.txt", "x"}};
  std::string bytes = writeZip(entries);
  ASSERT_FALSE(bytes.empty());
  auto back = readZip(bytes, 1 << 20);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ((*back)[i].name, entries[i].name);
    EXPECT_EQ((*back)[i].data, entries[i].data);
  }
  EXPECT_EQ(writeZip(entries), bytes);  // the same entries give the same archive

  ScratchFolder folder;
  writeBytes(folder / "out.zip", bytes);
  // testzip returns None when every checksum matches. A failed assert makes Python exit non-zero,
  // which the run check below catches. The index prefix keeps the output names distinct.
  writeBytes(
      folder / "check.py",
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i, info in enumerate(z.infolist()):\n"
      "    assert info.compress_type == zipfile.ZIP_DEFLATED\n"
      "    open(sys.argv[2] + '/%d-' % i + info.filename.replace('/', '_'), 'wb').write(z.read(info))\n");
  ASSERT_EQ(run("python3 " + quoted(folder / "check.py") + " " + quoted(folder / "out.zip") + " " +
                quoted(folder.path())),
            0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Repeats the script's naming, so entry 1 is read from "1-lib_Zelvo-engine.so".
    std::string file = std::to_string(i) + "-" + entries[i].name;
    for (char& c : file)
      if (c == '/') c = '_';
    EXPECT_EQ(readBytes(folder / file), entries[i].data) << file;
  }
}

// No entries is a successful result holding an empty list, unlike an empty string, which readZip
// refuses.
TEST(ZipWrite, EmptyArchiveIsStillAnArchive) {
  std::string bytes = writeZip({});
  ASSERT_FALSE(bytes.empty());
  auto back = readZip(bytes, 100);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

// Dots matter only as a whole path component, so "..a/b.." passes while "a/.." does not. One
// trailing slash is allowed, an empty component elsewhere is not, and 512 bytes is the longest
// name. The name with a NUL inside needs its explicit length of 3, or the string would end at "a".
TEST(ZipNames, WhichNamesAreSafe) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.txt", true},
      {"lib/Zelvo-engine.so", true},
      {"lib/", true},
      {"a/b/c/", true},
      {"..a/b..", true},
      {"\xc3\xbc.txt", true},
      {std::string(512, 'n'), true},
      {std::string(513, 'n'), false},
      {"", false},
      {"/abs", false},
      {"a//b", false},
      {"//", false},
      {".", false},
      {"./a", false},
      {"a/./b", false},
      {"a/.", false},
      {"..", false},
      {"../a", false},
      {"a/../b", false},
      {"a/..", false},
      {"C:a", false},
      {"a:b", false},
      {"a\\b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x1f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeArchivePath(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace nuvrel
