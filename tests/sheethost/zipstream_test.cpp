#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "sheethost/zipstream.h"
#include "support/processes.h"
#include "support/tempdir.h"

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

}  // namespace
}  // namespace melvantra::sheethost
