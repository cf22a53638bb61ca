// cCommonDialog: the platform's common dialogs behind plain calls that take and give texts,
// Booleans and numbers — choose a file to open, a name to save under, a path's title, a colour
// with a table of sixteen custom colours.
//
// The class builds the dialog records and flag words from its arguments, converts the filter
// text, writes the results back into the arguments and keeps the colour table; the dialogs
// themselves come from a DialogPlatform (the Qt back end, a Win32 back end, or the scripted one
// in tests).  Each method's by-reference parameters are one arguments struct whose fields
// start at their defaults; "written back" fields hold the results after the call.
//
// Threads: an instance and its platform belong to the user-interface thread; nothing here
// locks.  Errors the class raises are DialogError exceptions; anything a platform call throws
// passes through unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogs/dialog_platform.h"

namespace velmora::dialogs {

// A numbered error raised by cCommonDialog.
class DialogError : public std::runtime_error {
 public:
  DialogError(std::int32_t number, std::string source, std::string description);

  std::int32_t number() const { return number_; }
  // The program's name followed by ".VBError" (numbers up to 1000) or ".CommonDialog".
  const std::string& source() const { return source_; }
  // The run-time description of the number; empty for the class's own numbers above 1000.
  const std::string& description() const { return description_; }

 private:
  std::int32_t number_;
  std::string source_;
  std::string description_;
};

// The run-time description of error `number` ("Invalid procedure call or argument" for 5);
// "Application-defined or object-defined error" for a number without a description of its own.
// Thread-safe.
std::string RuntimeErrorDescription(std::int32_t number);

// The filter both file methods use when the caller gives none.
inline constexpr const char* kDefaultFilter = "All (*.*)| *.*";
// Owner value meaning "no owner window".
inline constexpr std::int32_t kNoOwner = -1;

// Arguments of VBGetOpenFileName.  Filters are "description|pattern|description|pattern..."
// with "|" or ":" between the parts.
struct OpenFileNameArgs {
  std::string Filename{};   // initial name; written back: the chosen path, or empty
  std::string FileTitle{};  // written back: the chosen file's title, or empty
  bool FileMustExist = true;
  bool MultiSelect = false;  // several files: Filename is the dialog's list up to its first NUL
  bool ReadOnly = false;     // written back only as true, when the user ticked read-only
  bool HideReadOnly = false;
  std::string Filter = kDefaultFilter;  // written back: "description\0pattern" chosen, or empty
  std::int32_t FilterIndex = 1;         // written back: 1-based index chosen, or -1
  std::string InitDir{};                // empty: the platform chooses the folder
  std::string DlgTitle{};               // empty: the platform's own title
  std::string DefaultExt{};             // without the dot; empty: none
  std::int32_t Owner = kNoOwner;        // native window handle; -1 or 0: no owner
  std::int32_t flags = 0;               // extra OFN_* bits; written back: final word, or 0
};

// Arguments of VBGetSaveFileName; as above, with OverWritePrompt in place of the open-only
// options, and FilterIndex written back as 0 (not -1) when no name was chosen.
struct SaveFileNameArgs {
  std::string Filename{};
  std::string FileTitle{};
  bool OverWritePrompt = true;
  std::string Filter = kDefaultFilter;
  std::int32_t FilterIndex = 1;
  std::string InitDir{};
  std::string DlgTitle{};
  std::string DefaultExt{};
  std::int32_t Owner = kNoOwner;
  std::int32_t flags = 0;
};

// Arguments of VBChooseColor.
struct ChooseColorArgs {
  ColorValue Color = 0;  // the starting colour; written back: the chosen colour, or -1
  bool AnyColor = true;
  bool FullOpen = false;
  bool DisableFullOpen = false;
  std::int32_t Owner = kNoOwner;
  std::int32_t flags = 0;  // extra CC_* bits; not written back
};

// The printer device-mode record (DEVMODE layout, 8-bit form 124 bytes) that an instance
// holds; nothing writes it, DeviceModeCopy hands out a copy.
struct DeviceModeRecord {
  std::array<char16_t, 32> dmDeviceName{};
  std::uint16_t dmSpecVersion = 0;
  std::uint16_t dmDriverVersion = 0;
  std::uint16_t dmSize = 0;
  std::uint16_t dmDriverExtra = 0;
  std::uint32_t dmFields = 0;
  std::int16_t dmOrientation = 0;
  std::int16_t dmPaperSize = 0;
  std::int16_t dmPaperLength = 0;
  std::int16_t dmPaperWidth = 0;
  std::int16_t dmScale = 0;
  std::int16_t dmCopies = 0;
  std::int16_t dmDefaultSource = 0;
  std::int16_t dmPrintQuality = 0;
  std::int16_t dmColor = 0;
  std::int16_t dmDuplex = 0;
  std::int16_t dmYResolution = 0;
  std::int16_t dmTTOption = 0;
  std::int16_t dmCollate = 0;
  std::array<char16_t, 32> dmFormName{};
  std::uint16_t dmLogPixels = 0;
  std::uint16_t dmBitsPerPel = 0;
  std::uint32_t dmPelsWidth = 0;
  std::uint32_t dmPelsHeight = 0;
  std::uint32_t dmDisplayFlags = 0;
  std::uint32_t dmDisplayFrequency = 0;

