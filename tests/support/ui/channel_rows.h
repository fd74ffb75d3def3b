// The download panel's "Channels" list as a person reads it: the rows that
// lie in the list's visible area and the texts of their columns, and a
// watch that reads them at every change while a crawl runs.
#pragma once

#include <QObject>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QTreeWidget;

namespace vt::testing {

struct TShownChannel {
  std::string Channel, Loaded, Length, Status, URL;
};

// The rows of `list` that show (at least in part) in its viewport, top to
// bottom; none while the list is hidden.
std::vector<TShownChannel> ShownChannels(const QTreeWidget& list);

// Whether `row` shows a live transfer of a URL that begins with `site`: the
// row has a URL there and a status that is neither "Empty" nor an ended
// transfer's ("complete", "aborted").
bool ShowsLiveTransfer(const TShownChannel& row, const std::string& site);

// One line a row, for a check's record.
std::string ChannelListing(const std::vector<TShownChannel>& rows);

// Reads the shown rows of `list` whenever the list paints its rows (the
// changes come faster than a test's waits see them) and keeps what a person
// watching the list saw of the transfers of `site`. `busier` is told, right
// after the paint, each time more shown rows are live at once than before.
class TChannelWatch : public QObject {
 public:
  TChannelWatch(QTreeWidget& list, std::string site, std::function<void(size_t live)> busier = {});
  ~TChannelWatch() override;
  TChannelWatch(const TChannelWatch&) = delete;
  TChannelWatch& operator=(const TChannelWatch&) = delete;

  // The shown rows at the moment the most of them showed live transfers.
  const std::vector<TShownChannel>& Busiest() const { return busiest_; }
  size_t MostLive() const { return mostLive_; }
  // Every URL of the site that a shown row named.
  const std::set<std::string>& URLs() const { return urls_; }
  // How many times the list painted its rows while watched.
  size_t Paints() const { return paints_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Read();

  QTreeWidget& list_;
  std::string site_;
  std::function<void(size_t)> busier_;
  std::vector<TShownChannel> busiest_;
  size_t mostLive_ = 0;
  std::set<std::string> urls_;
  size_t paints_ = 0;
};

}  // namespace vt::testing
