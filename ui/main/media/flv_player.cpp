/*
 * Shows one movie at a time above a bar of controls. Requests arrive as text in CallFunction,
 * which parses them and drives the QMediaPlayer; the player's signals then update the play button
 * and seek bar. Volume travels both ways: a change of the bar goes out through OnFSCommand, while
 * a requested volume goes through SetVolume, which sends nothing back. Seeking and the seek bar
 * both measure against Duration().
 */
#include "ui/main/media/flv_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <algorithm>
#include <fstream>
#include <vector>

#include "foundation/media/movie_size.h"
#include "ui/main/media/flv_calls.h"

namespace vt::ui {

namespace {

// The seek bar counts thousandths of the movie, so its range stays the same whatever the length.
constexpr int kSeekSteps = 1000;

int VolumeOfText(const std::string& text) {
  // The window sends whole numbers; anything else plays at full volume.
  return FLVVolumeOfArgument(text);
}

// The last tag lies well within this much of the file's end.
constexpr int64_t kFlvTailBytes = 64 * 1024;

// The length of the FLV at `path` from its last tag (0 when unknown).
int64_t FlvEndTime(const std::string& path) {
  // Opening at the end makes tellg() give the file's size.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return 0;
  const int64_t size = file.tellg();
  const int64_t count = std::min(size, kFlvTailBytes);
  // A size of 0, or -1 from a failed tellg(), gives an empty buffer here and the result 0 below. A
  // 1 MiB file has its last 65536 bytes read; one shorter than that is read whole.
  std::vector<uint8_t> tail(static_cast<size_t>(std::max<int64_t>(count, 0)));
  file.seekg(size - count);
  if (count <= 0 || !file.read(reinterpret_cast<char*>(tail.data()), count)) return 0;
  int64_t milliseconds = 0;
  return foundation::ProbeFlvEndTime(tail.data(), count, milliseconds) ? milliseconds : 0;
}

}  // namespace

bool HasAudioDevice() {
  return !QMediaDevices::defaultAudioOutput().isNull();
}

// The widgets, the player and the audio output are children of this widget, so Qt deletes them
// with it.
TFlvPlayer::TFlvPlayer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FLVPlayer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  videoWidget_ = new QVideoWidget(this);
  videoWidget_->setObjectName(QStringLiteral("FLVVideo"));
  layout->addWidget(videoWidget_, 1);

  auto* controls = new QWidget(this);
  controls->setObjectName(QStringLiteral("FLVSkin"));
  auto* bar = new QHBoxLayout(controls);
  bar->setContentsMargins(2, 2, 2, 2);
  playButton_ = new QToolButton(controls);
  playButton_->setObjectName(QStringLiteral("FLVPlayPause"));
  playButton_->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  seekBar_ = new QSlider(Qt::Horizontal, controls);
  seekBar_->setObjectName(QStringLiteral("FLVSeek"));
  seekBar_->setRange(0, kSeekSteps);
  volumeBar_ = new QSlider(Qt::Horizontal, controls);
  volumeBar_->setObjectName(QStringLiteral("FLVVolume"));
  volumeBar_->setRange(0, 100);
  volumeBar_->setMaximumWidth(100);
  bar->addWidget(playButton_);
  bar->addWidget(seekBar_, 1);
  bar->addWidget(volumeBar_);
  layout->addWidget(controls);

  player_ = new QMediaPlayer(this);
  audio_ = new QAudioOutput(this);
  // audio_ exists even when it is not attached, so the volume code needs no check for a missing
  // device.
  if (HasAudioDevice()) player_->setAudioOutput(audio_);
  player_->setVideoOutput(videoWidget_);

  // The click does not touch the icon; playbackStateChanged sets it, so it also follows requests
  // and the end of the movie.
  connect(playButton_, &QToolButton::clicked, this, [this] {
    if (Playing()) {
      player_->pause();
    } else {
      player_->play();
    }
  });
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    playButton_->setIcon(
        style()->standardIcon(state == QMediaPlayer::PlayingState ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  });
  connect(player_, &QMediaPlayer::positionChanged, this, [this] { UpdateSeekBar(); });
  // Dragging to 250 in a 2000 ms movie seeks to 500 ms. With no known length the drag does
  // nothing.
  connect(seekBar_, &QSlider::sliderMoved, this, [this](int value) {
    if (Duration() > 0) player_->setPosition(Duration() * value / kSeekSteps);
  });
  // Only the user's moves become commands; the window's own changes are
  // made with the bar's signals blocked.
  connect(volumeBar_, &QSlider::valueChanged, this, [this](int value) {
    audio_->setVolume(static_cast<float>(value) / 100.0f);
    if (OnFSCommand) OnFSCommand(kFLVVolumeCommand, std::to_string(value));
  });
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
    // Later errors of the same file are dropped until FLVSetVideo clears the flag.
    if (error == QMediaPlayer::NoError || errorReported_) return;
    errorReported_ = true;
    if (OnError) OnError(video_, text.isEmpty() ? std::string("cannot be played") : text.toStdString());
  });
}

