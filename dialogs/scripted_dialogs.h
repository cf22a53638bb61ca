// A DialogPlatform that shows nothing: it records every record it is handed, exactly as it was
// handed, and answers with what the test chose beforehand.  For tests of cCommonDialog and of
// the window, which run without a display.
//
// Set the answer fields before the call; they stay in force for every later call until
// changed.  Not thread-safe; use it from one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialogs/dialog_platform.h"

namespace velmora::dialogs {

class ScriptedDialogs : public DialogPlatform {
 public:
  // How the next file dialog ends.
  struct FileAnswer {
    bool confirm = false;                         // true: the user chose `path`; false: cancelled / failed
    std::string path{};                           // written into lpstrFile as the dialog would (with its NUL)
    std::string title{};                          // written into lpstrFileTitle
    std::uint32_t set_flags = 0;                  // Flags bits the user turned on (e.g. OFN_READONLY)
    std::uint32_t clear_flags = 0;                // Flags bits the user turned off
    std::optional<std::uint32_t> filter_index{};  // nFilterIndex chosen; unset: as handed
    // Reported by LastExtendedError after a call that did not confirm.
    std::int32_t extended_error = 0;
    // Breaks the dialog's contract on purpose: returns 1 with lpstrFile replaced by these
    // characters as they are (no NUL added, capacity ignored), to show that the caller takes
    // a confirmed dialog's results as the platform reported them.
    std::optional<std::string> raw_file_buffer{};
  };

  struct ColorAnswer {
    bool confirm = false;
    ColorValue color = 0;                       // rgbResult on confirm
    std::optional<ColorTable> custom_colors{};  // written into *lpCustColors either way
    std::int32_t extended_error = 0;
  };

  struct TitleAnswer {
    std::int16_t result = 0;  // 0: success, `title` is written; anything else: failure
    std::string title{};
  };

  FileAnswer open_answer;
  FileAnswer save_answer;
  ColorAnswer color_answer;
  TitleAnswer title_answer;
  ColorTable system_colors{};  // SystemColor(k) for k = 0..15
  std::string program_name = "scripted";

  // What the dialogs were handed, oldest first.  A colour record's lpCustColors still points to
  // the caller's table; color_tables_handed holds a copy of the table as it was handed.
  std::vector<OpenFileNameRecord> open_calls;
  std::vector<OpenFileNameRecord> save_calls;
  std::vector<ChooseColorRecord> color_calls;
  std::vector<ColorTable> color_tables_handed;
  std::vector<std::string> title_calls;
  int system_color_calls = 0;

  std::int32_t OpenFileDialog(OpenFileNameRecord& record) override;
  std::int32_t SaveFileDialog(OpenFileNameRecord& record) override;
  std::int32_t ColorDialog(ChooseColorRecord& record) override;
  std::int32_t LastExtendedError() override { return last_error_; }
  std::int16_t FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) override;
  ColorValue SystemColor(int index) override;
  std::string ProgramName() override { return program_name; }

 private:
  std::int32_t Answer(const FileAnswer& answer, OpenFileNameRecord& record);

  std::int32_t last_error_ = 0;
};

}  // namespace velmora::dialogs
