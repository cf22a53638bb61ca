// What cCommonDialog needs from the platform's common dialogs, and the records it hands them.
//
// The records mirror the platform's OPENFILENAME and CHOOSECOLOR records (8-bit form), member
// for member, so a Win32 back end copies them into the real records and back, and the Qt back
// end and the scripted back end read and write them the same way.  Texts are the platform's
// 8-bit texts: UTF-8 on Linux, where they cross unchanged.  A "buffer" member's capacity is
// counted as the platform counts its characters (PlatformLength: bytes on Linux, UTF-16 units
// on Windows, whose wide dialogs the UTF-8 crosses to); it holds at least that many bytes,
// and the texts in it end at their first NUL.
//
// The interface's method names deliberately differ from the Win32 function names
// (GetOpenFileName, ChooseColor, GetFileTitle are macros in <windows.h>, which would rename a
// virtual method in one translation unit and not in another).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::dialogs {

// The longest path the platform's file functions take, its ending NUL included, in the
// platform's characters: PATH_MAX is 4096 bytes on Linux and 260 (MAX_PATH) UTF-16 units in
// mingw-w64's <limits.h> on Windows.  The file dialogs'
// file and title buffers hold this many characters, and no longer Filename or FileTitle is
// accepted.  This is the one place that decides it.
inline constexpr std::uint32_t kFileBufferChars = PATH_MAX;

// A 32-bit colour as the platform's colour dialog takes and gives it: 0x00BBGGRR.
using ColorValue = std::int32_t;
inline constexpr int kCustomColorCount = 16;
using ColorTable = std::array<ColorValue, kCustomColorCount>;

// OPENFILENAME Flags bits that the dialog wrapper names.
inline constexpr std::uint32_t OFN_READONLY = 0x1;
inline constexpr std::uint32_t OFN_OVERWRITEPROMPT = 0x2;
inline constexpr std::uint32_t OFN_HIDEREADONLY = 0x4;
inline constexpr std::uint32_t OFN_ENABLEHOOK = 0x20;
inline constexpr std::uint32_t OFN_ENABLETEMPLATE = 0x40;
inline constexpr std::uint32_t OFN_ALLOWMULTISELECT = 0x200;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x1000;

// CHOOSECOLOR Flags bits that the dialog wrapper names.
inline constexpr std::uint32_t CC_RGBINIT = 0x1;
inline constexpr std::uint32_t CC_FULLOPEN = 0x2;
inline constexpr std::uint32_t CC_PREVENTFULLOPEN = 0x4;
inline constexpr std::uint32_t CC_ENABLEHOOK = 0x10;
inline constexpr std::uint32_t CC_ENABLETEMPLATE = 0x20;
inline constexpr std::uint32_t CC_SOLIDCOLOR = 0x80;
inline constexpr std::uint32_t CC_ANYCOLOR = 0x100;

// Extended error codes (CommDlgExtendedError) that the back ends report.
inline constexpr std::int32_t CDERR_INITIALIZATION = 0x0002;  // the dialog could not be created
inline constexpr std::int32_t FNERR_BUFFERTOOSMALL = 0x3003;  // the chosen name does not fit

// The file dialogs' record (OPENFILENAME, 8-bit form).  Members the wrapper never sets stay 0
// or null; they are here so a Win32 back end maps the record one to one.
struct OpenFileNameRecord {
  std::uint32_t lStructSize = 76;
  std::int32_t hwndOwner = 0;  // native handle of the owner window; 0 for none
  std::int32_t hInstance = 0;
  // Description/pattern pairs, each text ended by a NUL, the list ended by one more NUL.
  std::string lpstrFilter;
  std::optional<std::string> lpstrCustomFilter;
  std::uint32_t nMaxCustFilter = 0;
  std::uint32_t nFilterIndex = 0;  // 1-based pair in use; the dialog writes back its choice
  std::string lpstrFile;           // buffer of nMaxFile characters: initial name, then result
  std::uint32_t nMaxFile = 0;
  std::string lpstrFileTitle;  // buffer of nMaxFileTitle characters: the chosen title
  std::uint32_t nMaxFileTitle = 0;
  std::optional<std::string> lpstrInitialDir;  // null: the platform picks the folder
  std::optional<std::string> lpstrTitle;       // null: the platform's own title
  std::uint32_t Flags = 0;
  std::uint16_t nFileOffset = 0;
  std::uint16_t nFileExtension = 0;
  std::optional<std::string> lpstrDefExt;  // without the dot; null: none
  std::int32_t lCustData = 0;
  std::uintptr_t lpfnHook = 0;
  std::uintptr_t lpTemplateName = 0;
};