// This body runs before QWidget deletes the children, so player_ is still valid here.
TFlvPlayer::~TFlvPlayer() {
  // The player lets go of the file before its outputs go.
  player_->stop();
  player_->setSource(QUrl());
}

std::string TFlvPlayer::CallFunction(const std::string& request) {
  // Stored before parsing, so Requests() also holds text that is refused or ignored.
  requests_.push_back(request);
  const std::optional<TFLVCall> call = ParseFLVInvoke(request);
  if (!call) return {};
  const std::string argument = call->Argument.value_or("");
  if (call->Function == kFLVSetSkin) {
    // The player draws its own controls; the skin is kept for its name only.
    skin_ = argument;
  } else if (call->Function == kFLVSetVideo) {
    video_ = argument;
    // The flag, path and end time are set before setSource, so an error raised while loading is
    // reported, and under the new file's name.
    errorReported_ = false;
    endTime_ = FlvEndTime(argument);
    player_->setSource(QUrl::fromLocalFile(QString::fromStdString(argument)));
  } else if (call->Function == kFLVChangeVolume) {
    SetVolume(VolumeOfText(argument));
  } else if (call->Function == kFLVPlay) {
    player_->play();
  } else if (call->Function == "FLVPause") {
    player_->pause();
  } else if (call->Function == "FLVStop") {
    player_->stop();
  } else if (call->Function == "FLVSeekPercent") {
    // A percentage has the same 0 to 100 range as a volume, so the same parser serves, and text
    // without leading digits means 100. "50" in a 1900 ms movie seeks to 950 ms.
    const int percent = FLVVolumeOfArgument(argument);
    if (Duration() > 0) player_->setPosition(Duration() * percent / 100);
  }
  return {};
}

// Uses the same requests as the window, so this path is escaped and recorded like any other.
void TFlvPlayer::Play(const std::string& path) {
  CallFunction(FLVInvokeText(kFLVSetVideo, path));
  CallFunction(kFLVPlayRequest);
}

// Stopping alone keeps the source set; the empty URL is what releases it.
void TFlvPlayer::Close() {
  player_->stop();
  player_->setSource(QUrl());
  video_.clear();
}

bool TFlvPlayer::Playing() const {
  return player_->playbackState() == QMediaPlayer::PlayingState;
}

void TFlvPlayer::Stop() {
  player_->stop();
}

// The bar itself holds the current volume; there is no separate field to keep in step.
int TFlvPlayer::Volume() const {
  return volumeBar_->value();
}

QVideoSink* TFlvPlayer::VideoSink() const {
  return videoWidget_->videoSink();
}

// With the bar's signals blocked its valueChanged handler does not run, so no command goes out and
// the audio output has to be set here as well: 35 becomes 0.35.
void TFlvPlayer::SetVolume(int volume) {
  const QSignalBlocker blocker(volumeBar_);
  volumeBar_->setValue(volume);
  audio_->setVolume(static_cast<float>(volume) / 100.0f);
}

// endTime_ also serves while the player has not yet learned the length of a newly set file.
int64_t TFlvPlayer::Duration() const {
  return player_->duration() > 0 ? player_->duration() : endTime_;
}

void TFlvPlayer::UpdateSeekBar() {
  const int64_t duration = Duration();
  // A handle the user is holding is left alone, and an unknown length would mean dividing by zero
  // below.
  if (seekBar_->isSliderDown() || duration <= 0) return;
  const QSignalBlocker blocker(seekBar_);
  // The cap matters when the length is the last tag's time, since play can run past it: 1950 of
  // 1900 ms gives 1026, shown as 1000.
  seekBar_->setValue(static_cast<int>(std::min<int64_t>(player_->position() * kSeekSteps / duration, kSeekSteps)));
}

}  // namespace vt::ui
