// The viewer's players: the FLV player's requests and its "volume" command,
// the layout of a player in the viewer, and real files played through Qt
// Multimedia. The movies are made at test time by Debian's ffmpeg: two
// seconds of one colour (and a tone), so a frame's colour tells that the
// picture came through.
#include "ui/main/media/media_players.h"

#include <gtest/gtest.h>

#include <QMediaPlayer>
#include <QProcess>
#include <QSlider>
#include <QStackedWidget>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ui/desktop_fixture.h"
#include "tests/support/ui/screen_checks.h"
#include "ui/main/media/flv_calls.h"
#include "ui/main/media/flv_player.h"
#include "ui/main/results/results_preview.h"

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

  // Two seconds of the fixture colour at `size` (and a tone), in `relative`.
  std::string MakeMovie(const std::string& relative, const std::string& size = "320x240") {
    const std::string path = Path(relative);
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
    EXPECT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), arguments), 0) << "ffmpeg failed for " << relative;
    return path;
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

}  // namespace
}  // namespace vt::ui
