// TMediaPlayers: the players of the results viewer's pages, as the preview
// uses them.
//
// - The media player (page "Wmp"): audio and video through Qt Multimedia, a
//   TFlvPlayer (picture and controls) filling its page, driven directly. Made by CreateMediaPlayer at
//   the end of the window's start; missing until then, and for good when Qt
//   Multimedia has no backend here.
// - The Flash viewer (page "Flash"): a TShockwaveFlashEx, which this system
//   does not have: Flash movies are shown as placeholders.
// - The FLV player (page "FLV"): a TFlvPlayer made for each FLV file shown
//   and freed when another file is shown; it needs Qt Multimedia as the media
//   player does. The window drives it with the player's four calls.
//
// ViewerPanelResize lays the player of the current page out for the movie's
// size; it runs again whenever the viewer notebook changes size.
//
// A file that will not play is reported through OnPlayFailed (path, reason).
//
// Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "ui/main/results/results_preview.h"

class QMediaPlayer;
class QStackedWidget;
class QVideoWidget;

namespace vt::ui {

class TFlvPlayer;

// The Flash control with mouse events. No Flash player exists on this
// system: Create always fails, so the window's Flash viewer stays missing.
class TShockwaveFlashEx {
 public:
  struct ENotAvailable : std::runtime_error {
    ENotAvailable() : std::runtime_error("the Flash player is not available") {}
  };
  static bool Available() { return false; }
  [[noreturn]] static std::unique_ptr<TShockwaveFlashEx> Create() { throw ENotAvailable(); }
};

class TMediaPlayers : public QObject, public TPreviewPlayers {
  Q_OBJECT

 public:
  // `notebook` is the viewer notebook; its pages 2 and 4 take the players.
  explicit TMediaPlayers(QStackedWidget& notebook);
  ~TMediaPlayers() override;

  // Makes the media player; throws when Qt Multimedia cannot play here.
  void CreateMediaPlayer();

  // FLVVolume: read for each new FLV player, written by its "volume" command.
  std::function<int()> FlvVolume;
  std::function<void(int volume)> SetFlvVolume;
  std::function<void(const std::string& path, const std::string& reason)> OnPlayFailed;

  // --- TPreviewPlayers
  bool MediaPlayerAvailable() const override { return mediaView_ != nullptr; }
  void CloseMedia() override;
  void PlayMedia(const std::string& path) override;
  std::string MediaFile() const override;
  bool FlashAvailable() const override { return false; }
  bool FlvAvailable() const override { return MediaPlayerAvailable(); }
  bool HasFlvPlayer() const override { return flvPlayer_ != nullptr; }
  void FreeFlvPlayer() override;
  void PlayFlv(const std::string& path, const std::string& playerMovie, const std::string& skinMovie,
               int volume) override;
  void SetMediaSize(int width, int height, double aspect) override;
  void ViewerPanelResize() override;

  // Sends one request to the FLV player (its reply is not used).
  void CallFLVPlayer(const std::string& function, const std::string& argument);
  // The FLV player's commands: "volume" stores its volume.
  void FLVPlayerFSCommand(const std::string& command, const std::string& argument);

  QMediaPlayer* MediaPlayer() const;
  QVideoWidget* MediaVideo() const;
  TFlvPlayer* FlvPlayer() const { return flvPlayer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStackedWidget& notebook_;
  QWidget* mediaPage_ = nullptr;
  QWidget* flvPage_ = nullptr;
  TFlvPlayer* mediaView_ = nullptr;  // the media page's player, with its controls
  TFlvPlayer* flvPlayer_ = nullptr;
  int mediaWidth_ = 1, mediaHeight_ = 1;
  double mediaAspect_ = 1.0;
};

}  // namespace vt::ui
