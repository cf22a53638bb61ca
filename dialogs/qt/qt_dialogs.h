// The common dialogs on Qt 6 Widgets: QFileDialog for open and save, QColorDialog for colours,
// the application palette for the system colours.
//
// Texts of the records are UTF-8 and paths go to Qt through QFile::decodeName/encodeName.
// The owner handle is looked up with QWidget::find, so the window passes
// static_cast<std::int32_t>(widget->winId()); 0 or an unknown handle shows the dialog without
// a parent.  Every call must be made on the GUI thread of a running QApplication; without one
// the dialogs fail with CDERR_INITIALIZATION instead of showing.
#pragma once

#include <QColor>
#include <QStringList>

#include "dialogs/dialog_platform.h"

namespace velmora::dialogs {

class QtDialogs : public DialogPlatform {
 public:
  struct Options {
    // false: always use Qt's own dialogs (QFileDialog/QColorDialog::DontUseNativeDialog), which
    // tests can drive; true: let the platform theme offer its native dialogs.
    bool native_dialogs = true;
  };

  QtDialogs() : QtDialogs(Options{}) {}
  explicit QtDialogs(Options options) : options_(options) {}

  // Open: OFN_ALLOWMULTISELECT picks existing files, else OFN_FILEMUSTEXIST an existing file,
  // else any name.  Save: any name; OFN_OVERWRITEPROMPT asks before replacing.  The filter
  // pairs become name filters (descriptions shown, patterns hidden), nFilterIndex selects one;
  // lpstrInitialDir, lpstrTitle and lpstrDefExt are honoured; the initial name in lpstrFile is
  // preselected.  Without lpstrInitialDir the dialog opens in the folder of the last file
  // chosen through this object (as the platform's dialog does on Windows), at first in the
  // working directory.  See DialogPlatform for results.
  std::int32_t OpenFileDialog(OpenFileNameRecord& record) override;
  std::int32_t SaveFileDialog(OpenFileNameRecord& record) override;
  // The sixteen custom colours go into QColorDialog's custom colours and come back when the
  // user confirms a colour; after a cancel the table is as it was.  CC_FULLOPEN and
  // CC_PREVENTFULLOPEN have no Qt counterpart: Qt's dialog is always fully open.
  std::int32_t ColorDialog(ChooseColorRecord& record) override;
  std::int32_t LastExtendedError() override { return last_error_; }
  // The title is the last element of the path (QFileInfo::fileName); -1 when it has none.
  std::int16_t FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) override;
  // From QGuiApplication::palette(): each platform index maps to the palette role that plays
  // its part (5 window -> Base, 8 window text -> Text, 13 highlight -> Highlight, 15 button
  // face -> Button, ...).
  ColorValue SystemColor(int index) override;
  // QCoreApplication's executable, without folder and extension.
  std::string ProgramName() override;

 private:
  std::int32_t RunFileDialog(OpenFileNameRecord& record, bool save);

  Options options_;
  std::int32_t last_error_ = 0;
  QString last_folder_;  // of the last file chosen, open or save; empty before the first
};

// The conversions the back end is built on; pure and thread-safe.

// NUL-separated description/pattern pairs (as in OpenFileNameRecord::lpstrFilter) as Qt name
// filters "description (pattern pattern)": patterns separated by ";" become separate
// patterns, and "*.*" becomes "*" so that it matches names without a dot as on Windows.  A
// pair without a pattern stops the list, as the platform's dialogs do.
QStringList NameFiltersFromPlatformFilter(std::string_view filter);

// A platform colour value (0x00BBGGRR) as a QColor and back (alpha dropped).
QColor ColorFromColorRef(ColorValue value);
ColorValue ColorRefFromColor(const QColor& color);

}  // namespace velmora::dialogs