  bool operator==(const DeviceModeRecord&) const = default;
};

using ByteArray = std::vector<std::uint8_t>;

class cCommonDialog {
 public:
  // `platform` shows the dialogs; it must outlive the instance.  Nothing is shown or loaded
  // here: the colour table is all 0 and not loaded, APIReturn and ExtendedError are 0.
  explicit cCommonDialog(DialogPlatform& platform);

  // What the last VBGetOpenFileName, VBGetSaveFileName or VBChooseColor got from its dialog
  // (1 confirmed, 0 not); 0 on a new instance.
  std::int32_t APIReturn() const { return api_return_; }
  // The platform's extended error code stored by the last of those calls that did not end in
  // a confirmed choice (0 after a plain cancel); VBChooseColor leaves it alone on success.
  std::int32_t ExtendedError() const { return extended_error_; }

  // Shows the open-file dialog.  Result: true when the platform reported a confirmed file
  // (APIReturn 1); every written-back field of `args` then holds the choice.  False when the
  // user cancelled or the dialog failed (APIReturn 0; ExtendedError is the platform's code,
  // FNERR_BUFFERTOOSMALL when the chosen path did not fit kFileBufferChars): Filename,
  // FileTitle and Filter empty, flags 0, FilterIndex -1.
  // Throws DialogError 5, before any dialog and with `args` untouched, when Filename or
  // FileTitle is longer than kFileBufferChars (in the platform's characters, PlatformLength).
  bool VBGetOpenFileName(OpenFileNameArgs& args);
  // The same for the save dialog; FilterIndex is 0 (not -1) when no name was chosen.
  bool VBGetSaveFileName(SaveFileNameArgs& args);

  // The display title of `sFile` (the platform decides it: the file name on Linux); empty
  // when the platform cannot make one.  Raises nothing; APIReturn and ExtendedError stay.
  std::string VBGetFileTitle(const std::string& sFile);

  // Shows the colour dialog with the instance's custom colours (loaded from the system colours
  // on first use).  Result: true and args.Color = the chosen colour; false and args.Color = -1
  // when the user cancelled or the dialog failed (ExtendedError then says which).  The dialog
  // may rewrite the custom colours; whether it does after a cancel is the back end's (Qt's
  // does not).
  bool VBChooseColor(ChooseColorArgs& args);

  // Custom colour `i` (0 to 15), or -1 for any other index.  The first read or write loads the
  // system colours into the table, whatever the index.  Writing to an index outside 0 to 15 is
  // ignored.
  ColorValue CustomColor(std::int16_t i);
  void CustomColor(std::int16_t i, ColorValue iValue);

 private:
  friend class CommonDialogTestPeer;

  // `text` up to, not including, its first NUL; the whole text when it has none.
  static std::string TrimAtNull(const std::string& text);
  // The `index`-th (1-based) "description\0pattern" pair of a NUL-separated filter text.
  // Empty for an empty filter or an index below 1; past the last pair, what is left of the
  // text from there (the list's closing NUL for the index just past it, then empty).
  static std::string FilterPairAt(const std::string& filter, std::int32_t index);
  // Fills the colour table from the platform's system colours 0 to 15 and marks it loaded.
  void LoadDefaultColors();
  DeviceModeRecord DeviceModeCopy() const { return device_mode_; }
  // Throws DialogError: `number` itself with the run-time description and the source
  // "<program>.VBError" when number <= 1000; DialogErrorNumber(number), no description and
  // "<program>.CommonDialog" above.
  [[noreturn]] void RaiseDialogError(std::int32_t number) const;
  // Fills `bytes` from `text`'s 8-bit form.  An empty `bytes` takes the whole text; otherwise
  // `bytes` keeps its size n, `text` is padded with NULs to n characters when shorter (the
  // caller sees the padding) and its first n bytes are copied in.
  static void TextToBytes(ByteArray& bytes, std::string& text);
  static std::string BytesToText(const ByteArray& bytes);
  // `number` | 0x80040000: the class's own error numbers.
  static std::int32_t DialogErrorNumber(std::int32_t number);
  static bool ArrayIsEmpty(const ByteArray& bytes) { return bytes.empty(); }

  // The steps both file methods share; `save` picks the dialog and the value FilterIndex gets
  // on failure.  `read_only` is null for the save dialog.
  bool RunFileDialog(bool save, std::uint32_t flags_word, std::string& Filename, std::string& FileTitle,
                     std::string& Filter, std::int32_t& FilterIndex, const std::string& InitDir,
                     const std::string& DlgTitle, const std::string& DefaultExt, std::int32_t Owner,
                     std::int32_t& flags, bool* read_only);

  DialogPlatform& platform_;
  ColorTable custom_colors_{};         // CustomColors
  bool custom_colors_loaded_ = false;  // CustomColorsLoaded; never reset
  std::int32_t api_return_ = 0;
  std::int32_t extended_error_ = 0;
  DeviceModeRecord device_mode_{};
};

}  // namespace velmora::dialogs
