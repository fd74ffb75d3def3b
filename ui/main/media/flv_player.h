// TFlvPlayer: the FLV page's player, also the media page's. It takes the window's requests (see
// flv_calls.h) through CallFunction, plays the file it is given with Qt
// Multimedia (the picture in a video widget, the sound through the default
// audio output), and has its own controls under the picture: play/pause, a
// seek bar and a volume bar. Moving the volume bar sends the "volume"
// command with the new volume as its text.
//
// A file that cannot be played is reported through OnError once.
//
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAudioOutput;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoSink;
class QVideoWidget;

namespace vt::ui {

// Whether the machine has a sound device. Without one the players play
// silently: no audio output is attached (the multimedia backend's audio
// thread would write to a device that is not there).
bool HasAudioDevice();

class TFlvPlayer : public QWidget {
  Q_OBJECT

 public:
  explicit TFlvPlayer(QWidget* parent = nullptr);
  ~TFlvPlayer() override;

  // Runs one request; the reply is empty (nothing the window reads). A
  // request the player does not know is ignored.
  std::string CallFunction(const std::string& request);

  // The player's commands (command, argument).
  std::function<void(const std::string& command, const std::string& argument)> OnFSCommand;
  // A file that could not be played (path, reason).
  std::function<void(const std::string& path, const std::string& reason)> OnError;

  // Plays a file directly (the media page's use of the player).
  void Play(const std::string& path);
  // Stops and lets go of the file.
  void Close();
  bool Playing() const;
  void Stop();
  // The file set by FLVSetVideo, the skin by FLVSetSkin, the volume (0 to 100).
  const std::string& Video() const { return video_; }
  const std::string& Skin() const { return skin_; }
  int Volume() const;
  // The requests in the order they came.
  const std::vector<std::string>& Requests() const { return requests_; }

  QMediaPlayer* MediaPlayer() const { return player_; }
  QVideoWidget* VideoWidget() const { return videoWidget_; }
  QVideoSink* VideoSink() const;
  QSlider* VolumeBar() const { return volumeBar_; }
  QSlider* SeekBar() const { return seekBar_; }
  // The movie's length in milliseconds: the player's, or, for a movie whose
  // streams do not give theirs, the time of the file's last tag; 0 unknown.
  int64_t Duration() const;

 private:
  void SetVolume(int volume);
  void UpdateSeekBar();

  QMediaPlayer* player_ = nullptr;
  QAudioOutput* audio_ = nullptr;
  QVideoWidget* videoWidget_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QSlider* seekBar_ = nullptr;
  QSlider* volumeBar_ = nullptr;
  std::string video_;
  int64_t endTime_ = 0;  // from the file, for a movie the player gives no length
  std::string skin_;
  std::vector<std::string> requests_;
  bool errorReported_ = false;
};

}  // namespace vt::ui
