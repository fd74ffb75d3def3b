// The viewer's players: the FLV player's requests and its "volume" command,
// the layout of a player in the viewer, and real files played through Qt
// Multimedia. The movies are made at test time by Debian's ffmpeg: two
// seconds of one colour (and a tone), so a frame's colour tells that the
// picture came through.
#include "ui/main/media/media_players.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMediaPlayer>
#include <QProcess>
#include <QSlider>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/media/flv_calls.h"
#include "ui/main/media/flv_player.h"
#include "ui/main/results/results_page.h"
#include "ui/main/results/results_preview.h"
#include "ui/main/results/results_tree.h"
#include "ui/main/store/results_tables.h"

namespace vt::ui {
namespace {

// The fixtures' colour (as ffmpeg writes it; the video's colour space moves
// it a little, hence the tolerance of the checks).
const QColor kMovieColour(0x20, 0x60, 0xD0);
constexpr int kColourTolerance = 40;

bool Near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= kColourTolerance && std::abs(a.green() - b.green()) <= kColourTolerance &&
         std::abs(a.blue() - b.blue()) <= kColourTolerance;
}

TEST(FlvCallsTest, RequestsCarryAnyTextIntactAndVolumesReadTheirLeadingDigits) {
  EXPECT_EQ(FLVInvokeText("FLVSetVideo", "/a & b/<c>.flv"),
            "<invoke name=\"FLVSetVideo\" returntype=\"xml\"><arguments><string>/a &amp; b/&lt;c&gt;.flv"
            "</string></arguments></invoke>");
  for (const std::string argument : {"/a & b/<c>.flv", "", "\"quoted\" 'x' &amp;", "caf\xC3\xA9 50%"}) {
    const std::optional<TFLVCall> call = ParseFLVInvoke(FLVInvokeText("FLVSetVideo", argument));
    ASSERT_TRUE(call.has_value()) << argument;
    EXPECT_EQ(call->Function, "FLVSetVideo");
    EXPECT_EQ(call->Argument, argument);
  }
  const std::optional<TFLVCall> play = ParseFLVInvoke(kFLVPlayRequest);
  ASSERT_TRUE(play.has_value());
  EXPECT_EQ(play->Function, "FLVPlay");
  EXPECT_FALSE(play->Argument.has_value());
  EXPECT_FALSE(ParseFLVInvoke("<invoke name=\"x\"><arguments>").has_value());
  EXPECT_FALSE(ParseFLVInvoke("not a request").has_value());

  const std::pair<const char*, int> volumes[] = {{"35.5", 35}, {"0", 0},     {"100", 100},
                                                 {"", 100},    {"abc", 100}, {"7x", 7},
                                                 {"250", 100}, {"-5", 100},  {"99999999999999999999999", 100}};
  for (const auto& [argument, volume] : volumes) EXPECT_EQ(FLVVolumeOfArgument(argument), volume) << argument;
}

TEST(FlvCallsTest, APlayerIsFittedToALargerAreaAndCentredInASmallerOne) {
  struct TCase {
    int Width, Height, AreaWidth, AreaHeight;
    TPlayerRect Expected;
  };
  const TCase cases[] = {
      {1600, 900, 800, 600, {0, 75, 800, 450}},     // wider than the area
      {320, 240, 1000, 500, {340, 130, 320, 240}},  // fits: its own size
      {600, 1200, 800, 600, {250, 0, 300, 600}},    // taller than the area
      {1000, 500, 800, 400, {0, 0, 800, 400}},      // the area's own aspect
      {0, 0, 800, 600, {0, 0, 800, 600}},           // size unknown: the whole area
      {800, 600, 800, 600, {0, 0, 800, 600}},       // exactly the area
  };
  for (const TCase& c : cases) {
    const double aspect = c.Height > 0 ? static_cast<double>(c.Width) / c.Height : 1.0;
    const TPlayerRect rect = PlayerRect(c.Width, c.Height, aspect, c.AreaWidth, c.AreaHeight);
    EXPECT_EQ(rect, c.Expected) << c.Width << "x" << c.Height << " in " << c.AreaWidth << "x" << c.AreaHeight << ": "
                                << rect.Left << "," << rect.Top << " " << rect.Width << "x" << rect.Height;
  }
}

// Two seconds of the fixture colour at `size` (and a tone), written to `path`.
std::string MakeFixtureMovie(const std::string& path, const std::string& size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  QStringList arguments = {"-v",
                           "error",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           QStringLiteral("color=c=0x2060D0:s=%1:d=2:r=25").arg(QString::fromStdString(size)),
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=frequency=440:duration=2"};
  const std::string extension = path.substr(path.rfind('.') + 1);
  if (extension == "flv") {
    arguments << "-c:v"
              << "flv"
              << "-c:a"
              << "libmp3lame"
              << "-ar"
              << "44100";
  } else if (extension == "mp4") {
    arguments << "-c:v"
              << "mpeg4"
              << "-q:v"
              << "2"
              << "-c:a"
              << "aac";
  }
  arguments << "-shortest" << QString::fromStdString(path);
  if (extension == "mp3")
    arguments = {"-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:duration=2",
                 "-c:a",
                 "libmp3lame",
                 QString::fromStdString(path)};
  EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), arguments), 0) << "ffmpeg failed for " << path;
  return path;
}

class MediaPlayersTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    for (int i = 0; i < 5; ++i) notebook_.addWidget(new QWidget(&notebook_));
    notebook_.resize(800, 600);
    players_ = std::make_unique<TMediaPlayers>(notebook_);
    players_->SetFlvVolume = [this](int volume) { storedVolume_ = volume; };
    players_->OnPlayFailed = [this](const std::string& path, const std::string&) { failed_.push_back(path); };
    players_->CreateMediaPlayer();
  }
  void TearDown() override {
    players_.reset();
    TDesktopTest::TearDown();
  }

  std::string MakeMovie(const std::string& relative, const std::string& size = "320x240") {
    return MakeFixtureMovie(Path(relative), size);
  }

  // Waits until `player` has moved past the start and `sink` (when given)
  // showed a frame; the frame's picture.
  QImage PlayedFrame(QMediaPlayer& player, QVideoSink* sink) {
    QImage frame;
    QMetaObject::Connection connection;
    if (sink != nullptr) {
      connection = QObject::connect(sink, &QVideoSink::videoFrameChanged, [&frame](const QVideoFrame& video) {
        if (frame.isNull() && video.isValid()) frame = video.toImage();
      });
    }
    EXPECT_TRUE(WaitFor([&] { return player.position() > 200 && (sink == nullptr || !frame.isNull()); }))
        << "position " << player.position() << ", error " << player.errorString().toStdString();
    QObject::disconnect(connection);
    return frame;
  }

  QStackedWidget notebook_;
  std::unique_ptr<TMediaPlayers> players_;
  int storedVolume_ = -1;
  std::vector<std::string> failed_;
};

TEST_F(MediaPlayersTest, AnFlvPlaysOnTheFlvPageThroughTheFourCalls) {
  // A path with "&", "<" and ">" reaches the player intact.
  const std::string movie = MakeMovie("a & b/<clip>.flv");
  notebook_.setCurrentIndex(kPageFlv);
  players_->SetMediaSize(320, 240, 320.0 / 240.0);
  players_->PlayFlv(movie, "", "", 35);
  ASSERT_NE(players_->FlvPlayer(), nullptr);
  TFlvPlayer& player = *players_->FlvPlayer();
  ASSERT_EQ(player.Requests().size(), 4u);
  EXPECT_EQ(player.Requests()[1], FLVInvokeText("FLVSetVideo", movie));
  EXPECT_EQ(player.Requests()[3], kFLVPlayRequest);
  EXPECT_EQ(player.Video(), movie);
  EXPECT_EQ(player.Volume(), 35);
  players_->ViewerPanelResize();
  EXPECT_EQ(player.geometry(), QRect(240, 180, 320, 240));

  const QImage frame = PlayedFrame(*player.MediaPlayer(), player.VideoSink());
  ASSERT_FALSE(frame.isNull());
  EXPECT_TRUE(Near(vt::testing::DominantColour(frame), kMovieColour))
      << vt::testing::DominantColour(frame).name().toStdString();
  EXPECT_TRUE(failed_.empty());

  // The volume bar moved by the user is stored; the window's own setting is not.
  EXPECT_EQ(storedVolume_, -1);
  player.VolumeBar()->setValue(60);
  EXPECT_EQ(storedVolume_, 60);
  players_->FLVPlayerFSCommand("volume", "35.5");
  EXPECT_EQ(storedVolume_, 35);
  players_->FLVPlayerFSCommand("Volume", "10");
  EXPECT_EQ(storedVolume_, 35);

  players_->FreeFlvPlayer();
  EXPECT_EQ(players_->FlvPlayer(), nullptr);
}

