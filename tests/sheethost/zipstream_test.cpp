#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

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

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rows of XML-like text with some randomness, so that chunks deflate to different lengths.
std::string rowsOfText(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string data;
    for (long i = 0; data.size() < bytes; ++i) {
        data += "<row r=\"" + std::to_string(i) + "\"><c><v>" + std::to_string(random() % 100003) +
                "</v></c></row>";
    }
    data.resize(bytes);
    return data;
}

// Entries around the chunk size, written in pieces of several sizes: each must read back
// whole, with its CRC right, from the independent reader and from ours.
TEST(ZipStream, EntriesOfOneOrManyChunksReadBackWhole) {
    constexpr std::size_t kChunk = ZipStream::kChunkBytes;
    const struct {
        std::size_t size;
        std::size_t piece;  // written this many bytes at a time
    } cases[] = {
        {0, 1},                       // nothing at all
        {kChunk - 1, kChunk},         // just under a chunk: deflated in one go
        {kChunk, kChunk},             // exactly one chunk, then an empty last one
        {kChunk + 1, 4096},           // one byte over
        {5 * kChunk + 12345, 70001},  // pieces that straddle the chunks
        {3 * kChunk, 3 * kChunk},     // one piece of several chunks
    };
    TempDir dir;
    const std::string path = dir / "chunks.zip";
    std::vector<std::string> datas;
    std::string expected;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        ZipStream zip(file);
        for (const auto& c : cases) {
            const std::string name = "part" + std::to_string(datas.size()) + ".xml";
            datas.push_back(rowsOfText(c.size, static_cast<unsigned>(datas.size())));
            zip.beginEntry(name);
            for (std::size_t at = 0; at < c.size; at += c.piece) {
                zip.write(std::string_view(datas.back()).substr(at, c.piece));
            }
            zip.endEntry();
            expected += name + " " + std::to_string(c.size) + "\n";
        }
        ASSERT_TRUE(zip.finish());
    }
    std::fclose(file);
    EXPECT_EQ(Capture({"/usr/bin/python3", "-c",
                       "import sys,zipfile\n"
                       "z=zipfile.ZipFile(sys.argv[1])\n"
                       "print(z.testzip())\n"
                       "for i in z.infolist(): print(i.filename, len(z.read(i)))\n",
                       path}),
              "None\n" + expected);
    const std::string bytes = fileText(path);
    const ZipArchive zip(bytes, "chunks.zip");
    for (std::size_t i = 0; i < datas.size(); ++i) {
        std::string read;
        zip.read(*zip.find("part" + std::to_string(i) + ".xml"),
                 [&](std::string_view piece) { read.append(piece); });
        EXPECT_TRUE(read == datas[i]) << "part" << i;
    }
}

// Data made on the workers, between data written as usual: made pieces of nothing, of a few
// bytes, and of several chunks spilled as they are made follow on in order, in one entry.
TEST(ZipStream, DataMadeOnTheWorkersFollowsOnInOrder) {
    TempDir dir;
    const std::string path = dir / "made.zip";
    const std::string big = rowsOfText(3 * ZipStream::kChunkBytes + 777, 5);
    std::string expected;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        ZipStream zip(file);
        zip.beginEntry("made.xml");
        const auto made = [&](std::string piece, std::size_t spillEvery) {
            expected += piece;
            zip.write([piece, spillEvery](std::string& text, const std::function<void()>& spill) {
                for (std::size_t at = 0; at < piece.size(); at += spillEvery) {
                    text.append(piece, at, spillEvery);
                    spill();
                }
            });
        };
        made(big, ZipStream::kChunkBytes);  // first, with nothing written before it
        expected += "<head/>";
        zip.write("<head/>");
        made("", 1);
        made("<a/>", 1);
        for (int i = 0; i < 12; ++i) {  // more than are kept on their way at once
            made(rowsOfText(100000 + i, i), 65536);
        }
        expected += "<tail/>";
        zip.write("<tail/>");
        zip.endEntry();
        ASSERT_TRUE(zip.finish());
    }
    std::fclose(file);
    EXPECT_EQ(check(path), "made.xml " + std::to_string(expected.size()) + "\n");
    const std::string bytes = fileText(path);
    const ZipArchive zip(bytes, "made.zip");
    std::string read;
    zip.read(*zip.find("made.xml"), [&](std::string_view piece) { read.append(piece); });
    EXPECT_TRUE(read == expected);
}

// A disk that fills while chunks are on their way: the stream says so and ends, never hangs.
TEST(ZipStream, AFullDiskDuringAChunkedEntryFails) {
    TempDir dir;
    const std::string path = dir / "full.zip";
    std::string noise(8 * ZipStream::kChunkBytes, ' ');
    std::mt19937 random(11);
    for (char& c : noise) {
        c = static_cast<char>('a' + random() % 26);
    }
    const int code = testing::RunWithFileLimit(1 << 20, [&] {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            return 3;
        }
        bool failed = false;
        {
            ZipStream zip(file);
            zip.beginEntry("noise.xml");
            zip.write(noise);
            zip.endEntry();
            failed = zip.failed() && !zip.finish();
        }
        std::fclose(file);
        return failed ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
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
