#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/failure.h"
#include "support/processes.h"
#include "support/tempdir.h"
#include "zip/zipread.h"
#include "zip/zipstream.h"

namespace melvantra::sheethost {
namespace {

using testing::Capture;
using testing::TempDir;

// An independent reader checks the archive: every entry's size, and its CRC by reading it.
std::string check(const std::string& zip) {
    return Capture({"/usr/bin/python3", "-c",
                    "import sys,zipfile\n"
                    "z=zipfile.ZipFile(sys.argv[1])\n"
                    "for i in z.infolist():\n"
                    "  f=z.open(i)\n"
                    "  while f.read(1<<24): pass\n"
                    "  print(i.filename, i.file_size)\n",
                    zip});
}

TEST(ZipStream, SmallEntriesAndAPartPastFourGibibytes) {
    TempDir dir;
    const std::string path = dir / "big.zip";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        ZipStream zip(file);
        zip.beginEntry("small.xml");
        zip.write("<a>hello</a>");
        zip.endEntry();
        zip.beginEntry("big.xml");
        const std::string block(64 << 20, 'x');
        for (int i = 0; i < 66; ++i) {  // 4.125 GiB
            zip.write(block);
        }
        zip.endEntry();
        zip.beginEntry("after.xml");  // an entry whose offset needs 64 bits
        zip.write("tail");
        zip.endEntry();
        EXPECT_TRUE(zip.finish());
    }
    std::fclose(file);
    EXPECT_EQ(check(path), "small.xml 12\nbig.xml 4429185024\nafter.xml 4\n");
}

// A large entry is inflated on a second thread while the reader works: what it hands on
// must be the data in order, and a failure on either side must end the read, never hang.
TEST(ZipArchive, ALargeEntryReadsWholeAndFailuresOnEitherThreadEndTheRead) {
    TempDir dir;
    std::string data;
    for (int i = 0; data.size() < (24u << 20); ++i) {
        data += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(i * 7919L % 100003) +
                "</v></c></row>";
    }
    const std::string path = dir / "large.zip";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        ZipStream zip(file);
        zip.beginEntry("part.xml");
        zip.write(data);
        zip.endEntry();
        ASSERT_TRUE(zip.finish());
    }
    std::fclose(file);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const ZipArchive zip(bytes, "large.zip");
    std::string read;
    zip.read(*zip.find("part.xml"), [&](std::string_view piece) { read.append(piece); });
    EXPECT_TRUE(read == data);

    int pieces = 0;
    EXPECT_THROW(zip.read(*zip.find("part.xml"),
                          [&](std::string_view) {
                              if (++pieces == 3) {
                                  throw Failure("the reader stops", 1);
                              }
                          }),
                 Failure);

    std::string damaged = bytes;
    for (std::size_t at = damaged.size() / 2; at < damaged.size() / 2 + 64; ++at) {
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    }
    const ZipArchive broken(damaged, "large.zip");
    EXPECT_THROW(broken.read(*broken.find("part.xml"), [](std::string_view) {}), Failure);
}

}  // namespace
}  // namespace melvantra::sheethost
