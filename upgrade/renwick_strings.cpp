// upgrade/renwick_strings.cpp - the English texts of the upgrade program and
// the numbered-insert formatter.
#include "upgrade/renwick_strings.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace {

// Holds the program's message texts by number and turns them into finished lines by filling in
// numbered inserts. RenwickFormat joins the two halves: RenwickText looks the id up in this table,
// and FormatInserts walks the result, handing each insert to platform::FormatText through
// FormatOne. GetBoxTypeName uses the same lookup to label a numeric box type. The table is
// constant, so a result depends only on the arguments. The ids must agree with the kStr constants
// in the header, and the arguments a caller passes must follow the %N numbering of the text.
constexpr platform::StringResource kTexts[] = {
    {101, "&About Renwick"},
    {102, "Select directory"},
    {103, "There is a 4.x message store in this location: %1!s!\nDo you wish to overwrite it?"},
    {104, "Local Machine"},
    {105,
     "Error accessing the old registry settings on %1!s!\n%2!s!\nOld registry settings will not be converted.\n"
     "Do you wish to continue?"},
    {106,
     "Error accessing the new registry settings on %1!s!\n%2!s!\nOld registry settings will not be converted.\n"
     "Do you wish to continue?"},
    {107,
     "This message store is already compatible with version 4.2 and Version 5.x of the QZ Corvane. There is no "
     "need to upgrade."},
    {509, "< system >"},
    {1000, "QZ Corvane 3.x to 4.x Import\nOld Message Store Location: %1!s!\nNew Message Store Location: %2!s!\n"},
    {1001, "Domain: %1!s! %2!s!"},
    {1002, "Successfully created"},
    {1003, "Creation FAILED"},
    {1004, "Fatal Error - Can not continue.\nMessage Store Import Halted. %1!s!"},
    {1005, "Can not create new message store in folder: %1!s!"},
    {1006,
     "Import of old registry settings skipped. You will need to manually configure all server and domain "
     "settings."},
    {1007, "Registry keys successfully copied..."},
    {1008,
     "The QZ Corvane 3.x was previously configured to run as a operating system service. This has been disabled "
     "and must be manually  configured."},
    {1009, "Cancel"},
    {1010, "Go"},
    {1011, "Postmaster"},
    {1012, "User"},
    {1013, "Mailing List"},
    {1014, "Mailing List Shortcut"},
    {1015, "Robot"},
    {1016, "Alias"},
    {1017, "Forward"},
    {1018, "Group"},
    {1019, "InfoServer"},
    {1020, "Importing email box: %1!s! type: %2!s!"},
    {1021, "Finished importing email boxes. %1!d! imported"},
    {1022, "Importing message: "},
    {1023, "\tImporting Member: "},
    {1024, "Fixing up message box references..."},
    {1025, "Importing registry keys..."},
    {1026, "email box %1!s! type: %2!s! has replaced email box %3!s! type: %4!s!"},
    {1027,
     "An error occurd accessing the new message store. Please ensure that there is enough free disk space and "
     "re-run this program."},
    {1028,
     "Please ensure that the Orlendo Mail Server 3.x has been shut down before proceeding with the message store "
     "conversion."},
    {1029, "Error opening report file for printing"},
    {1030, "Message Store import successful!"},
    {1031, "Unable to import email box: %1!s! type: %2!s!, conficts with email box: %3!s! type: %2!s!"},
    {1032,
     "The email box: %1!s! type: %2!s! references a email box that no longer exists. You must manually repair "
     "this reference."},
    {1033, "Done importing Domains"},
    {2000, "Copying message store to new location: %1!s!"},
    {2003, "Renaming files to be upgraded..."},
    {2004, "ERROR: Renaming failed on file: %1!s! to be renamed to: %2!s!"},
    {2006, "ERROR: Message store copy from: %1!s! to: %2!s! FAILED"},
    {2007, "Creating new file: %1!s!"},
    {2008, "ERROR: File create failed for: %1!s!"},
    {2009, "ERROR: File open failed for: %1!s!"},
    {2010, "File upgrading in progress for %1!s!"},
    {2011, "Updating message store version..."},
    {2012, "Updating message boxes..."},
    {2013, "Updating Message Box: %1!s!"},
    {2014, "ERROR: Update of Message Box: %1!s! Failed!"},
    {2015, "\tUpdating record: "},
    {2016, "ERROR: Unable to remove %1!s!"},
    {2018,
     "We strongly recomend that you do a backup of your message store files before proceeding. Do you wish to "
     "continue?"},
    {3000, "ERROR: The new message store location %1!s! is the old store's folder or lies inside it (%2!s!). "
           "Nothing was changed."},
    {3001, "ERROR: The old message store %1!s! lies inside the new location %2!s!, which an import may clear. "
           "Nothing was changed."},
    {3002, "ERROR: Writing a record failed for: %1!s!"},
    {3003, "Cancelled."},
    {3004, "Resuming the upgrade that was interrupted: the saved tables %1!s! are the source."},
    {3005, "ERROR: Unable to import message %1!s!: %2!s!"},
    {3006, "There is no operating system service of the older server to remove on this system."},
    {3007, "The address list of email box %1!s! is longer than its setting holds; not kept: %2!s!"},
    {3008, "The member file %1!s! is damaged: %2!s!"},
    {3009, "ERROR: The upgrade did not complete. See the lines above."},
    {3010, "Moving the mail of %1!s! into its Inbox folder"},
    {3011, "The message store was put back as it was before this run."},
    {3012, "ERROR: There is no message store in %1!s!"},
    {3013, "ERROR: The new location %1!s! lies inside the old message store %2!s!. Nothing was changed."},
    {3014, "ERROR: Reading failed for: %1!s!"},
    {3015, "Unable to import email box: %1!s!: its type %2!d! is not known."},
    {3016, "Finishing the upgrade that was interrupted after %1!s! had reached the current layout."},
    {3017, "The import that was interrupted in %1!s! is started again."},
    {3018, "Resuming the import that was interrupted while its new store was put in place: %1!s!"},
    {3019, "ERROR: The work folder %1!s! was not made by this program and is in the way. Nothing changed."},
    {3020, "Putting the new message store in place: %1!s!"},
};