// A video-only FLV as ffmpeg writes it gives its length in the container
// alone, and the player reports none: the seek bar still follows the play,
// measured against the file's last tag.
TEST_F(MediaPlayersTest, TheSeekBarFollowsAnFlvWhoseStreamsGiveNoLength) {
  const std::string movie = Path("silent.flv");
  ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2",
                               "-c:v", "flv", "-f", "flv", QString::fromStdString(movie)}),
            0);
  notebook_.setCurrentIndex(kPageFlv);
  players_->PlayFlv(movie, "", "", 35);
  ASSERT_NE(players_->FlvPlayer(), nullptr);
  TFlvPlayer& player = *players_->FlvPlayer();
  // The last frame starts a tenth of a second before the end.
  EXPECT_EQ(player.Duration(), 1900);
  QSlider& seek = *player.SeekBar();
  ASSERT_TRUE(WaitFor([&] { return seek.value() > 0; })) << "position " << player.MediaPlayer()->position();
  const int first = seek.value();
  EXPECT_TRUE(WaitFor([&] { return seek.value() > first; })) << first;
  EXPECT_TRUE(failed_.empty());
}

TEST_F(MediaPlayersTest, AnMp4PlaysInTheMediaPlayer) {
  const std::string video = MakeMovie("clip.mp4");
  notebook_.setCurrentIndex(kPageMedia);
  players_->PlayMedia(video);
  EXPECT_EQ(players_->MediaFile(), video);
  const QImage frame = PlayedFrame(*players_->MediaPlayer(), players_->MediaVideo()->videoSink());
  ASSERT_FALSE(frame.isNull());
  EXPECT_TRUE(Near(vt::testing::DominantColour(frame), kMovieColour))
      << vt::testing::DominantColour(frame).name().toStdString();

  players_->CloseMedia();
  EXPECT_EQ(players_->MediaFile(), "");
  EXPECT_TRUE(failed_.empty());
}

TEST_F(MediaPlayersTest, AFileThatWillNotPlayIsReportedOnce) {
  WriteFile("broken.mp4", std::string(4096, 'x'));
  players_->PlayMedia(Path("broken.mp4"));
  EXPECT_TRUE(WaitFor([&] { return !failed_.empty(); }));
  EXPECT_EQ(failed_, std::vector<std::string>{Path("broken.mp4")});

  WriteFile("broken.flv", "FLV but not really");
  notebook_.setCurrentIndex(kPageFlv);
  players_->PlayFlv(Path("broken.flv"), "", "", 50);
  EXPECT_TRUE(WaitFor([&] { return failed_.size() == 2; }));
  EXPECT_EQ(failed_.back(), Path("broken.flv"));
}

TEST_F(MediaPlayersTest, TheFlashViewerIsNeverThere) {
  EXPECT_FALSE(TShockwaveFlashEx::Available());
  EXPECT_THROW(TShockwaveFlashEx::Create(), TShockwaveFlashEx::ENotAvailable);
  EXPECT_FALSE(players_->FlashAvailable());
  // FLV files play without it.
  EXPECT_TRUE(players_->FlvAvailable());
}

