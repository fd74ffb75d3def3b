// Feeds arbitrary bytes to the feed loader and reads back everything the
// crawl engine reads of the model, whether the load succeeded or not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "script/feeds/feed_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vt::script;
  TFeedReader reader;
  try {
    reader.LoadFromStream(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    // Every failure is an exception; the model keeps what was read.
  }
  const TRSSChannel& channel = reader.Channel();
  size_t total = channel.Required.GetTitle().size() + channel.Required.GetLink().size() +
                 channel.Required.GetDesc().size() + channel.Optional.Image.Required.GetURL().size() +
                 channel.Optional.Copyright.size() + channel.Optional.Docs.size();
  if (channel.Required.GetTitle().empty() || channel.Optional.Image.Required.GetURL().empty()) std::abort();
  const int width = channel.Optional.Image.Optional.GetWidth();
  const int height = channel.Optional.Image.Optional.GetHeight();
  if (width < 0 || width > 144 || height < 0 || height > 400 || channel.Optional.GetTTL() < 0) std::abort();
  for (int i = 0; i < reader.Items().Count(); ++i) {
    const TRSSItem& item = reader.Items().GetItem(i);
    total += item.Link.size() + item.Title.size() + item.Description.size() + item.Comments.size() +
             item.Author.Name.size() + item.Author.URL.size() + item.Author.EMail.size();
  }
  return total == SIZE_MAX ? 1 : 0;
}