// Rebuilds an ordinary printf conversion from the part between the exclamation marks, so "d"
// becomes "%d", and formats one argument with it. Passing a single argument means the conversion
// always meets the right value, whatever its number was in the text.
std::string FormatOne(const std::string& spec, const platform::FormatArg& arg) {
  return platform::FormatText("%" + spec, {arg});
}

}  // namespace

std::string RenwickText(unsigned id) {
  // A linear search that needs no sorted table; gaps in the ids are harmless, and if an id
  // appeared twice the earlier entry would win.
  auto it = std::find_if(std::begin(kTexts), std::end(kTexts),
                         [id](const platform::StringResource& r) { return r.id == id; });
  return it == std::end(kTexts) ? std::string() : std::string(it->text);
}

// Scans the text once from left to right, appending to out. Inserted values are never scanned
// again, so a folder name containing "%2" comes out unchanged. Arguments may be used in any order
// or repeatedly: text 1031 uses %2 twice and needs three arguments.
std::string FormatInserts(const std::string& text, std::initializer_list<platform::FormatArg> args) {
  // An initializer_list has no indexing, so the arguments are copied into a vector to be picked by
  // number.
  const std::vector<platform::FormatArg> list(args);
  std::string out;
  try {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // A percent sign at the very end has nothing to introduce and is copied like ordinary text.
      if (text[i] != '%' || i + 1 >= text.size()) {
        out += text[i];
        continue;
      }
      if (text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      unsigned number = 0;
      // The bound keeps number at 999 or less, so it can't overflow. "%1000" is read as insert 100
      // followed by a plain "0". The cast is needed because isdigit is undefined for negative char
      // values.
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && number < 100) {
        number = number * 10 + unsigned(text[j] - '0');
        ++j;
      }
      // No digit followed, so the percent sign stands for itself: "50% done" stays as written.
      if (j == i + 1) {
        out += text[i];
        continue;
      }
      std::string spec = "s";
      if (j < text.size() && text[j] == '!') {
        // The closing mark is the next '!' anywhere later in the text. To print an exclamation
        // mark right after an insert, write "%1!s!!". With no closing mark, the spec stays "s" and
        // the '!' is printed as text.
        const std::size_t close = text.find('!', j + 1);
        if (close != std::string::npos) {
          spec = text.substr(j + 1, close - j - 1);
          j = close + 1;
        }
      }
      // Number 0 or one beyond the arguments adds nothing, yet the whole insert is still skipped.
      if (number >= 1 && number <= list.size()) out += FormatOne(spec, list[number - 1]);
      // The loop's ++i then lands on the first character after the insert. For "%1!s! x", close is
      // 4, j is 5 and i becomes 4, so scanning resumes at the space.
      i = j - 1;
    }
  } catch (...) {
    // If formatting throws, the partly built output is dropped and the caller gets the raw text
    // with its inserts still visible.
    return text;
  }
  return out;
}

// An unknown id yields an empty text, and so an empty result, whatever the arguments.
std::string RenwickFormat(unsigned id, std::initializer_list<platform::FormatArg> args) {
  return FormatInserts(RenwickText(id), args);
}

// Old type values and text ids are separate number ranges: type 1000 is the "Forward" label, text
// 1017, and not text 1000. The labels follow no numeric order, so each pair is spelled out.
std::string GetBoxTypeName(unsigned oldType) {
  switch (oldType) {
    case 1: return RenwickText(1011);
    case 300: return RenwickText(1012);
    case 500: return RenwickText(1013);
    case 900: return RenwickText(1014);
    case 700: return RenwickText(1015);
    case 800: return RenwickText(1016);
    case 1000: return RenwickText(1017);
    case 600: return RenwickText(1018);
    case 400: return RenwickText(1019);
    // Callers can recognise an unknown type by the empty label.
    default: return std::string();
  }
}