// Sound through a sound server of the test's own (PulseAudio with a null
// sink on a private socket), as on a machine without a sound card. The
// server must be up before the multimedia backend first looks for devices,
// which CTest's one process per suite gives.
class MediaSoundTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    const std::string folder = Path("pulse");
    std::filesystem::create_directories(folder);
    socket_ = folder + "/native";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH"}) {
      environment.insert(QString::fromLatin1(name), QString::fromStdString(folder));
    }
    server_.setProcessEnvironment(environment);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server ends with the test program, even one that crashed.
    server_.start(QStringLiteral("setpriv"),
                  {"--pdeathsig", "KILL", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                   "--use-pid-file=no", "--disable-shm=yes", "--load=module-null-sink sink_name=silent",
                   QString::fromStdString("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_)});
    ASSERT_TRUE(server_.waitForStarted()) << server_.errorString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket_); })) << "the sound server did not come up";
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  }
  void TearDown() override {
    players_.reset();
    unsetenv("PULSE_SERVER");
    server_.terminate();
    server_.waitForFinished();
    TDesktopTest::TearDown();
  }

  QProcess server_;
  std::string socket_;
  std::unique_ptr<TMediaPlayers> players_;
};

TEST_F(MediaSoundTest, AnMp3PlaysToTheSilentSink) {
  ASSERT_TRUE(HasAudioDevice()) << "the multimedia backend looked for devices before the server was up: run "
                                   "this suite alone (ctest -R MediaSoundTest)";
  const std::string song = MakeFixtureMovie(Path("song.mp3"), "");
  QStackedWidget notebook;
  for (int i = 0; i < 5; ++i) notebook.addWidget(new QWidget(&notebook));
  players_ = std::make_unique<TMediaPlayers>(notebook);
  std::vector<std::string> failed;
  players_->OnPlayFailed = [&](const std::string& path, const std::string&) { failed.push_back(path); };
  players_->CreateMediaPlayer();
  players_->PlayMedia(song);
  QMediaPlayer& player = *players_->MediaPlayer();
  EXPECT_TRUE(WaitFor([&] { return player.position() > 500; }))
      << "position " << player.position() << ", error " << player.errorString().toStdString();
  EXPECT_TRUE(failed.empty());
  players_.reset();  // before the notebook it watches
}

// The results page with its players, as the window makes them.
class MediaPageTest : public vt::testing::TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    tables_ = std::make_unique<TResultsTables>(Path("") + "/");
    ASSERT_TRUE(tables_->ActivateDB(Path(""), "Map", 0));
    TResultsPageParts parts;
    parts.Tables = [this] { return tables_.get(); };
    parts.FlvVolume = [] { return 40; };
    parts.SetStatusText = [this](const std::string& text) { statuses_.push_back(text); };
    page_ = std::make_unique<TResultsPage>(std::move(parts));
    page_->resize(1000, 700);
    page_->show();
    page_->Players().CreateMediaPlayer();
    root_ = page_->Tree().SetRoot("Films", Path("dl"));
  }
  void TearDown() override {
    page_.reset();
    tables_.reset();
    TDesktopTest::TearDown();
  }
  // Selects a node in the tree and shows it at once.
  void Show(TMapNode* node) {
    page_->ProjectMap()->setCurrentItem(node);
    page_->Tree().FlushChange();
  }
  TMapNode* Saved(const std::string& relative, int width, int height) {
    const std::string path = Path("dl/" + relative);
    if (relative.ends_with(".swf")) {
      WriteFile("dl/" + relative, "FWS");
    } else {
      MakeFixtureMovie(path, std::to_string(width) + "x" + std::to_string(height));
    }
    tables_->StoreFileMapEntry({"http://h/" + relative, path, "video/x-flv", 1, 0, 0, nullptr, 1, 0});
    return page_->Tree().PathToTree(root_, path, Path("dl") + "/", false);
  }

  std::unique_ptr<TResultsTables> tables_;
  std::unique_ptr<TResultsPage> page_;
  TMapNode* root_ = nullptr;
  std::vector<std::string> statuses_;
};

