/*
 * Stands in for the dialogs with preset answers: each dialog call first logs the record it
 * received, then fills it from the answer fields and sets the error code that LastExtendedError
 * returns.
 */
#include "dialogs/scripted_dialogs.h"

namespace velmora::dialogs {

std::int32_t ScriptedDialogs::OpenFileDialog(OpenFileNameRecord& record) {
  // Copied before Answer writes into the record, so the log keeps the caller's input.
  open_calls.push_back(record);
  return Answer(open_answer, record);
}

std::int32_t ScriptedDialogs::SaveFileDialog(OpenFileNameRecord& record) {
  save_calls.push_back(record);
  return Answer(save_answer, record);
}

std::int32_t ScriptedDialogs::Answer(const FileAnswer& answer, OpenFileNameRecord& record) {
  last_error_ = 0;
  // A raw buffer overrides everything else, confirm included; title, flags and filter index stay
  // as handed.
  if (answer.raw_file_buffer) {
    record.lpstrFile = *answer.raw_file_buffer;
    return 1;
  }
  if (!answer.confirm) {
    last_error_ = answer.extended_error;
    return 0;
  }
  // Like the platform's dialogs: a name that does not fit is a failure, not a cut name.
  if (!StoreInBuffer(record.lpstrFile, record.nMaxFile, answer.path) ||
      !StoreInBuffer(record.lpstrFileTitle, record.nMaxFileTitle, answer.title)) {
    last_error_ = FNERR_BUFFERTOOSMALL;
    return 0;
  }
  // Clearing comes last, so a bit in both masks ends up off.
  record.Flags = (record.Flags | answer.set_flags) & ~answer.clear_flags;
  if (answer.filter_index) record.nFilterIndex = *answer.filter_index;
  return 1;
}

std::int32_t ScriptedDialogs::ColorDialog(ChooseColorRecord& record) {
  color_calls.push_back(record);
  // A null table is logged as zeros, which keeps this list in step with color_calls.
  color_tables_handed.push_back(record.lpCustColors ? *record.lpCustColors : ColorTable{});
  last_error_ = 0;
  if (color_answer.custom_colors && record.lpCustColors) {
    *record.lpCustColors = *color_answer.custom_colors;
  }
  if (!color_answer.confirm) {
    last_error_ = color_answer.extended_error;
    return 0;
  }
  record.rgbResult = color_answer.color;
  return 1;
}

std::int16_t ScriptedDialogs::FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) {
  title_calls.emplace_back(path);
  if (title_answer.result != 0) return title_answer.result;
  if (!StoreInBuffer(buffer, capacity, title_answer.title)) {
    return static_cast<std::int16_t>(title_answer.title.size() + 1);
  }
  return 0;
}

ColorValue ScriptedDialogs::SystemColor(int index) {
  // Counted before the range check, so rejected indices count too.
  ++system_color_calls;
  if (index < 0 || index >= kCustomColorCount) return 0;
  return system_colors[static_cast<std::size_t>(index)];
}

}  // namespace velmora::dialogs
