// The project elements the new-project wizard writes for a project of
// pictures that follows links to depth 10 within its start URL, with no size
// or dimension limits and a folder per server.
#pragma once

#include <map>
#include <string>

namespace vt::testing {

inline const std::map<std::string, std::string>& PictureProjectElements() {
  static const std::map<std::string, std::string> elements{{"depth", "10"},
                                                           {"followlinks", "1"},
                                                           {"graphics", "1"},
                                                           {"minsize", "0"},
                                                           {"maxsize", "0"},
                                                           {"minwidth", "0"},
                                                           {"maxwidth", "0"},
                                                           {"minheight", "0"},
                                                           {"maxheight", "0"},
                                                           {"banners", "0"},
                                                           {"subdir", "1"},
                                                           {"loadfromstartingserver", "1"},
                                                           {"loadwithinstartingurl", "1"}};
  return elements;
}

}  // namespace vt::testing
