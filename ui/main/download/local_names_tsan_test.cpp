// The local-name hook on many threads while the main thread switches the
// selected project or notes saved files: every masked name takes its own
// number, and threads naming one file at once never share a name.
#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/get_rec.h"
#include "engine/model/project.h"
#include "tests/support/temp_folder.h"
#include "ui/main/download/local_names.h"
#include "ui/main/store/download_session.h"

namespace vt::ui {
namespace {

using LocalNamesThreadsTest = vt::testing::TempFolderTest;

TEST_F(LocalNamesThreadsTest, ParserThreadsCountEachMaskedNameOnce) {
  constexpr int kThreads = 8;
  constexpr int kNamesEach = 150;
  WriteFile("projects/Cats.xml", "<project/>");
  WriteFile("projects/Dogs.xml", "<project/>");
  engine::TDClass cats, dogs;
  cats.Caption = "Cats";
  dogs.Caption = "Dogs";
  const auto settingsFor = [this](const std::string& caption, const std::string& mask) {
    TLocalNameSettings settings;
    settings.BaseFolder = Path("projects/");
    settings.Caption = caption;
    settings.StartURL = "http://h/" + caption;
    settings.Folder = Path(caption);
    settings.Mask = mask;
    return settings;
  };
  DownloadSession().MaskFileCounter = 0;
  PublishLocalNameSettings(cats, settingsFor("Cats", "<projectname>_<i>"));

  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cats, &names, t, this] {
      for (int i = 0; i < kNamesEach; ++i) {
        engine::TGetRec record;
        record.URL = "http://h/p" + std::to_string(i) + ".jpg";
        std::string fileName = Path("dl/h/p" + std::to_string(i) + ".jpg");
        MakeLocalFileName(cats, record, fileName);
        names[t].push_back(fileName);
      }
    });
  }
  // The main thread selects the other project and back, and changes the
  // mask's wording, while the threads name files.
  for (int round = 0; round < 200; ++round) {
    PublishLocalNameSettings(dogs, settingsFor("Dogs", "<projectname>-<i>"));
    PublishLocalNameSettings(cats, settingsFor("Cats", round % 2 ? "<projectname>_<i>" : "&lt;projectname&gt;_<i>"));
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(DownloadSession().MaskFileCounter, kThreads * kNamesEach);
  std::set<std::string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  std::set<std::string> expected;
  for (int i = 1; i <= kThreads * kNamesEach; ++i) expected.insert(Path("Cats/Cats_" + std::to_string(i) + ".jpg"));
  EXPECT_EQ(distinct, expected);
  ForgetLocalNameSettings(cats);
  ForgetLocalNameSettings(dogs);
}

TEST_F(LocalNamesThreadsTest, ThreadsNamingOneFileAtOnceEachGetANameOfTheirOwn) {
  // The disk is looked at outside the lock: a name found free must still be
  // claimed by one thread only. Each round's file exists on disk already,
  // so every name handed out is a "Temp" copy of it.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  WriteFile("projects/Cats.xml", "<project/>");
  engine::TDClass cats;
  cats.Caption = "Cats";
  TLocalNameSettings settings;
  settings.BaseFolder = Path("projects/");
  settings.Caption = "Cats";
  settings.Folder = Path("pictures");
  settings.Mask = "<filename>";
  ForgetCopyNames();
  PublishLocalNameSettings(cats, settings);
  for (int round = 0; round < kRounds; ++round) WriteFile("pictures/p" + std::to_string(round) + ".jpg", "earlier");

  std::vector<std::vector<std::string>> names(kThreads);
  // The threads of a round start naming its file together.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cats, &names, &start, t, this] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        engine::TGetRec record;
        record.URL = "http://h/" + std::to_string(t) + "/p" + std::to_string(round) + ".jpg";
        std::string fileName = Path("dl/h/" + std::to_string(t) + "/p" + std::to_string(round) + ".jpg");
        MakeLocalFileName(cats, record, fileName);
        names[t].push_back(fileName);
      }
    });
  }
  // Meanwhile the main thread notes files saved, as it does for each file
  // the crawl saves.
  for (int round = 0; round < kRounds * 20; ++round) {
    NoteFileSaved(Path("pictures/p" + std::to_string(round % kRounds) + ".jpg"));
    EXPECT_FALSE(AwaitsSave(Path("pictures/p" + std::to_string(round % kRounds) + ".jpg")));
  }
  for (std::thread& thread : threads) thread.join();

  std::map<std::string, int> uses;
  for (const auto& list : names) {
    for (const std::string& name : list) ++uses[name];
  }
  EXPECT_EQ(uses.size(), static_cast<size_t>(kThreads * kRounds));
  for (int round = 0; round < kRounds; ++round) {
    const std::string earlier = Path("pictures/p" + std::to_string(round) + ".jpg");
    for (int copy = 1; copy <= kThreads; ++copy) {
      const std::string name = Path("pictures/Temp" + (copy == 1 ? std::string() : std::to_string(copy)) + "p" +
                                    std::to_string(round) + ".jpg");
      EXPECT_EQ(uses[name], 1) << name;
      EXPECT_EQ(EarlierFileOfCopy(name), earlier) << name;
    }
  }
  ForgetLocalNameSettings(cats);
  ForgetCopyNames();
}

}  // namespace
}  // namespace vt::ui
