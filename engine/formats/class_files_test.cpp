/*
 * Builds small class files with TClassFileBuilder, runs each through the document processing of
 * the test fixture and compares the URLs that come out. The cases cover the ways a name is found
 * (descriptor, class reference, component pair, file-like text), the effect of a code base, and
 * the places where the pool walk has to stop. Class and NameAndType arguments are pool indexes,
 * counted from 1 in the order the entries are added.
 */
#include "engine/formats/class_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/formats/format_fixtures.h"
#include "engine/formats/format_test_support.h"

namespace vt::engine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::TClassFileBuilder;
using ::testing::UnorderedElementsAreArray;

class ClassFilesTest : public testing::FormatTest {
 protected:
  // The record is marked as a Java class before the run. FileLikeTexts calls this in a loop and
  // compares exact lists, so SeenUrls must hold the links of one run only.
  std::vector<std::string> Extract(const std::string& bytes) {
    rec_->JavaClass = true;
    Run(bytes, "Main.class", "application/octet-stream");
    return SeenUrls();
  }
};

constexpr const char* kDir = "http://site.example/dir/";

std::string At(const std::string& name) {
  return kDir + name;
}

TEST_F(ClassFilesTest, DescriptorNamingTwoClassesYieldsBoth) {
  // The return type is found as a descriptor too, but its "java" prefix keeps it out of the
  // result.
  const auto urls = Extract(TClassFileBuilder().Utf8("(Lapp/Foo;ILapp/Bar;)Ljava/lang/String;").Bytes());
  EXPECT_THAT(urls, UnorderedElementsAreArray(std::vector<std::string>{At("app/Foo.class"), At("app/Bar.class")}));
}

TEST_F(ClassFilesTest, SystemClassesAreNeverFetched) {
  const auto urls =
      Extract(TClassFileBuilder().Utf8("java/lang/Object").Class(1).Utf8("javax/swing/JPanel").Class(3).Bytes());
  EXPECT_THAT(urls, IsEmpty());
}

TEST_F(ClassFilesTest, ClassReferencesAndTheFolderRule) {
  // "dir/Other" names a class of the page's own folder: it is asked for
  // there, and as written.
  const auto urls = Extract(TClassFileBuilder().Utf8("Helper").Class(1).Utf8("dir/Other").Class(3).Bytes());
  // "Helper" has no slash and comes in through its class reference alone. "Other" is found twice,
  // by its text and by entry 4, and the set merges the two.
  EXPECT_THAT(urls, UnorderedElementsAreArray(
                        std::vector<std::string>{At("Helper.class"), At("Other.class"), At("dir/Other.class")}));
}

TEST_F(ClassFilesTest, CodeBaseDoublesThePlainClassLinks) {
  rec_->ClassBase = "http://site.example/code/";
  const auto urls = Extract(TClassFileBuilder().Utf8("Helper").Class(1).Utf8("pkg/Deep").Class(3).Bytes());
  // Only a name without a slash is also asked for in the page's folder, so pkg/Deep gives one link
  // and Helper two.
  EXPECT_THAT(urls, UnorderedElementsAreArray(
                        std::vector<std::string>{std::string("http://site.example/code/Helper.class"),
                                                 At("Helper.class"), "http://site.example/code/pkg/Deep.class"}));
  for (const auto& r : collector_->Found) EXPECT_EQ(r->ClassBase, "http://site.example/code/") << r->URL;
}

TEST_F(ClassFilesTest, FileLikeTexts) {
  struct Case {
    const char* text;
    std::vector<std::string> urls;
  };
  // "data/" passes both as a class name and as a folder. Its class link stands first because class
  // links are added before file links, and the matcher checks the order.
  const Case cases[] = {
      {"images/pic.gif", {At("images/pic.gif")}},
      {"1.2", {}},
      {"sound.au", {At("sound.au")}},
      {"/top/page.htm", {"http://site.example/top/page.htm"}},
      {"http://site.example/abs.jpg", {}},  // the ":" fails the name check
      {"data/", {At("data/.class"), At("data/")}},
      {"a.", {}},
      {"name..gif", {}},
      {"long.extension", {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Extract(TClassFileBuilder().Utf8(c.text).Bytes()), ElementsAreArray(c.urls)) << c.text;
  }
}

TEST_F(ClassFilesTest, IndexAfterALongResolvesThroughTheIndexMinusOne) {
  // Numbered one each, "Late" is entry 2; the class entry points at slot 3,
  // where the format counts the Long twice.
  const auto urls = Extract(TClassFileBuilder().Long(7).Utf8("Late").Class(3).Bytes());
  // Entry 3 is the class entry itself and holds no text, so the lookup falls back to 2.
  EXPECT_THAT(urls, Contains(At("Late.class")));
}

TEST_F(ClassFilesTest, ComponentNameAndTypeNamesTheOtherClass) {
  // The two pairs name the component once as name and once as type. Both lead to Widget, which
  // still gives a single link.
  const auto urls = Extract(
      TClassFileBuilder().Utf8("java/awt/Component").Utf8("Widget").NameAndType(1, 2).NameAndType(2, 1).Bytes());
  EXPECT_THAT(urls, ElementsAreArray(std::vector<std::string>{At("Widget.class")}));
}

TEST_F(ClassFilesTest, MalformedFilesYieldWhatTheyHoldAndNoMore) {
  EXPECT_THAT(Extract("\xCA\xFE\xBA\xBF rest of a file"), IsEmpty());
  // A Utf8 length beyond the bytes ends the walk; the entries before count.
  std::string truncated = TClassFileBuilder().Utf8("First").Class(1).Bytes(40);
  // Ten header bytes, 3 + 5 for "First" and 3 for the class entry: the cut removes the class body.
  // The count of 40 is larger than the pool, so it is the length 65535 that ends the walk.
  truncated.resize(10 + 8 + 3);
  truncated += std::string(
      "\x01\xff\xff"
      "Second",
      9);
  EXPECT_THAT(Extract(truncated), ElementsAreArray(std::vector<std::string>{At("First.class")}));
  // Indexes that point nowhere and a count far beyond the bytes.
  EXPECT_THAT(Extract(TClassFileBuilder().Class(900).NameAndType(0, 65535).Bytes(65535)), IsEmpty());
}

TEST_F(ClassFilesTest, WalkEndsWhereThePoolEnds) {
  // A declared count of 3 covers two entries; what follows is no entry.
  const auto urls = Extract(TClassFileBuilder().Utf8("Only").Class(1).Utf8("Extra.gif").Bytes(3));
  EXPECT_THAT(urls, ElementsAreArray(std::vector<std::string>{At("Only.class")}));
}

}  // namespace
}  // namespace vt::engine
