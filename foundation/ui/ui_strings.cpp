/*
 * Holds the program's texts in one process-wide vector whose index is the text number. The table
 * is filled either from the built-in English list or from a caller's list laid over what is there,
 * and is read through two lookups that differ in how they treat a number outside it. Both lookups
 * check against the table's current size, not the built-in count, so a text exists only once
 * something has filled its place.
 */
#include "foundation/ui/ui_strings.h"

#include <stdexcept>
#include <utility>

#include "foundation/text/encoding.h"

namespace vt::foundation {

namespace {

// One built-in text with its place in the table. Since each row carries its number, a gap in the
// list does not shift the texts after it.
struct TBuiltinText {
  // Used as an index without a check when the table is loaded, so it must lie from 0 to
  // kBuiltinUITextCount - 1. A new text numbered 200 needs that constant raised to 201 first.
  int number;
  // Points to a string literal, which lives as long as the program; loading copies it into the
  // table. Placeholders such as the %s in text 66, the tabs in text 194 and the leading blanks of
  // text 21 are copied as they stand.
  const char16_t* text;
};

// The built-in English texts by number. Numbers that are missing hold texts the
// program never shows; they stay empty so that the later numbers keep their place.
constexpr TBuiltinText kBuiltinTexts[] = {
    {0, u"Error using pages!"},
    {1, u"Unknown error!"},
    {2, u"Cannot load settings from registry!"},
    {3, u"Cannot execute Project!"},
    {4, u"Are you sure to owerwrite Project named"},
    {5, u"Do you want to delete all Project files?"},
    {6, u"Do you want to delete this Project?"},
    {7, u"Are you sure to exit?"},
    {8, u"Delete this file?"},
    {9, u"Download directory"},
    {10, u"Select download directory"},
    {11, u"Temporary directory"},
    {12, u"Select temporary directory"},
    {13, u"Projects directory"},
    {14, u"Select projects directory"},
    {15, u"Destination folder"},
    {16, u"Select destination folder"},
    {17, u"Downloading"},
    {18, u"Downloaded files:"},
    {19, u"Saved files:"},
    {20, u"Files in queue:"},
    {21, u"              All:"},
    {22, u"Errors:"},
    {23, u"Saved size:"},
    {24, u"URL(s): "},
    {25, u", Selected: "},
    {26, u"Resume"},
    {27, u"Suspend"},
    {28, u"Queue files"},
    {29, u"All files"},
    {30, u"Suspend to file"},
    {31, u"Resume from file"},
    {32, u"Project settings"},
    {33, u"Setup Project settings"},
    {34, u"LiveStream"},
    {35, u"Files of"},
    {36, u"Projects"},
    {37, u"Open Project"},
    {38, u"New name"},
    {39, u"Type new filename into box"},
    {40, u"Byte(s)"},
    {41, u"Pixel(s)"},
    {42, u"Folder"},
    {43, u"SlideShow"},
    {44, u"Stop"},
    {45, u"Day(s)"},
    {46, u"Second(s)"},
    {47, u"Internet"},
    {48, u"Connection"},
    {49, u"Speed"},
    {50, u"Proxy-server"},
    {51, u"Advanced"},
    {52, u"File locations"},
    {53, u"Confirmations"},
    {54, u"View"},
    {55,
     u"A Project is a downloading task. It uses the URL as a starting address. Vistrel will download media according "
     u"settings."},
    {56,
     u"You can change name of Project to easy navigate between many projects. If you pause or stop downloading, "
     u"Vistrel can suspend current project to file named as Project name."},
    {57,
     u"When Vistrel finds a link to a file two folders deep on a server, for example "
     u"http://www.example.com/photos/2005/picture.jpg, it also tries to load media from both parent folders, "
     u"http://www.example.com/photos/2005/ and http://www.example.com/photos/, and loads more media when the server "
     u"allows it."},
    {58, u"Here you can enter any number of file types using extensions, separated by commas, for example: jpe,zip"},
    {59,
     u"For example, if you specify <i><filename> as a mask, Vistrel will use it to convert filenames: if there are two "
     u"or more files \"big.jpg\", they will be converted to \"1big.jpg\", \"2big.jpg\" and so on."},
    {60, u"KByte(s)"},
    {61, u"Project"},
    {62, u"Installation"},
    {64, u"+Vistrel: Download current page"},
    {65, u"Download media from web sites for local operations"},
    {66, u"Please reboot the system before running %s"},
    {67, u"Pages"},
    {70, u"About "},
    {71, u"Hide Task window"},
    {72, u"Show Task window"},
    {73, u"How to create new Project?"},
    {74, u"1.Type address of Web page you need into address box"},
    {75, u"2. Enter password, if need"},
    {76, u"3. Press \"Download\" button"},
    {77, u"4. Follow Wizard"},
    {78, u"5. Wait while downloading media"},
    {79, u"Read only"},
    {80, u"Hidden"},
    {81, u"System"},
    {82, u"Archive"},
    {83, u"Directory"},
    {89, u"You have just modified Project settings"},
    {90, u"Download not complete"},
    {91, u"Download complete"},
    {92, u"Hide Control bar"},
    {93, u"Show Control bar"},
    {94, u"Type URL of the Web site to download media from it"},
    {95, u"New Project"},
    {96, u"Click to create new Project"},
    {97, u"Click to open previously created Project"},
    {98, u"Start page"},
    {99, u"Start"},
    {100, u"Next >"},
    {101, u"Downloading suspended"},
    {102, u"Navigate to page, from which you want download media and click \"Start\" button"},
    {103, u"Fit size"},
    {104, u"Actual size"},
    {105, u"Files"},
    {106, u"MByte(s)"},
    {107, u"Favorites"},
    {108, u"Release notes"},
    {110, u"Recent Projects"},
    {111, u"Project status:"},
    {112, u"Download date:"},
    {113, u"Project size:"},
    {114,
     u"Vistrel allows you to quickly copy media from web sites and then view them without internet connection using an "
     u"internal or external viewer, or manage with it."},
    {115, u"Cancel"},
    {116, u"Type URL of the site to download media from it"},
    {117, u"Do you want to send the exception information to Quorvane?"},
    {118, u"This will stops downloading. Are you sure to continue?"},
    {119, u"You are ready to download media files!"},
    {120, u"Please navigate to the page that contains them."},
    {121, u"Check the file types you want to save and click Quick Download."},
    {122, u"For more settings, click Wizard."},
    {123, u"Images "},
    {124, u"Audio"},
    {125, u"Video"},
    {126, u"Flash files"},
    {127, u"Programs"},
    {128, u"Documents"},
    {129, u"Quick Download"},
    {130, u"Wizard"},
    {131, u"Dowload status"},
    {132, u"Image"},
    {133, u"Document"},
    {134, u"Program"},
    {135, u"Type new projectname into box"},
    {136, u"Type new foldername into box"},
    {137, u"Delete this files?"},
    {138, u"There are no items found matching"},
    {139, u"Every"},
    {140, u"Your download is complete. The download progress panel will now hide."},
    {141, u"The green arrow button in the bottom-left reveals it."},
    {142, u"Do not show again"},
    {143, u"Problem Report"},
    {144, u"Check for new version"},
    {145, u"New version detected:"},
    {146, u"Do you want to download and install it?"},
    {147, u"You have the most recent version of "},
    {148, u"New version"},
    {149, u"Confirmation"},
    {150, u"What should Vistrel do with selected file(s)?"},
    {151, u"Save rotated or zoomed image  on disk"},
    {152, u"Save changes of image"},
    {153, u"Save rotation or zoom  in Vistrel only"},
    {154, u"Save view options only"},
    {155, u"Make backup copy of selected file(s) and save changed file to disk"},
    {156, u"Make backup copy and save changes of image"},
    {157, u"Do not show this dialog again"},
    {158, u"Image editor"},
    {159, u"Project backups"},
    {160, u"Backup Project"},
    {161, u"Select a destination for backup"},
    {162, u"Restore Project from file"},
    {163, u"Restore Project"},
    {164, u"Failed to restore Project"},
    {165, u"File might be corrupted or it is not a Project Backup file"},
    {166, u"New Project name"},
    {167, u"Type new name for Project into box"},
    {168, u"The file %s already exists and older than current. Replace old files by new ones?"},
    {169, u"The file %s already exists and newer than current. Replace new files by old ones?"},
    {170, u"New Project"},
    {171, u"Type URL of the site to download media from it"},
    {172, u"Start download"},
    {173, u"Cancel"},
    {174, u"Web Search"},
    {175, u"Keywords:"},
    {176, u"Enter space-separated keywords for the search above. For example, \"Quorvane corporation\""},
    {177, u"Download full images"},
    {178, u"Download thumbnails first"},
    {179, u"OK"},
    {180, u"Cancel"},
    {181, u"Download no more than"},
    {182, u"images"},
    {183, u"Version "},
    {184, u"Invalid path selected"},
    {185, u"Update is not necessary."},
    {186, u"Close"},
    {188, u"Vistrel cannot find any version of %s component installed on your computer!"},
    {189, u"This will reduce functionality of Vistrel."},
    {190, u"GByte(s)"},
    {191, u"TByte(s)"},
    {192, u"Downloaded Size:"},
    {193, u"Stop download"},
    {194,
     u"Click the %s and enter the address of the page to start the download from.\tThe browser opens the page. The "
     u"bottom panel asks you to specify types of the files\tto download."},
    {195,
     u"Then click the Quick Download or Wizard button and follow the steps. Once the download completes, you will see "
     u"the files in the embedded viewer. You can sort them, rotate or export to a desired folder."},
    {196, u"Updating news"},
    {197, u"Update news finished"},
    // Texts added after the language files of the first release: a file
    // that stops before them leaves the English text in place.
    {199, u"The check for a new version failed: "},
};

}  // namespace

std::vector<std::u16string>& UIStrings() {
  // Created empty on the first call, so code that runs during static initialization can use it
  // too. The language makes this creation safe between threads, but not later changes to the
  // contents.
  static std::vector<std::u16string> table;
  return table;
}

// Returns a reference into the table, not a copy. Loading the built-in texts, filling or clearing
// the table can invalidate it or change the text behind it, so a caller that keeps a text across
// such a call must copy it.
const std::u16string& UIText(int number) {
  const auto& table = UIStrings();
  // The sign is tested before the cast, because a negative int turns into a huge unsigned value.
  // With 200 texts loaded, 199 passes, while 200 and -1 throw; with an empty table every number
  // throws.
  if (number < 0 || static_cast<size_t>(number) >= table.size()) {
    // The message gives both the number and the table size, for example "UI text 200 is not in the
    // table of 200 texts", which tells a table that was never filled (0 texts) from one that is
    // too short.
    throw std::out_of_range("UI text " + std::to_string(number) + " is not in the table of " +
                            std::to_string(table.size()) + " texts");
  }
  // A number without a built-in text, such as 63, is still inside the table and gives an empty
  // string, not an exception.
  return table[static_cast<size_t>(number)];
}

// The variant for callers that must not fail on a short or empty table. It returns a string of its
// own, so the result stays valid when the table changes later.
std::string UITextOr(int number, std::string_view fallback) {
  const auto& table = UIStrings();
  // Only the range decides. An entry that exists but is empty, such as 63 among the built-in
  // texts, gives an empty string and not the fallback. The fallback is returned byte for byte, so
  // it should already be UTF-8 like the other result.
  if (number < 0 || static_cast<size_t>(number) >= table.size()) return std::string(fallback);
  return WideToUtf8(table[static_cast<size_t>(number)]);
}

void LoadBuiltinUIStrings() {
  // Starts with 200 empty strings, so the numbers without a row (63, 68, 69, 84 to 88, 109, 187
  // and 198) are valid and empty.
  std::vector<std::u16string> texts(kBuiltinUITextCount);
  // Places each text by its number and not by its position in the list: the row after 62 goes to
  // index 64. If two rows had the same number, the later one would win.
  for (const TBuiltinText& entry : kBuiltinTexts) texts[static_cast<size_t>(entry.number)] = entry.text;
  // The new table is built aside and moved in at the end, so running out of memory while copying
  // leaves the old table whole. Texts beyond 199 from an earlier fill are gone afterwards.
  UIStrings() = std::move(texts);
}

// Lays the given texts over the table by position. To have English where a language has no text,
// load the built-in texts first and call this second; in the other order the built-in texts would
// replace the language.
void FillUIStrings(const std::vector<std::u16string>& texts) {
  auto& table = UIStrings();
  // The table grows but never shrinks: 150 texts over the 200 built-in ones leave 150 to 199 in
  // English, while 250 texts extend it to 250 entries.
  if (table.size() < texts.size()) table.resize(texts.size());
  // An empty string in the list also replaces the entry, so a blank text blanks the English one.
  // An empty list changes nothing.
  for (size_t i = 0; i < texts.size(); ++i) table[i] = texts[i];
}

}  // namespace vt::foundation
