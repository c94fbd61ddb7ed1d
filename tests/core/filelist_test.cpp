#include <gtest/gtest.h>

#include "filelist/filelist.h"

namespace melvantra {
namespace {

TEST(CleanPath, ReplacesEachPairOfSeparatorsInOnePass) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/a.txt", "/home/ann/a.txt"},  // nothing to tidy
        {"//a.txt", "/a.txt"},                   // the root joined to a name
        {"/data//x.csv", "/data/x.csv"},
        {"///srv/x", "//srv/x"},  // three become two
        {"////srv", "//srv"},     // four become two
        {"a//b///c////d", "a/b//c//d"},
        {"relative/path", "relative/path"},
        {"", ""},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(CleanPath(in), out);
    }
}

TEST(FileList, KeepsOrderDuplicatesAndExactBytes) {
    FileList list;
    AddFileToList(list, "/a/x.txt");
    AddFileToList(list, "/a/\xff\xfe odd.txt");
    AddFileToList(list, "/a/x.txt");
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.text(2), "/a/\xff\xfe odd.txt");
    EXPECT_TRUE(IsFileListed(list, "/a/x.txt"));
    EXPECT_FALSE(IsFileListed(list, "/A/X.TXT"));  // case-sensitive
    EXPECT_FALSE(IsFileListed(FileList(), "/a/x.txt"));

    list.select(1);
    list.remove(1);  // one occurrence goes, the other stays
    EXPECT_EQ(list.count(), 2);
    EXPECT_TRUE(IsFileListed(list, "/a/x.txt"));
    EXPECT_EQ(list.selected(), 1);  // the item that moved up is selected next

    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.selected(), 0);
}

}  // namespace
}  // namespace melvantra
