// The browser tests' site: nginx serving small pages written by the test,
// with a Basic-auth location, and helpers that wait on the browser's events.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/access_log.h"
#include "tests/support/nginx_server.h"
#include "tests/support/ui/desktop_fixture.h"
#include "ui/main/browser/web_browser.h"

namespace vt::testing {

inline constexpr char kAuthUser[] = "visitor";
inline constexpr char kAuthPassword[] = "open sesame";

// A page of `title` whose body is `body`.
inline std::string HtmlPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body +
         "</body></html>\n";
}

class TBrowserSiteTest : public TDesktopTest {
 protected:
  void SetUp() override {
    TDesktopTest::SetUp();
    std::filesystem::create_directories(Path("site/private"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    for (int i = 0; i < 50; ++i) picture.save(QString::fromStdString(Path("site/pic" + std::to_string(i) + ".png")));
    WriteFile("site/private/index.html", HtmlPage("secret", "<p>inside</p>"));
    WriteFile("htpasswd", std::string(kAuthUser) + ":{PLAIN}" + kAuthPassword + "\n");
    ASSERT_TRUE(nginx_.Start(Path("site"),
                             "    types { text/html html; image/png png; text/plain txt; }\n"
                             "    location /private/ { auth_basic \"members\"; auth_basic_user_file " +
                                 Path("htpasswd") + "; }\n"));
  }

  std::string Url(const std::string& path) const { return nginx_.Url(path); }
  // The paths nginx was asked for so far.
  std::vector<std::string> RequestedPaths() const {
    std::vector<std::string> paths;
    for (const TLogged& request : Requests(ReadFile(nginx_.ConfigFolder() + "/access.log"))) {
      paths.push_back(request.path);
    }
    return paths;
  }
  bool Requested(const std::string& path) const {
    for (const std::string& requested : RequestedPaths()) {
      if (requested == path) return true;
    }
    return false;
  }

  // Counts the browser's completed documents; WaitForDocument waits for the
  // next one and returns its address ("" on time-out).
  void Watch(vt::ui::TWebBrowser& browser) {
    browser.OnDocumentComplete = [this](const std::string& url) { completed_.push_back(url); };
  }
  std::string WaitForDocument() {
    const size_t before = seen_;
    if (!WaitFor([&] { return completed_.size() > before; })) return "";
    seen_ = before + 1;
    return completed_[before];
  }
  // Navigates and waits for the document.
  std::string Load(vt::ui::TWebBrowser& browser, const std::string& url) {
    seen_ = completed_.size();
    browser.Navigate(url);
    return WaitForDocument();
  }
  // Runs `script` in the page's own world (or `world`) and waits for its
  // result.
  static QVariant Evaluate(vt::ui::TWebBrowser& browser, const QString& script,
                           quint32 world = QWebEngineScript::MainWorld) {
    QVariant result;
    bool done = false;
    browser.Page().runJavaScript(script, world, [&](const QVariant& value) {
      result = value;
      done = true;
    });
    WaitFor([&] { return done; });
    return result;
  }

  TNginxServer nginx_;
  std::vector<std::string> completed_;
  size_t seen_ = 0;
};

}  // namespace vt::testing
