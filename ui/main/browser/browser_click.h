// TBrowserClick: a sink for a document's events, attached to the document a
// TWebBrowser displays (TWebBrowser::AttachSink).
//
// While a sink is attached, a right click in the document runs the sink's
// Handler instead of opening any menu: neither the page's own handlers nor
// the engine's menu see it. Handler runs for every event the document
// hands over, with the sink as argument; the event's kind and the element
// it happened on are in the sink's fields at that moment. The sink stays
// attached until the browser leaves the document.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vt::ui {

class TWebBrowser;

class TBrowserClick {
 public:
  std::function<void(TBrowserClick& sender)> Handler;

  // The browser whose document holds the sink (null once detached).
  TWebBrowser* Browser = nullptr;

  // The last event: its kind ("contextmenu") and its element's lower-case
  // tag name, id, class attribute, picture or frame source and link target
  // (the nearest enclosing link's, "" when none), all absolute addresses.
  std::string EventType;
  std::string Tag;
  std::string Id;
  std::string ClassName;
  std::string Src;
  std::string Href;
  // The element a context menu is chosen by: the nearest of the element and
  // its ancestors that is a link, a table, a picture or the document's root,
  // with the same values of its own (its link target for a link, "" for
  // the others).
  std::string MenuTag;
  std::string MenuId;
  std::string MenuClass;
  std::string MenuSrc;
  std::string MenuHref;
  // Where the event happened, in the view's coordinates.
  int X = 0;
  int Y = 0;

  // Hands an event to Handler (when set).
  void Invoke();
};

// Makes a sink with `handler` and attaches it to `browser`'s displayed
// document. Returns the sink (the browser holds it as well).
std::shared_ptr<TBrowserClick> AttachBrowserClick(TWebBrowser& browser,
                                                  std::function<void(TBrowserClick& sender)> handler);

}  // namespace vt::ui
