/*
 * Connects a TNewsLoader to the main window through a set of hooks. Start names the news folder,
 * clears what an earlier run left there, sets the loader up and starts it; the loader's events
 * then copy its markup into newsPageText_, write to the status bar and ask for a reload of the
 * start page. A hook may be left empty, as it is tested before it is called.
 */
#include "ui/main/news/news_banner.h"

#include <string>
#include <utility>

#include "foundation/files/wide_files.h"
#include "foundation/text/encoding.h"
#include "foundation/text/text_helpers.h"
#include "foundation/ui/ui_strings.h"
#include "net/protocols.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/path_parts.h"
#include "ui/main/settings.h"

namespace vt::ui {

namespace {

constexpr int kTextUpdatingNews = 196;
constexpr int kTextUpdateNewsFinished = 197;
// How long the end of an update stays in the status bar.
constexpr int kStatusTimeoutMs = 10000;
constexpr char kDefaultNewsHost[] = "www.quorvane.com";

}  // namespace

std::string NewsLanguageOf(const std::string& languageFile) {
  const std::string name = platform::NameOf(languageFile, "/\\");
  const size_t underscore = name.find('_');
  // A name that ends in its underscore gives "" too, since substr may start at the very end.
  return underscore == std::string::npos ? std::string() : name.substr(underscore + 1, 2);
}

TNewsBanner::TNewsBanner(THooks hooks) : hooks_(std::move(hooks)) {}

TNewsBanner::~TNewsBanner() {
  // The loader goes first, since its destructor may still have to delete a partly fetched pack in
  // this folder. An empty newsFolder_ means Start never ran, and the paths would then be relative.
  loader_.reset();
  if (!newsFolder_.empty()) DeleteShownFiles();
}

void TNewsBanner::DeleteShownFiles() const {
  platform::DeleteFile(newsFolder_ + kDefaultNewsPack);
  foundation::WideDeleteFolderTree(foundation::Utf8ToWide(newsFolder_ + "Temp"));
}

void TNewsBanner::Start(const std::string& downloadFolder, const std::string& languageFile) {
  if (loader_ != nullptr) return;
  std::string folder = downloadFolder;
  if (!folder.empty() && folder.back() != platform::kPathDelim) folder += platform::kPathDelim;
  newsFolder_ = folder + "News" + platform::kPathDelim;
  DeleteShownFiles();
  // The window starts the loader before the engine, which would install the
  // protocols only then.
  net::InstallBuiltInProtocols();
  loader_ = std::make_unique<TNewsLoader>();
  TNewsLoader& loader = *loader_;
  loader.ProductId = 38;
  loader.Language = NewsLanguageOf(languageFile);
  loader.NewsFolder = newsFolder_;
  loader.UpdateInterval = 6;
  // A setting of blanks alone counts as none.
  std::string host(foundation::TrimBlanks(ReadSettingText(kNewsHostSetting, kDefaultNewsHost)));
  loader.NewsHost = host.empty() ? kDefaultNewsHost : host;
  loader.OnStarted = [this](TNewsLoader&) { NewsStarted(); };
  loader.OnNewsReady = [this](TNewsLoader&) { NewsReady(); };
  loader.OnFinished = [this](TNewsLoader&) { NewsFinished(); };
  // The window builds its start page after this; the pack shown now needs
  // no reload.
  starting_ = true;
  loader.Start();
  starting_ = false;
}

void TNewsBanner::NewsStarted() {
  if (hooks_.BrowserPageShown && hooks_.BrowserPageShown() && hooks_.SetStatus) {
    hooks_.SetStatus(foundation::UITextOr(kTextUpdatingNews, "Updating news"), 0);
  }
}

void TNewsBanner::NewsReady() {
  newsPageText_ = loader_->NewsPageText();
  if (!starting_ && hooks_.BrowserPageShown && hooks_.BrowserPageShown() && hooks_.StartPageShown &&
      hooks_.StartPageShown() && hooks_.ReloadStartPage) {
    hooks_.ReloadStartPage();
  }
}

void TNewsBanner::NewsFinished() {
  // CurrentPack may be a full path or, after a completed update, a bare name; NameOf turns both
  // into the name ShowPack wants. For an unchanged pack ShowPack returns early, so no reload
  // follows.
  loader_->ShowPack(platform::NameOf(loader_->CurrentPack(), "/\\"));
  newsPageText_ = loader_->NewsPageText();
  if (hooks_.BrowserPageShown && hooks_.BrowserPageShown() && hooks_.SetStatus) {
    hooks_.SetStatus(foundation::UITextOr(kTextUpdateNewsFinished, "Update news finished"), kStatusTimeoutMs);
  }
}

}  // namespace vt::ui
