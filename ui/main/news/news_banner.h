// The main window's side of the news loader: made and started at start-up,
// it keeps the banner's markup for the start page, names the update in the
// status bar while the browser page is shown, and reloads the start page
// when a new banner is ready while the start page is displayed.
//
// At start-up and at shutdown the default pack and the unpacked folder go,
// so the default pack is always written afresh when it is needed.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/main/news/news_loader.h"

namespace vt::ui {

// The news server's host when the "NewsHost" setting names none.
inline constexpr char kNewsHostSetting[] = "NewsHost";

// The language a language file is for: the two characters after the first
// "_" of its file name ("vt_en.int" is "en"); "" when it has no "_".
std::string NewsLanguageOf(const std::string& languageFile);

class TNewsBanner {
 public:
  struct THooks {
    // Whether the browser page is the one shown.
    std::function<bool()> BrowserPageShown;
    // Whether the address box holds the start page's placeholder text.
    std::function<bool()> StartPageShown;
    // The browser's Home command: the start page built and shown again.
    std::function<void()> ReloadStartPage;
    // Status-bar panel 0; `timeoutMs` 0 keeps the text.
    std::function<void(const std::string& text, int timeoutMs)> SetStatus;
  };
  explicit TNewsBanner(THooks hooks);
  // Frees the loader and deletes the default pack and the unpacked folder.
  ~TNewsBanner();
  TNewsBanner(const TNewsBanner&) = delete;
  TNewsBanner& operator=(const TNewsBanner&) = delete;

  // Makes the loader for `downloadFolder` + "News/" and starts it.
  void Start(const std::string& downloadFolder, const std::string& languageFile);
  // The banner's markup for the start page ("" before any pack was shown).
  const std::string& NewsPageText() const { return newsPageText_; }
  TNewsLoader* Loader() const { return loader_.get(); }

 private:
  void NewsStarted();
  void NewsReady();
  void NewsFinished();
  void DeleteShownFiles() const;

  THooks hooks_;
  std::unique_ptr<TNewsLoader> loader_;
  std::string newsFolder_;
  std::string newsPageText_;
  bool starting_ = false;
};

}  // namespace vt::ui
