/*
 * Exercises the per-document parse state: its paired texts, its tag table copy, the buffered page
 * output and in-place text edits. The output tests set a text, open a file in the temporary folder
 * and move through the text with CopyUpTo, mixing in WriteOut calls. They read the file back only
 * after CloseOut, because short output stays in OutBuffer until then.
 */
#include "engine/links/doc_parse_state.h"

#include <gtest/gtest.h>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "script/js/collector/link_collector.h"
#include "tests/support/temp_folder.h"

namespace vt::engine {
namespace {

class DocParseStateTest : public vt::testing::TempFolderTest {};

TEST_F(DocParseStateTest, TextCopiesKeepOffsetsAndFoldOnlyAsciiLetters) {
  TDocParseState state;
  state.SetText("<A HREF=\"X\xC4.htm\">");
  EXPECT_EQ(state.OrigText, "<A HREF=\"X\xC4.htm\">");
  // The byte C4 stays as it is because only A-Z is folded. Folding never changes the length, so
  // one offset serves both texts.
  EXPECT_EQ(state.LowText, "<a href=\"x\xC4.htm\">");
  EXPECT_EQ(state.DocLen, state.LowText.size());
  EXPECT_EQ(state.LowAt(state.DocLen), '\0');
  EXPECT_EQ(state.LowAt(kNoPos), '\0');
  EXPECT_EQ(*ToOrig(state, state.LowText.data() + 1), 'A');
  EXPECT_EQ(ToOrig(5), 5u);
}

TEST_F(DocParseStateTest, EachDocumentOwnsItsTagTableCopy) {
  TDocParseState a;
  TDocParseState b;
  a.TagTable[kTagAnchor].Pos = 7;
  a.TagTable[kTagAnchor].LevelStep = false;
  EXPECT_EQ(b.TagTable[kTagAnchor].Pos, kNoPos);
  EXPECT_TRUE(b.TagTable[kTagAnchor].LevelStep);
  EXPECT_TRUE(StaticTagTable()[kTagAnchor].LevelStep);
  EXPECT_EQ(StaticTagTable().size(), 49u);
  // The kTag constants are plain indexes into the table, so inserting or moving an entry shifts
  // what they name. These two checks pin the last entry and index 39.
  EXPECT_EQ(StaticTagTable()[48].Tag, "onload");
  EXPECT_EQ(StaticTagTable()[kTagVar].Tag, "<var");
}

TEST_F(DocParseStateTest, PerDocumentObjectsAreFreedWithTheState) {
  auto state = std::make_unique<TDocParseState>();
  state->Substs = std::make_unique<TSubstitutionRules>();
  state->Js = std::make_unique<script::TJSParser>();
  state->ExploreDirList = std::make_unique<TSortedStrings>();
  state->FormFields = std::make_unique<TFormFields>();
  state->FormRec = std::make_unique<TGetRec>();
  state->SkipRanges = std::make_unique<std::vector<TBlockRange>>();
  state.reset();  // the sanitizer build reports a leak otherwise
  SUCCEED();
}

TEST_F(DocParseStateTest, CopyUpToWritesOriginalCaseAndAdvances) {
  TDocParseState state;
  state.SetText("<A HREF=x>Tail");
  state.Writable = true;
  const std::string out = Path("out.htm");
  state.OutFile = foundation::CreateFileAlways(out);
  ASSERT_NE(state.OutFile, nullptr);
  CopyUpTo(state, 8);
  EXPECT_EQ(state.ScanPos, 8u);
  CopyUpTo(state, 3);  // never backwards
  EXPECT_EQ(state.ScanPos, 8u);
  WriteOut(state, "Y");
  // WriteOut leaves ScanPos at 8, on the "x". Stepping to 9 drops that byte from the output, so
  // "Y" replaces it instead of preceding it.
  state.ScanPos = 9;
  CopyUpTo(state, 1000);  // clamped to the text
  EXPECT_EQ(state.ScanPos, state.DocLen);
  CloseOut(state);
  EXPECT_EQ(ReadFile(out), "<A HREF=Y>Tail");
}

TEST_F(DocParseStateTest, NothingIsWrittenWhileNotWritableButScanPosMoves) {
  TDocParseState state;
  state.SetText("abcdef");
  const std::string out = Path("out.htm");
  state.OutFile = foundation::CreateFileAlways(out);
  // Writable is false by default, so the bytes are dropped although the file is open.
  CopyUpTo(state, 4);
  WriteOut(state, "zz");
  EXPECT_EQ(state.ScanPos, 4u);
  CloseOut(state);
  EXPECT_EQ(ReadFile(out), "");
}

TEST_F(DocParseStateTest, LargePagesReachTheFileWholeAndInOrder) {
  // Stretches smaller and larger than the write buffer, mixed with
  // translations, arrive in the file in the order they were written.
  std::string text;
  for (int i = 0; text.size() < 900 * 1024; ++i) text += "<a href=\"p" + std::to_string(i) + ".htm\">line</a>\n";
  TDocParseState state;
  state.SetText(text);
  state.Writable = true;
  const std::string out = Path("out.htm");
  state.OutFile = foundation::CreateFileAlways(out);
  ASSERT_NE(state.OutFile, nullptr);
  std::string expected;
  // The 300 KB and 500 KB stretches exceed the 256 KB buffer: each first flushes the bytes held
  // before it, then goes straight to the file.
  for (const size_t step : {size_t{7}, size_t{300 * 1024}, size_t{1}, size_t{500 * 1024}}) {
    const size_t to = state.ScanPos + step;
    expected += text.substr(state.ScanPos, step);
    CopyUpTo(state, to);
    WriteOut(state, "[T]");
    expected += "[T]";
  }
  CopyUpTo(state, state.DocLen);
  // Four "[T]" marks of 3 bytes are not page text, so the expected size less 12 is the source
  // offset reached, 819208.
  expected += text.substr(expected.size() - 4 * 3);
  CloseOut(state);
  EXPECT_EQ(state.OutFile, nullptr);
  EXPECT_EQ(ReadFile(out), expected);
}

TEST_F(DocParseStateTest, ReplaceInBothTextsStaysInsideTheText) {
  TDocParseState state;
  state.SetText("http:\\\\Host");
  EXPECT_TRUE(ReplaceInBothTexts(state, 5, "//"));
  EXPECT_EQ(state.OrigText, "http://Host");
  EXPECT_EQ(state.LowText, "http://host");
  // Offset 10 is the last of 11 bytes, so two bytes do not fit and neither text changes.
  EXPECT_FALSE(ReplaceInBothTexts(state, 10, "AB"));
  EXPECT_FALSE(ReplaceInBothTexts(state, kNoPos, "A"));
  EXPECT_EQ(state.OrigText, "http://Host");
}

}  // namespace
}  // namespace vt::engine
