/*
 * Feeds every saved fuzzer input back through its fuzz target, so each kept input is checked again
 * on every run. replay reads each file in a corpus folder as raw bytes and calls the target with
 * them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/targets.h"

namespace melvantra {
namespace {

// Every input the fuzzers kept (and any crash they found) stays a regression test.
void replay(const std::string& folder, void (*target)(const std::uint8_t*, std::size_t)) {
    // Counting the inputs makes an empty corpus folder fail the test.
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Binary mode passes the bytes through without newline translation.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string data = bytes.str();
        SCOPED_TRACE(entry.path().string());
        target(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

TEST(FuzzCorpus, ReplaysEveryKeptInput) {
    replay(MELVANTRA_SOURCE "/fuzz/corpus/textopen", &fuzz::OpenText);
    replay(MELVANTRA_SOURCE "/fuzz/corpus/paths", &fuzz::Paths);
    replay(MELVANTRA_SOURCE "/fuzz/corpus/xlsxwrite", &fuzz::WriteXlsx);
    replay(MELVANTRA_SOURCE "/fuzz/corpus/workbook", &fuzz::OpenWorkbook);
    replay(MELVANTRA_SOURCE "/fuzz/corpus/xls", &fuzz::OpenXls);
}

}  // namespace
}  // namespace melvantra