TEST_F(MediaPageTest, AnFlvOfUnknownSizeIsProbedStoredAndCentredAndASwfShowsItsPlaceholder) {
  TMapNode* movie = Saved("clip.flv", 320, 240);
  const std::string path = TResultsTree::GetMapNodePath(movie);
  Show(movie);
  int32_t width = 0, height = 0;
  tables_->GetFileMapDimensions(path, width, height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  QStackedWidget& notebook = *page_->ViewerNotebook();
  EXPECT_EQ(notebook.currentIndex(), kPageFlv);
  ASSERT_NE(page_->Players().FlvPlayer(), nullptr);
  EXPECT_EQ(page_->Players().FlvPlayer()->Volume(), 40);
  EXPECT_EQ(page_->Players().FlvPlayer()->geometry(),
            QRect((notebook.width() - 320) / 2, (notebook.height() - 240) / 2, 320, 240));
  // The player follows the viewer's size.
  page_->resize(700, 400);
  QApplication::processEvents();
  const QPoint offset = page_->Players().FlvPlayer()->geometry().center() - notebook.rect().center();
  EXPECT_LE(offset.manhattanLength(), 2);

  Show(Saved("anim.swf", 0, 0));
  EXPECT_EQ(page_->Players().FlvPlayer(), nullptr);
  EXPECT_EQ(notebook.currentIndex(), kPageViewer);
  EXPECT_EQ(page_->Preview().LastPlaceholder(), "SWFBMP0");

  // A file that will not play: its placeholder and a status text.
  WriteFile("dl/broken.mp4", std::string(2048, 'x'));
  Show(page_->Tree().PathToTree(root_, Path("dl/broken.mp4"), Path("dl") + "/", false));
  const std::string broken = Path("dl/broken.mp4");
  EXPECT_TRUE(WaitFor([&] {
    return std::any_of(statuses_.begin(), statuses_.end(),
                       [&](const std::string& text) { return text.starts_with(broken + ": "); });
  })) << ::testing::PrintToString(statuses_);
  EXPECT_TRUE(WaitFor([&] { return notebook.currentIndex() == kPageViewer; }));
}

// Under a real display: the playing FLV's picture is on the screen, inside
// the player's place in the viewer.
class MediaPlayersXvfbTest : public vt::testing::TXvfbTest {};

TEST_F(MediaPlayersXvfbTest, ThePlayingFlvIsOnTheScreenInTheVideoArea) {
  QWidget window;
  auto* notebook = new QStackedWidget(&window);
  for (int i = 0; i < 5; ++i) notebook->addWidget(new QWidget(notebook));
  window.resize(800, 600);
  notebook->resize(800, 600);
  window.move(0, 0);
  window.show();
  ASSERT_TRUE(WaitFor([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
  TMediaPlayers players(*notebook);
  players.CreateMediaPlayer();
  const std::string movie = MakeFixtureMovie(Path("a & b/clip.flv"), "320x240");
  notebook->setCurrentIndex(kPageFlv);
  players.SetMediaSize(320, 240, 320.0 / 240.0);
  players.PlayFlv(movie, "", "", 0);
  players.ViewerPanelResize();
  ASSERT_NE(players.FlvPlayer(), nullptr);
  QMediaPlayer& player = *players.FlvPlayer()->MediaPlayer();
  ASSERT_TRUE(WaitFor([&] { return player.position() > 300; })) << player.errorString().toStdString();
  player.pause();
  // The video surface draws the paused frame at its new size on its own
  // time: screenshots are taken until the picture fills most of the widget
  // (or the wait ends, and the checks below say what the screen showed).
  std::optional<QRect> blob;
  QRect video;
  WaitFor([&] {
    QApplication::processEvents();
    // The picture fills the video widget, which sits at the top of the
    // player's place (its controls under it).
    video = QRect(players.FlvPlayer()->VideoWidget()->mapToGlobal(QPoint(0, 0)),
                  players.FlvPlayer()->VideoWidget()->size());
    const QImage screen = vt::testing::ScreenShot("flv-playing");
    if (screen.isNull()) return true;
    blob = vt::testing::FindBlob(screen, kMovieColour, kColourTolerance);
    return blob.has_value() && blob->width() * blob->height() > video.width() * video.height() / 2;
  });
  ASSERT_TRUE(blob.has_value());
  EXPECT_TRUE(video.adjusted(-2, -2, 2, 2).contains(*blob))
      << "blob " << blob->x() << "," << blob->y() << " " << blob->width() << "x" << blob->height() << "; video "
      << video.x() << "," << video.y() << " " << video.width() << "x" << video.height();
  EXPECT_GT(blob->width() * blob->height(), video.width() * video.height() / 2);
}

}  // namespace
}  // namespace vt::ui