// The colour dialog's record (CHOOSECOLOR).
struct ChooseColorRecord {
  std::uint32_t lStructSize = 36;
  std::int32_t hwndOwner = 0;
  std::int32_t hInstance = 0;
  ColorValue rgbResult = 0;            // the starting colour; the chosen one on success
  ColorTable* lpCustColors = nullptr;  // 16 custom colours, read and possibly rewritten
  std::uint32_t Flags = 0;
  std::int32_t lCustData = 0;
  std::uintptr_t lpfnHook = 0;
  std::uintptr_t lpTemplateName = 0;
};

// The UTF-16 code units that UTF-8 `text` takes: one a character, two for one beyond U+FFFF.
std::size_t Utf16Length(std::string_view text);
// The characters UTF-8 `text` takes in one of the platform's buffers: UTF-16 units on
// Windows, bytes elsewhere.
std::size_t PlatformLength(std::string_view text);

// Writes `text` and its ending NUL at the start of `buffer`, a buffer of `capacity`
// characters, as the platform's dialogs fill their result buffers: the characters after the
// NUL keep what they held, and `buffer` is padded with NULs first to `capacity` bytes, or to
// the text's bytes and its NUL where they are more.  Result: true; false, leaving `buffer`
// unchanged, when `text` plus its NUL needs more than `capacity` characters (PlatformLength).
// Thread-safe (touches only its arguments).
bool StoreInBuffer(std::string& buffer, std::uint32_t capacity, std::string_view text);

// The platform's common dialogs.  Every call is made on the thread that owns the user
// interface; dialogs are modal and return when the user has closed them.  Implementations
// need not be thread-safe.
class DialogPlatform {
 public:
  virtual ~DialogPlatform() = default;

  // GetOpenFileName / GetSaveFileName: shows the modal open or save dialog set up by `record`.
  // Flags goes to the dialog as it is.  Result 1 when the user confirmed a name: lpstrFile
  // then holds the chosen path ended by a NUL within nMaxFile characters (with several files
  // chosen, the dialog's own list: for Explorer-style dialogs the folder, a NUL, each name
  // ended by a NUL, and one more NUL), lpstrFileTitle the file's title likewise, Flags the
  // final flags word and nFilterIndex the 1-based index of the filter in use.  Result 0 when
  // the user cancelled or the dialog failed (see LastExtendedError); a chosen name that does
  // not fit the buffer is such a failure, with FNERR_BUFFERTOOSMALL.
  virtual std::int32_t OpenFileDialog(OpenFileNameRecord& record) = 0;
  virtual std::int32_t SaveFileDialog(OpenFileNameRecord& record) = 0;

  // ChooseColor: shows the modal colour dialog, starting from rgbResult when Flags holds
  // CC_RGBINIT.  Result 1 when the user confirmed a colour, which is then in rgbResult; 0 when
  // the user cancelled or the dialog failed.  May rewrite *lpCustColors in either case.
  virtual std::int32_t ColorDialog(ChooseColorRecord& record) = 0;

  // CommDlgExtendedError: the code of the last dialog failure; 0 when the user only cancelled.
  virtual std::int32_t LastExtendedError() = 0;

  // GetFileTitle: writes the display title of `path`, ended by a NUL, into `buffer` (a buffer
  // of `capacity` characters) and returns 0.  Any other result is a failure: negative for a
  // path that has no title, positive (the characters needed) when the buffer is too small.
  virtual std::int16_t FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) = 0;

  // GetSysColor: the system colour with index 0 to 15 (the platform's COLOR_* numbering:
  // 0 scroll bar ... 5 window, 8 window text, 13 highlight, 15 button face); 0 for any other.
  virtual ColorValue SystemColor(int index) = 0;

  // The running program's file name without folder and extension ("velmora"), which starts
  // the source text of the errors the dialog wrapper raises.
  virtual std::string ProgramName() = 0;
};

}  // namespace velmora::dialogs
