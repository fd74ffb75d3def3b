/*
 * Routes a document's events to a caller's function: the sink made here is shared with the
 * browser, and Invoke passes it to Handler.
 */
#include "ui/main/browser/browser_click.h"

#include "ui/main/browser/web_browser.h"

namespace vt::ui {

void TBrowserClick::Invoke() {
  if (Handler) Handler(*this);
}

std::shared_ptr<TBrowserClick> AttachBrowserClick(TWebBrowser& browser,
                                                  std::function<void(TBrowserClick& sender)> handler) {
  auto sink = std::make_shared<TBrowserClick>();
  sink->Handler = std::move(handler);
  browser.AttachSink(sink);
  return sink;
}

}  // namespace vt::ui
