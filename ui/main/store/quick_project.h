// The quick project: a complete project made at once for the page in the
// address box, from the project template and the kinds of files the browser
// panel has ticked, without the wizard.
//
// Its name comes from the address: the text after the first "//" (the whole
// address when it has none), made file-name safe, less one trailing "_"
// ("http://site/gallery/" gives "site_gallery"), and cut to
// kMaxProjectNameLength bytes (project_names.h) so that it can name the
// project's files.
// Addresses that differ only in their scheme give the same name.
//
// Main thread only.
#pragma once

#include <string>

namespace vt::ui {

class TXMLTemplate;

// The kinds of files to take, as the browser panel's boxes are ticked.
struct TQuickKinds {
  bool Images = false, Flash = false, Audio = false, Programs = false, Video = false, Documents = false;
  bool Any() const { return Images || Flash || Audio || Programs || Video || Documents; }
};

// The extensions each of the panel's file groups adds to "other".
inline constexpr char kFlashTypes[] = "swf,flv,";
inline constexpr char kDocumentTypes[] = "doc,wri,xls,ppt,txt,rtf,pdf,odt,odp,";
inline constexpr char kProgramTypes[] = "exe,rar,zip,cab,jar,com,arj,7z,";

// The project name of `address` ("" when nothing of a name is left: an
// empty address, or a scheme alone).
std::string QuickProjectName(const std::string& address);

// Whether a quick project can be made of `address`: it has a name that can
// name a project, and is neither the address box's `placeholder` nor
// "about:blank".
bool QuickAddressUsable(const std::string& address, const std::string& placeholder);

// Sets the template's values of a quick project named `name` for `address`,
// saving into `downloadFolder` (with trailing separator) + name + ".images/",
// in the order that makes the limits of pictures win over video and audio.
void FillQuickTemplate(TXMLTemplate& xml, const std::string& name, const std::string& address,
                       const std::string& downloadFolder, const TQuickKinds& kinds);

}  // namespace vt::ui
