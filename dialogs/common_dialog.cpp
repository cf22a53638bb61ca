/*
 * Runs open, save and colour dialogs through a platform interface and translates between the
 * caller's argument structs and the records the platform takes. Both file methods build a flag
 * word and hand over to one shared routine, which checks lengths, fills a record, shows the dialog
 * and then writes back either the choice or fixed failure values. The colour path is similar but
 * lends the platform the instance's own colour table, filled on first use. The last result and
 * extended error stay in the instance for the caller to read afterwards.
 */
#include "dialogs/common_dialog.h"

#include <algorithm>
#include <utility>

namespace velmora::dialogs {
namespace {

// The class's own error numbers are the number with these bits added.
constexpr std::uint32_t kObjectErrorBase = 0x80040000u;
// Error numbers up to this one are run-time errors with a description of their own.
constexpr std::int32_t kLastRuntimeErrorNumber = 1000;
constexpr std::int32_t kInvalidArgument = 5;

struct RuntimeError {
  std::int32_t number;
  const char* description;
};

// The run-time errors the program can meet, with the descriptions the user is used to.
constexpr RuntimeError kRuntimeErrors[] = {
    {3, "Return without GoSub"},
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "This array is fixed or temporarily locked"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "Expression too complex"},
    {17, "Can't perform requested operation"},
    {18, "User interrupt occurred"},
    {20, "Resume without error"},
    {28, "Out of stack space"},
    {35, "Sub or Function not defined"},
    {47, "Too many DLL application clients"},
    {48, "Error in loading DLL"},
    {49, "Bad DLL calling convention"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {74, "Can't rename with different drive"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {91, "Object variable or With block variable not set"},
    {92, "For loop not initialized"},
    {93, "Invalid pattern string"},
    {94, "Invalid use of Null"},
};

constexpr const char* kNoDescription = "Application-defined or object-defined error";

// The caller's filter ("All Files|*.*") in the form the dialogs take: every "|" and ":"
// becomes a NUL, and two NULs end the list.
std::string PlatformFilter(const std::string& filter) {
  std::string out = filter;
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '|' || c == ':'; }, '\0');
  // For "All Files|*.*" the result is "All Files", NUL, "*.*", NUL, NUL: the first added NUL
  // closes the last pattern, the second the list.
  out.append(2, '\0');
  return out;
}

// A file buffer of `capacity` characters starting with `text`.
std::string FileBuffer(const std::string& text, std::uint32_t capacity) {
  std::string buffer = text;
  // The larger size wins, so the text is never cut: the capacity counts platform characters, and a
  // name within that limit can still take more bytes.
  buffer.resize(std::max<std::size_t>(text.size(), capacity), '\0');
  return buffer;
}

// Flag arithmetic is done unsigned, so masks and the top bit behave the same whatever the sign of
// the caller's value.
std::uint32_t Bits(std::int32_t flags) { return static_cast<std::uint32_t>(flags); }

}  // namespace

// The base is built before the members, so the message is composed while source and description
// still hold their text; the moves come after. Without a description it reads "<source>: error
// <number>".
DialogError::DialogError(std::int32_t number, std::string source, std::string description)
    : std::runtime_error(description.empty() ? source + ": error " + std::to_string(number)
                                             : source + ": " + description),
      number_(number),
      source_(std::move(source)),
      description_(std::move(description)) {}

std::string RuntimeErrorDescription(std::int32_t number) {
  for (const RuntimeError& e : kRuntimeErrors) {
    if (e.number == number) return e.description;
  }
  return kNoDescription;
}

cCommonDialog::cCommonDialog(DialogPlatform& platform) : platform_(platform) {}

bool cCommonDialog::VBGetOpenFileName(OpenFileNameArgs& a) {
  // Hook and template bits are dropped because no hook or template is put in the record here. The
  // named options can only add bits, so a bit already in flags stays set even when its option is
  // false.
  std::uint32_t word = Bits(a.flags) & ~(OFN_ENABLEHOOK | OFN_ENABLETEMPLATE);
  if (a.FileMustExist) word |= OFN_FILEMUSTEXIST;
  if (a.MultiSelect) word |= OFN_ALLOWMULTISELECT;
  if (a.HideReadOnly) word |= OFN_HIDEREADONLY;
  if (a.ReadOnly) word |= OFN_READONLY;
  return RunFileDialog(false, word, a.Filename, a.FileTitle, a.Filter, a.FilterIndex, a.InitDir, a.DlgTitle,
                       a.DefaultExt, a.Owner, a.flags, &a.ReadOnly);
}

