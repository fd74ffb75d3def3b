// The local-name hook on many threads while the main thread switches the
// selected project: every masked name takes its own number.
#include <gtest/gtest.h>

#include <set>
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

}  // namespace
}  // namespace vt::ui
