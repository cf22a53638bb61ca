// The common dialogs on Win32: GetOpenFileNameW, GetSaveFileNameW, ChooseColorW,
// GetFileTitleW, CommDlgExtendedError and GetSysColor.
//
// The records' UTF-8 texts become UTF-16 for the wide entry points and come back as UTF-8, so
// names outside the ANSI code page can be chosen.  Buffers keep the record's capacity counted
// as the wide dialogs count it, in UTF-16 units (PlatformLength): a chosen path that does not
// fit nMaxFile is the dialog failure FNERR_BUFFERTOOSMALL, as on the platform, however many
// bytes its UTF-8 form takes.
// The flag word reaches the dialog as the record holds it, less the hook and template bits (no
// hook or template is handed over); OFN_ALLOWMULTISELECT without OFN_EXPLORER gives the older
// dialog, as on the platform.  The owner is the record's 32-bit
// window handle (0 for none).  Every call must be made on a thread that may own windows; the
// dialogs are modal to their owner.
#pragma once

#include "dialogs/dialog_platform.h"

namespace velmora::dialogs {

class Win32Dialogs : public DialogPlatform {
 public:
  std::int32_t OpenFileDialog(OpenFileNameRecord& record) override;
  std::int32_t SaveFileDialog(OpenFileNameRecord& record) override;
  // The sixteen custom colours are handed to the dialog and copied back, confirmed or not.
  std::int32_t ColorDialog(ChooseColorRecord& record) override;
  std::int32_t LastExtendedError() override { return last_error_; }
  std::int16_t FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) override;
  ColorValue SystemColor(int index) override;
  // The running executable's file name without folder and extension.
  std::string ProgramName() override;

 private:
  std::int32_t RunFileDialog(OpenFileNameRecord& record, bool save);

  std::int32_t last_error_ = 0;
};

}  // namespace velmora::dialogs