bool cCommonDialog::VBGetSaveFileName(SaveFileNameArgs& a) {
  // The read-only box is always hidden for saving, which is why no read_only pointer is passed
  // below.
  std::uint32_t word = (Bits(a.flags) & ~(OFN_ENABLEHOOK | OFN_ENABLETEMPLATE)) | OFN_HIDEREADONLY;
  if (a.OverWritePrompt) word |= OFN_OVERWRITEPROMPT;
  return RunFileDialog(true, word, a.Filename, a.FileTitle, a.Filter, a.FilterIndex, a.InitDir, a.DlgTitle,
                       a.DefaultExt, a.Owner, a.flags, nullptr);
}

bool cCommonDialog::RunFileDialog(bool save, std::uint32_t flags_word, std::string& Filename, std::string& FileTitle,
                                  std::string& Filter, std::int32_t& FilterIndex, const std::string& InitDir,
                                  const std::string& DlgTitle, const std::string& DefaultExt, std::int32_t Owner,
                                  std::int32_t& flags, bool* read_only) {
  api_return_ = 0;
  extended_error_ = 0;

  // Refused before anything is shown or changed: the name would not fit the dialog's buffer.
  if (PlatformLength(Filename) > kFileBufferChars || PlatformLength(FileTitle) > kFileBufferChars) {
    RaiseDialogError(kInvalidArgument);
  }

  OpenFileNameRecord record;
  record.hwndOwner = Owner == kNoOwner ? 0 : Owner;
  record.lpstrFilter = PlatformFilter(Filter);
  record.nFilterIndex = static_cast<std::uint32_t>(FilterIndex);
  record.lpstrFile = FileBuffer(Filename, kFileBufferChars);
  record.nMaxFile = kFileBufferChars;
  record.lpstrFileTitle = FileBuffer(FileTitle, kFileBufferChars);
  record.nMaxFileTitle = kFileBufferChars;
  if (!InitDir.empty()) record.lpstrInitialDir = InitDir;
  if (!DlgTitle.empty()) record.lpstrTitle = DlgTitle;
  if (!DefaultExt.empty()) record.lpstrDefExt = DefaultExt;
  record.Flags = flags_word;

  // The results are the platform's: a chosen name that does not fit its buffer is the
  // platform's own failure (FNERR_BUFFERTOOSMALL), never one this class invents after a
  // confirmed dialog.
  api_return_ = save ? platform_.SaveFileDialog(record) : platform_.OpenFileDialog(record);

  if (api_return_ == 1) {
    Filename = TrimAtNull(record.lpstrFile);
    FileTitle = TrimAtNull(record.lpstrFileTitle);
    flags = static_cast<std::int32_t>(record.Flags);
    // Must be updated before the next line, which looks up the pair by the index the dialog
    // returned, not the one passed in.
    FilterIndex = static_cast<std::int32_t>(record.nFilterIndex);
    Filter = FilterPairAt(record.lpstrFilter, FilterIndex);
    if (read_only != nullptr && (record.Flags & OFN_READONLY) != 0) *read_only = true;
    return true;
  }
  extended_error_ = platform_.LastExtendedError();
  Filename.clear();
  FileTitle.clear();
  Filter.clear();
  flags = 0;
  FilterIndex = save ? 0 : -1;
  return false;
}

std::string cCommonDialog::VBGetFileTitle(const std::string& sFile) {
  std::string buffer(kFileBufferChars, '\0');
  // Non-zero means the platform made no title, and the buffer is then ignored.
  if (platform_.FileTitle(sFile, buffer, static_cast<std::uint16_t>(kFileBufferChars)) != 0) {
    return {};
  }
  return TrimAtNull(buffer);
}

