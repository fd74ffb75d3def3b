// The main window's news banner: the loader made at start-up and its
// status lines and start-page reloads.
#include <QStackedWidget>
#include <QStatusBar>

#include "ui/main/browser/browser_page.h"
#include "ui/main/main_form.h"
#include "ui/main/news/news_banner.h"

namespace vt::ui {

void TMainForm::StartNews() {
  if (news_ != nullptr) return;
  TNewsBanner::THooks hooks;
  hooks.BrowserPageShown = [this] {
    return pages_ != nullptr && browserPage_ != nullptr && pages_->currentWidget() == browserPage_;
  };
  hooks.StartPageShown = [this] { return browserPage_ != nullptr && browserPage_->HoldsPlaceholder(); };
  hooks.ReloadStartPage = [this] {
    if (browserPage_ != nullptr && browserPage_->Browser() != nullptr) browserPage_->HomeClick();
  };
  hooks.SetStatus = [this](const std::string& text, int timeoutMs) {
    statusBar_->showMessage(QString::fromStdString(text), timeoutMs);
  };
  news_ = std::make_shared<TNewsBanner>(std::move(hooks));
  news_->Start(defaultDownloadFolder_, currentLanguageFile_);
}

}  // namespace vt::ui
