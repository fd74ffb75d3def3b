/*
 * Checks how engine errors are raised and described: the text built for each code, the context
 * kept on the exception, and the lookups that name codes and remote requests. Catch sets the
 * operating system error, raises and returns the exception as a value, so the tests can inspect it
 * after the handler ends. Two things are read back: the exception itself, which keeps its own
 * context, and the record of the last raise behind GetLastEngineErrorCode and
 * GetEngineErrorContextText, which the next raise replaces.
 */
#include "tables/errors/engine_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "tests/support/test_paths.h"

namespace vt::tables {
namespace {

// Raises and hands back the exception, with errno set as the failing call left it.
EVTDBEngineError Catch(TErrorCode code, std::string_view remote, std::string_view user, std::string_view database,
                       std::string_view table, std::string_view field, std::string_view index, std::string_view message,
                       int osError = 0) {
  try {
    // Set right before the raise, so nothing in between can change it. The default of 0 also
    // clears a value that an earlier test left behind.
    platform::SetLastError(static_cast<uint32_t>(osError));
    RaiseEngineError(code, remote, user, database, table, field, index, message);
  } catch (const EVTDBEngineError& e) {
    return e;
  }
  // Reached only if the raise came back without throwing; the return below merely satisfies the
  // signature.
  ADD_FAILURE() << "RaiseEngineError returned";
  return EVTDBEngineError(0);
}

TEST(EngineErrorTest, EveryCodeFormatsAsTheGoldenTable) {
  std::ifstream golden(vt::testing::SourcePath("testdata/tables/engine_error_messages.txt"));
  ASSERT_TRUE(golden.is_open());
  std::string line;
  int rows = 0;
  while (std::getline(golden, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A row is code|name|message. For "12|AB|text" bar1 is 2 and bar2 is 5, so the name is the two
    // characters from position 3. Only the first two bars split the row, so a message may contain
    // one itself.
    size_t bar1 = line.find('|');
    size_t bar2 = line.find('|', bar1 + 1);
    auto code = static_cast<TErrorCode>(std::stoi(line.substr(0, bar1)));
    std::string name = line.substr(bar1 + 1, bar2 - bar1 - 1);
    std::string message = line.substr(bar2 + 1);
    // Each context argument is filled, so a name that lands in the wrong place of a message shows
    // up. The golden texts depend on exactly these values.
    EVTDBEngineError e = Catch(code, "db-server", "alice", "/data/db", "URL2s", "Size", "ByName", "near \"x\"", 5);
    EXPECT_EQ(e.what(), message) << code;
    EXPECT_EQ(GetEngineErrorName(code), name);
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(GetLastEngineErrorCode(), code);
    ++rows;
  }
  // Without the count, a file with no rows would pass. A row added to or removed from the table
  // has to change this number too.
  EXPECT_EQ(rows, 92);
}

TEST(EngineErrorTest, ExampleRaises) {
  EVTDBEngineError corrupt = Catch(VTDB_INDEXCORRUPT, "", "", "/srv/tables", "URL2s", "", "", "");
  EXPECT_STREQ(corrupt.what(), "VTDB Engine Error # 8965 Index page buffers corrupt in the table 'URL2s'");
  EXPECT_NE(std::string(corrupt.what()).find("8965"), std::string::npos);
  EXPECT_EQ(corrupt.ContextDatabase(), "/srv/tables");
  EXPECT_EQ(corrupt.ContextTable(), "URL2s");

  // Empty names keep their quotes in the text rather than dropping the phrase around them.
  EXPECT_STREQ(Catch(VTDB_KEYVIOL, "", "", "", "t", "", "", "").what(),
               "VTDB Engine Error # 9729 Duplicate key found in the index '' of the table 't'");
  EXPECT_STREQ(Catch(VTDB_OSENOENT, "", "", "", "", "", "", "").what(),
               "VTDB Engine Error # 11010 Table '' does not exist");

  EVTDBEngineError os = Catch(VTDB_OSUNKNOWN, "", "", "", "x", "", "", "", 5);
  // MessageText is the text without the "VTDB Engine Error #" prefix that what() carries.
  EXPECT_EQ(os.MessageText(), "An unknown operating system error 5 occurred with the table 'x'");
  EXPECT_EQ(os.OSErrorCode(), 5);

  struct {
    TErrorCode code;
    const char* message;
    const char* name;
  } unknown[] = {
      {12345, "VTDB Engine Error # 12345 An unknown error occurred", ""},
      {VTDB_REMOTECALLBACK, "VTDB Engine Error # 11284 An unknown error occurred", "VTDB_REMOTECALLBACK"},
      {VTDB_NONE, "VTDB Engine Error # 0 An unknown error occurred", "VTDB_NONE"},
      {0xA001, "VTDB Engine Error # 40961 An unknown error occurred", ""},
  };
  // A code can have a name and still no message of its own; the name lookup and the generic text
  // are therefore checked separately.
  for (const auto& c : unknown) {
    EXPECT_STREQ(Catch(c.code, "", "", "", "", "", "", "").what(), c.message);
    EXPECT_EQ(GetEngineErrorName(c.code), c.name);
  }
}

TEST(EngineErrorTest, LongTextsStayWholeInFieldsButMessageIsCut) {
  std::string table(255, 't');
  // The name passed has 255 + 8 = 263 characters. The field keeps the first 255, while the message
  // stops at 254, which leaves 243 for the name after the 11 characters of its opening.
  EVTDBEngineError e = Catch(VTDB_TABLEEXISTS, "", "", "", table + "overflow", "", "", "");
  EXPECT_EQ(e.ContextTable(), table);
  EXPECT_EQ(e.MessageText().size(), 254u);
  EXPECT_EQ(e.MessageText().substr(0, 11), "The table '");
}

TEST(EngineErrorTest, ContextReadBack) {
  // The returned exception is dropped on purpose: the reads below go to the record of the last
  // raise. Distinct values expose a mixed-up position.
  Catch(VTDB_MINVALERR, "r", "u", "d", "t", "Price", "i", "m", 2);
  EXPECT_EQ(GetEngineErrorContextText(4), "Price");
  EXPECT_EQ(GetEngineErrorContextText(5), "i");
  // The operating system error reads back as decimal text; positions outside the range give an
  // empty string.
  EXPECT_EQ(GetEngineErrorContextText(7), "2");
  EXPECT_EQ(GetEngineErrorContextText(9), "");
  EXPECT_EQ(GetEngineErrorContextText(-1), "");
  // The next raise clears what the last one left.
  Catch(VTDB_COMPRESS, "", "", "", "", "", "", "");
  EXPECT_EQ(GetEngineErrorContextText(4), "");
}

TEST(EngineErrorTest, ForeignExceptionsCountAsUnknownOsError) {
  EXPECT_EQ(GetExceptionErrorCode(std::runtime_error("divide by zero")), VTDB_OSUNKNOWN);
  EXPECT_EQ(GetExceptionErrorCode(std::make_exception_ptr(42)), VTDB_OSUNKNOWN);
  // An empty exception_ptr holds nothing to rethrow, yet must still give a code.
  EXPECT_EQ(GetExceptionErrorCode(std::exception_ptr()), VTDB_OSUNKNOWN);
  try {
    RaiseEngineError(VTDB_EOF, "", "", "", "t");
  } catch (...) {
    EXPECT_EQ(GetExceptionErrorCode(std::current_exception()), VTDB_EOF);
  }
}

TEST(EngineErrorTest, RemoteRequestNames) {
  EXPECT_EQ(GetRemoteRequestName(0), "REQUEST_RECONNECT");
  EXPECT_EQ(GetRemoteRequestName(35), "REQUEST_FIND");
  EXPECT_EQ(GetRemoteRequestName(116), "REQUEST_EXPORTTABLE");
  // 118 falls in a gap between named requests, whereas 139 and -1 lie just past the two ends.
  EXPECT_EQ(GetRemoteRequestName(118), "");
  EXPECT_EQ(GetRemoteRequestName(120), "REQUEST_TEXTINDEXPARAMS");
  EXPECT_EQ(GetRemoteRequestName(138), "REQUEST_DELETERECORDBLOCK");
  EXPECT_EQ(GetRemoteRequestName(139), "");
  EXPECT_EQ(GetRemoteRequestName(-1), "");
}

// Each exception describes its own raise even when threads raise at once.
TEST(EngineErrorTest, ConcurrentRaisesKeepTheirOwnContext) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // The loop variable is captured by value because it changes while the threads run; the counter
    // outlives them through the joins below.
    threads.emplace_back([t, &mismatches] {
      std::string table = "T" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        try {
          RaiseEngineError(VTDB_RECNOTFOUND, "", "", "", table);
        } catch (const EVTDBEngineError& e) {
          if (e.ContextTable() != table || e.MessageText() != "Record not found in the table '" + table + "'") {
            ++mismatches;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vt::tables
