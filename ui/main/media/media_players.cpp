/*
 * Keeps one lasting player on the media page and makes a new one on the FLV page for each FLV
 * file. Calls to the FLV player go out as request text, its volume command comes back to
 * SetFlvVolume, and failures of either player reach OnPlayFailed. SetMediaSize only stores the
 * movie's size; ViewerPanelResize turns it into a place on the FLV page, so the size has to be set
 * first.
 */
#include "ui/main/media/media_players.h"

#include <QEvent>
#include <QMediaPlayer>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "ui/main/media/flv_calls.h"
#include "ui/main/media/flv_player.h"
#include "ui/main/session_log.h"

namespace vt::ui {

// The pages are looked up once, so they must already be in the notebook. A missing page is null,
// and no player is made for it.
TMediaPlayers::TMediaPlayers(QStackedWidget& notebook) : notebook_(notebook) {
  mediaPage_ = notebook_.widget(kPageMedia);
  flvPage_ = notebook_.widget(kPageFlv);
  notebook_.installEventFilter(this);
}

// The notebook is used here, so it must outlive this object. The media player is closed but not
// deleted, as it belongs to its page.
TMediaPlayers::~TMediaPlayers() {
  notebook_.removeEventFilter(this);
  FreeFlvPlayer();
  if (mediaView_ != nullptr) mediaView_->Close();
}

void TMediaPlayers::CreateMediaPlayer() {
  if (mediaView_ != nullptr || mediaPage_ == nullptr) return;
  auto view = std::make_unique<TFlvPlayer>(mediaPage_);
  // On this throw the unique_ptr deletes the view and mediaView_ stays null, so both
  // MediaPlayerAvailable and FlvAvailable keep answering false. After release() the page is the
  // owner.
  if (!view->MediaPlayer()->isAvailable()) throw std::runtime_error("no media backend is available");
  mediaView_ = view.release();
  mediaView_->setObjectName(QStringLiteral("MediaPlayer"));
  auto* layout = new QVBoxLayout(mediaPage_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mediaView_);
  mediaView_->OnError = [this](const std::string& file, const std::string& reason) {
    LogFailure("ShowMapNode: " + file + " cannot be played: " + reason);
    if (OnPlayFailed) OnPlayFailed(file, reason);
  };
}

void TMediaPlayers::CloseMedia() {
  if (mediaView_ != nullptr) mediaView_->Close();
}

void TMediaPlayers::PlayMedia(const std::string& path) {
  if (mediaView_ != nullptr) mediaView_->Play(path);
}

std::string TMediaPlayers::MediaFile() const {
  return mediaView_ != nullptr ? mediaView_->Video() : std::string();
}

QMediaPlayer* TMediaPlayers::MediaPlayer() const {
  return mediaView_ != nullptr ? mediaView_->MediaPlayer() : nullptr;
}

QVideoWidget* TMediaPlayers::MediaVideo() const {
  return mediaView_ != nullptr ? mediaView_->VideoWidget() : nullptr;
}

void TMediaPlayers::FreeFlvPlayer() {
  if (flvPlayer_ == nullptr) return;
  flvPlayer_->Stop();
  delete flvPlayer_;
  flvPlayer_ = nullptr;
}

void TMediaPlayers::PlayFlv(const std::string& path, const std::string& /*playerMovie*/, const std::string& skinMovie,
                            int volume) {
  // FlvAvailable depends on the media player, so CreateMediaPlayer must have succeeded before an
  // FLV can play.
  if (!FlvAvailable() || flvPage_ == nullptr) return;
  FreeFlvPlayer();
  flvPlayer_ = new TFlvPlayer(flvPage_);
  // The callbacks are set before the first request, so an error raised while the file loads is not
  // lost.
  flvPlayer_->OnFSCommand = [this](const std::string& command, const std::string& argument) {
    FLVPlayerFSCommand(command, argument);
  };
  flvPlayer_->OnError = [this](const std::string& file, const std::string& reason) {
    LogFailure("ShowMapNode: " + file + " cannot be played: " + reason);
    if (OnPlayFailed) OnPlayFailed(file, reason);
  };
  // A child widget added to a page that is already visible stays hidden until it is shown.
  flvPlayer_->show();
  // The player draws its own controls; a skin movie, when there is one, is
  // named to it all the same.
  CallFLVPlayer(kFLVSetSkin, skinMovie);
  CallFLVPlayer(kFLVSetVideo, path);
  CallFLVPlayer(kFLVChangeVolume, std::to_string(volume));
  // FLVPlay takes no argument, so its fixed request is sent instead of going through
  // CallFLVPlayer, which would add an empty one. It comes last so that play starts with the file
  // and volume set.
  if (flvPlayer_ != nullptr) flvPlayer_->CallFunction(kFLVPlayRequest);
}

void TMediaPlayers::CallFLVPlayer(const std::string& function, const std::string& argument) {
  if (flvPlayer_ != nullptr) flvPlayer_->CallFunction(FLVInvokeText(function, argument));
}

void TMediaPlayers::FLVPlayerFSCommand(const std::string& command, const std::string& argument) {
  // The comparison is exact: "Volume" is ignored, while "volume" with "35.5" stores 35.
  if (command != kFLVVolumeCommand) return;
  if (SetFlvVolume) SetFlvVolume(FLVVolumeOfArgument(argument));
}

void TMediaPlayers::SetMediaSize(int width, int height, double aspect) {
  mediaWidth_ = width;
  mediaHeight_ = height;
  mediaAspect_ = aspect;
}

void TMediaPlayers::ViewerPanelResize() {
  const int page = notebook_.currentIndex();
  // The FLV player is in no layout, so its geometry is set by hand, and only while its page is
  // current: 320x240 in an 800x600 notebook lands at 240, 180. flvPage_ cannot be null here, since
  // PlayFlv makes no player without it.
  if (page == kPageFlv && flvPlayer_ != nullptr) {
    const TPlayerRect rect = PlayerRect(mediaWidth_, mediaHeight_, mediaAspect_, notebook_.width(), notebook_.height());
    flvPlayer_->setGeometry(rect.Left, rect.Top, rect.Width, rect.Height);
    flvPage_->update();
  }
  // The media player fills its page through the page's layout.
}

bool TMediaPlayers::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends the resize event after the new size is set, so the layout reads the current width and
  // height. The event is passed on, and the notebook still handles it itself.
  if (watched == &notebook_ && event->type() == QEvent::Resize) ViewerPanelResize();
  return QObject::eventFilter(watched, event);
}

}  // namespace vt::ui
