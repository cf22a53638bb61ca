/*
 * Turns a button's operation into dialog arguments, runs the dialog and sorts its result into a
 * path, an error sentence or neither. AskForFile builds its arguments with OpenArgsFor, but it
 * does not call RequestFor, so the caller must see that a path is set before asking for a request.
 * Nothing is kept between calls.
 */
#include "click_flow.h"

#include <cstdio>
#include <new>

#include "core/errors.h"
#include "core/files.h"

namespace velmora::shell {
namespace {

const char* Verb(Operation operation) { return operation == Operation::Compress ? "compressed" : "restored"; }

// Pads to four digits and grows beyond them: 12 gives "0x000C", and -1 gives "0xFFFFFFFF", which
// still fits the 16 bytes.
std::string Hex(std::int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

dialogs::OpenFileNameArgs OpenArgsFor(Operation operation, std::int32_t owner) {
  dialogs::OpenFileNameArgs args;
  args.Filename = "";
  args.FileTitle = "";
  args.FileMustExist = true;
  args.MultiSelect = false;
  args.ReadOnly = false;
  args.HideReadOnly = true;
  args.Filter = "All Files|*.*";
  args.FilterIndex = 1;
  args.InitDir = "";
  args.DlgTitle = operation == Operation::Compress ? "Open a file for compression" : "Open a file for decompression";
  args.DefaultExt = "";
  args.Owner = owner;
  args.flags = 0;
  return args;
}

FileChoice AskForFile(dialogs::DialogPlatform& platform, Operation operation, std::int32_t owner) {
  FileChoice choice;
  try {
    dialogs::cCommonDialog dialog(platform);
    dialogs::OpenFileNameArgs args = OpenArgsFor(operation, owner);
    // False means a cancel or a failure, and only a non-zero ExtendedError tells them apart; a
    // cancel leaves both fields of `choice` empty. On success the chosen name is read back from
    // `args`.
    if (dialog.VBGetOpenFileName(args)) {
      choice.path = args.Filename;
    } else if (dialog.ExtendedError() != 0) {
      choice.error = "The file dialog could not be used (error " + Hex(dialog.ExtendedError()) +
                     (dialog.ExtendedError() == dialogs::FNERR_BUFFERTOOSMALL ? ": the chosen name is too long" : "") +
                     ").  No file was " + Verb(operation) + ".";
    }
  } catch (const dialogs::DialogError& e) {
    // An empty description drops its brackets too.
    choice.error = "The file dialog failed: error " + std::to_string(e.number()) +
                   (e.description().empty() ? "" : " (" + e.description() + ")") + " in " + e.source() + ".";
  } catch (const std::exception& e) {
    choice.error = std::string("The file dialog failed: ") + e.what() + ".";
  }
  return choice;
}

Request RequestFor(Operation operation, const std::string& path) {
  const BesideInput beside{/*keep_input=*/false};
  return operation == Operation::Compress ? Request::Compress(NamedFile{path}, beside)
                                          : Request::Restore(NamedFile{path}, beside);
}

}  // namespace velmora::shell
