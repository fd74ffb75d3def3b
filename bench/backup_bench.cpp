// A project backup and its restore beside zip and unzip on the same files,
// in one run.
//
// The project holds VT_BENCH_ROWS saved files (default 2,000) of 512 KB
// (1 GB in all) in folders of 100 under its download folder, each with its
// file map row. Per round, alternating sides:
//   - backup: ours writes the ".vtb" (saved files in path order, then the
//     project archive); the peer runs `zip -0 -r -q` over the download
//     folder and the project archive;
//   - restore: ours restores the ".vtb" into a second, empty projects and
//     download folder (files placed, rows moved); the peer runs
//     `unzip -q -o` of its archive into an empty folder.
// Each side's median time is printed with ours over the peer's (goal 1.5 or
// less for each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/xml_document.h"
#include "tests/support/temp_folder.h"
#include "ui/main/store/project_archive.h"
#include "ui/main/store/project_backup.h"
#include "ui/main/store/project_xml.h"
#include "ui/main/store/results_tables.h"

namespace {

namespace fs = std::filesystem;
using vt::bench::Elapsed;
using vt::bench::Median;

constexpr size_t kFileSize = 512 * 1024;
constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 3;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

void BM_BackupAndRestore(benchmark::State& state) {
  const int files = vt::bench::RowsOr(2000);
  vt::testing::TTempFolder root;
  const std::string projects = root.Path("A/projects") + "/";
  const std::string download = root.Path("A/dl") + "/";
  fs::create_directories(projects);
  fs::create_directories(root.Path("tmp"));
  vt::ui::TResultsTables tables(root.Path("tmp") + "/");

  // The project: XML, files with their rows, packed with the loose parts kept.
  vt::platform::TXmlDocument document;
  document.LoadFromMemory(vt::ui::ProjectTemplateText());
  vt::ui::SetProjectElementText(document, "projectname", "Bench");
  vt::ui::SetProjectElementText(document, "folder", download.substr(0, download.size() - 1));
  {
    std::FILE* xml = std::fopen((projects + "Bench.xml").c_str(), "wb");
    const std::string text = document.SaveToMemory();
    std::fwrite(text.data(), 1, text.size(), xml);
    std::fclose(xml);
  }
  if (!tables.ActivateDB(projects, "Bench", 1)) std::exit(1);
  std::string bytes(kFileSize, '\0');
  for (int i = 0; i < files; ++i) {
    const std::string folder = download + "album-" + std::to_string(i / kFilesPerFolder) + "/";
    fs::create_directories(folder);
    const std::string path = folder + "picture-" + std::to_string(i) + ".jpg";
    for (size_t b = 0; b < bytes.size(); b += 4096) bytes[b] = static_cast<char>(i + b);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    tables.StoreFileMapEntry({"http://127.0.0.1/" + std::to_string(i), path, "image/jpeg",
                              static_cast<int64_t>(kFileSize), 0, 0, nullptr, 1, 0});
  }
  tables.DeactivateDB();
  const std::string archive = projects + "Bench.vtp";
  vt::ui::ZipProject(archive, false);

  std::vector<double> oursBackup, peerBackup, oursRestore, peerRestore;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(root.Path("out"));
      fs::remove_all(root.Path("B"));
      fs::remove_all(root.Path("peer"));
      fs::create_directories(root.Path("out"));
      fs::create_directories(root.Path("B/projects"));
      fs::create_directories(root.Path("B/dl"));
      fs::create_directories(root.Path("peer"));

      auto start = std::chrono::steady_clock::now();
      vt::ui::TBackupContext backupContext;
      backupContext.Tables = &tables;
      const std::string backup = vt::ui::BackupProject(archive, root.Path("out"), backupContext);
      oursBackup.push_back(Elapsed(start));

      start = std::chrono::steady_clock::now();
      Run("cd '" + root.Path("A") + "' && zip -0 -r -q '" + root.Path("out/peer.zip") + "' dl projects/Bench.vtp");
      peerBackup.push_back(Elapsed(start));

      start = std::chrono::steady_clock::now();
      vt::ui::TRestoreContext restoreContext;
      restoreContext.ProjectsFolder = root.Path("B/projects") + "/";
      restoreContext.DownloadFolder = root.Path("B/dl") + "/";
      restoreContext.Tables = &tables;
      if (vt::ui::RestoreProject(backup, restoreContext).empty()) std::exit(1);
      oursRestore.push_back(Elapsed(start));

      start = std::chrono::steady_clock::now();
      Run("unzip -q -o '" + root.Path("out/peer.zip") + "' -d '" + root.Path("peer") + "'");
      peerRestore.push_back(Elapsed(start));

      if (!fs::exists(root.Path("B/dl/album-0/picture-0.jpg"))) std::exit(1);
    }
  }
  const double ob = Median(oursBackup), pb = Median(peerBackup), orr = Median(oursRestore), pr = Median(peerRestore);
  state.counters["backup_ratio"] = ob / pb;
  state.counters["restore_ratio"] = orr / pr;
  std::printf("%d files of %zu KB\n", files, kFileSize / 1024);
  std::printf("backup   ours %.3f s  zip -0   %.3f s  ratio %.2f\n", ob, pb, ob / pb);
  std::printf("restore  ours %.3f s  unzip    %.3f s  ratio %.2f\n", orr, pr, orr / pr);
}
BENCHMARK(BM_BackupAndRestore)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
