// TfrmProgress: the busy animation shown over the viewer while a large
// folder is listed. A borderless box the size of its animation (a spinning
// ring of dots, 100 x 100), whose white is transparent; showing it starts
// the animation and closing or hiding it stops it.
//
// Main thread only.
#pragma once

#include <QByteArray>
#include <QWidget>

class QBuffer;
class QLabel;
class QMovie;

namespace vt::ui {

// The animation picture: an animated GIF of `frames` frames, `side` pixels
// square, white (palette index 0) transparent, looping for ever.
QByteArray BusyAnimationGif(int side = 100, int frames = 8);

class TfrmProgress : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmProgress(QWidget* parent = nullptr);
  ~TfrmProgress() override;

  QLabel* Animator() const { return animator_; }
  QMovie* Movie() const { return movie_; }

  // Shows the box centred over `panel` (its parent) and draws its first
  // frame at once.
  void ShowCentred();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QByteArray gif_;
  QBuffer* buffer_ = nullptr;
  QMovie* movie_ = nullptr;
  QLabel* animator_ = nullptr;
};

}  // namespace vt::ui