bool cCommonDialog::VBChooseColor(ChooseColorArgs& a) {
  // CC_RGBINIT makes the dialog start at a.Color instead of its own default.
  std::uint32_t word = (Bits(a.flags) & ~(CC_ENABLEHOOK | CC_ENABLETEMPLATE)) | CC_RGBINIT;
  word |= a.AnyColor ? CC_ANYCOLOR : CC_SOLIDCOLOR;
  if (a.FullOpen) word |= CC_FULLOPEN;
  if (a.DisableFullOpen) word |= CC_PREVENTFULLOPEN;

  if (!custom_colors_loaded_) LoadDefaultColors();

  ChooseColorRecord record;
  record.hwndOwner = a.Owner == kNoOwner ? 0 : a.Owner;
  record.rgbResult = a.Color;
  // The dialog gets the instance's table itself, not a copy, so what it writes there is offered
  // again at the next call.
  record.lpCustColors = &custom_colors_;
  record.Flags = word;

  // Unlike the file methods, ExtendedError is not cleared first: a confirmed colour leaves
  // what an earlier failure stored.
  api_return_ = platform_.ColorDialog(record);
  if (api_return_ == 1) {
    a.Color = record.rgbResult;
    return true;
  }
  extended_error_ = platform_.LastExtendedError();
  a.Color = -1;
  return false;
}

ColorValue cCommonDialog::CustomColor(std::int16_t i) {
  if (!custom_colors_loaded_) LoadDefaultColors();
  // Checked before the cast below, which would turn a negative index into a huge one.
  if (i < 0 || i >= kCustomColorCount) return -1;
  return custom_colors_[static_cast<std::size_t>(i)];
}

void cCommonDialog::CustomColor(std::int16_t i, ColorValue iValue) {
  if (!custom_colors_loaded_) LoadDefaultColors();
  if (i < 0 || i >= kCustomColorCount) return;
  custom_colors_[static_cast<std::size_t>(i)] = iValue;
}

// With no NUL, find gives npos and substr takes the whole text.
std::string cCommonDialog::TrimAtNull(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string cCommonDialog::FilterPairAt(const std::string& filter, std::int32_t index) {
  // An index below 1 never reaches a pair: the walk would pass over the whole text for nothing.
  if (index < 1) return {};
  std::size_t start = 0;
  // Each pass steps over one pair, that is two NULs. For "A|x|B|y" in platform form and index 2,
  // the first pass finds NULs at 1 and 3 and moves start to 4; the second finds them at 5 and 7
  // and returns the three characters "B", NUL, "y".
  while (start < filter.size()) {
    const std::size_t first = filter.find('\0', start);
    if (first == std::string::npos) return {};
    const std::size_t second = filter.find('\0', first + 1);
    if (index == 1) {
      return filter.substr(start, second == std::string::npos ? std::string::npos : second - start);
    }
    --index;
    if (second == std::string::npos) return {};
    start = second + 1;
  }
  return {};
}

void cCommonDialog::LoadDefaultColors() {
  for (int k = 0; k < kCustomColorCount; ++k) {
    custom_colors_[static_cast<std::size_t>(k)] = platform_.SystemColor(k);
  }
  // Set only after the full loop: if a platform call throws midway, the next use loads again. Once
  // set, colours changed by the caller are not overwritten.
  custom_colors_loaded_ = true;
}

void cCommonDialog::RaiseDialogError(std::int32_t number) const {
  if (number <= kLastRuntimeErrorNumber) {
    throw DialogError(number, platform_.ProgramName() + ".VBError", RuntimeErrorDescription(number));
  }
  throw DialogError(DialogErrorNumber(number), platform_.ProgramName() + ".CommonDialog", "");
}

void cCommonDialog::TextToBytes(ByteArray& bytes, std::string& text) {
  if (ArrayIsEmpty(bytes)) {
    bytes.assign(text.begin(), text.end());
    return;
  }
  // A non-empty array keeps its size: with 4 bytes, "ab" is padded to four characters and "abcdef"
  // gives only "abcd". The padding must come first, or copy_n would read past the end of the text.
  const std::size_t n = bytes.size();
  if (text.size() < n) text.resize(n, '\0');
  std::copy_n(text.begin(), n, bytes.begin());
}

std::string cCommonDialog::BytesToText(const ByteArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The OR sets the top bit, so the result is negative: 1001 becomes 0x800403E9, which is
// -2147220503.
std::int32_t cCommonDialog::DialogErrorNumber(std::int32_t number) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(number) | kObjectErrorBase);
}

}  // namespace velmora::dialogs
