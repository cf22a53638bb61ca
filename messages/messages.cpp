/*
 * Turns the outcome of a compression or restore into the English text a person reads. Sentence is
 * the centre: it switches on the outcome's kind, and BoxText and BatchSummaryText frame its result
 * with file names, totals and notes on naming. UnexpectedName decides once whether an output
 * landed under another name than expected, and both the box line and the summary text are worded
 * from that decision. Nothing is stored between calls. An empty string or nullopt means there is
 * nothing to say, so callers can append or skip without further tests.
 */
#include "messages.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/container.h"
#include "core/files.h"
#include "core/naming.h"
#include "messages/user_locale.h"

namespace velmora::messages {
namespace {

using Kind = Outcome::Kind;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Every request kind other than Compress gets the restoring wording wherever this is asked.
bool Compressing(const Outcome& outcome) { return outcome.request == RequestKind::Compress; }

const char* Doing(const Outcome& outcome) { return Compressing(outcome) ? "compressed" : "restored"; }

std::string NameRefusalText(const Outcome& outcome) {
  const NameRefusal& name = outcome.name;
  // There is no default here, so a compiler that checks enum switches can point out a problem
  // added later without a text; the return after the switch covers a value outside the list.
  switch (name.problem) {
    case NameRefusal::Problem::NotAFileName:
      return "This file was not compressed: it does not name a file.  It was left alone.";
    case NameRefusal::Problem::TooLong:
      return "This file was not compressed: its name is too long to take \".qzf\" (the container could not be "
             "named).  It was left alone.";
    case NameRefusal::Problem::OutsideFolder:
      return "This container was not restored: its recorded extension " + Quoted(name.extension) +
             " would name a file outside its folder.";
    case NameRefusal::Problem::NothingLeft:
      return "This container was not restored: its recorded extension " + Quoted(name.extension) +
             " leaves no file name to restore to.";
  }
  return {};
}

// The meaning of detail depends on what: for OtherContainer it is the file that container belongs
// to, empty when there is no name to restore to; for Unreadable it is the reason reading failed.
// The other two cases do not use it.
std::string TakenText(const TakenName& taken) {
  switch (taken.what) {
    case TakenName::What::Folder: return taken.path + " is a folder.";
    case TakenName::What::NotAContainer: return taken.path + " is a file that is not a compressed container.";
    case TakenName::What::OtherContainer:
      return taken.path + " is the container of another file (" +
             (taken.detail.empty() ? "one it cannot be restored to" : taken.detail) + "), its only copy.";
    case TakenName::What::Unreadable:
      return taken.path + " cannot be read to tell which file it holds (" + taken.detail + ").";
  }
  return {};
}

std::string NotRegularText(PathKind kind) {
  switch (kind) {
    case PathKind::SymbolicLink: return "This is a symbolic link, not a regular file; it was left alone.";
    case PathKind::Directory: return "This is a folder, not a file; it was left alone.";
    // The default takes in every remaining kind, a regular file included, so this must be called
    // only once the input is known not to be one; Sentence does so for NotRegularFile alone.
    default: return "This is a device, pipe or socket, not a regular file; it was left alone.";
  }
}

// The last element of `path`.
std::string FileName(const std::string& path) {
  // i stands one past the character examined, so the unsigned index never drops below zero. For
  // "a/b.txt" the scan stops at i = 2, where path[1] is the separator, and returns "b.txt". A path
  // that ends in a separator gives an empty name, and one without a separator comes back whole.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return path.substr(i);
  }
  return path;
}

// Where the input went, under "Written: ": the file that is gone was not lost but replaced.
std::string ReplacedLine(const Outcome& o) {
  // The text starts with its own line break and is empty when the input was kept, so BoxText can
  // append it unconditionally.
  if (!o.input_replaced) return {};
  return Compressing(o) ? "\nThe original, " + FileName(o.path) + ", was replaced by this container."
                        : "\nThe container, " + FileName(o.path) + ", was replaced by this file.";
}

// "1 file", "3 files".
std::string Files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

// A file given with others that was not done as asked: its name, then why.
std::string SummaryEntry(const Outcome& o) {
  std::string why;
  switch (o.kind) {
    // For this kind Sentence gives a fragment without a capital or full stop, so the entry
    // supplies the frame around it. The failure's path is added only when it differs from the
    // input, because the entry already opens with o.path.
    case Kind::FileFailed:
      why = std::string("Not ") + Doing(o) +
            "; every file was left as it was: " + (o.failure.path == o.path ? "" : o.failure.path + ": ") +
            Sentence(o) + ".";
      break;
    case Kind::OutOfMemory:
      why = std::string("Not ") + Doing(o) + "; every file was left as it was: there is not enough memory.";
      break;
    default: why = Sentence(o);
  }
  return o.path + "\n" + why;
}

// "2 files compressed, from 1200 bytes to 400 bytes; each original was replaced by its container."
std::string SummaryTotal(const std::vector<Outcome>& outcomes, Direction direction) {
  std::size_t done = 0;
  std::int64_t from = 0;
  std::int64_t to = 0;
  // Starts true and is cleared by the first counted file whose input was kept, so the closing
  // clause appears only when it holds for the whole group. The early return for done == 0 keeps
  // the initial value from being reported for an empty group.
  bool all_replaced = true;
  for (const Outcome& o : outcomes) {
    // Sizes are summed for successes in one direction only: files of 700 and 500 bytes that became
    // 250 and 150 give "from 1200 bytes to 400 bytes". BatchSummaryText calls this once for each
    // direction.
    if (!o.Succeeded() || o.direction() != direction) continue;
    ++done;
    from += o.source_size;
    to += o.result_size;
    all_replaced = all_replaced && o.input_replaced;
  }
  if (done == 0) return {};
  const bool compressed = direction == Direction::Compress;
  std::string line = Files(done) + (compressed ? " compressed" : " restored") + ", from " + std::to_string(from) +
                     " bytes to " + std::to_string(to) + " bytes";
  if (all_replaced) {
    line += done == 1 ? (compressed ? "; the original was replaced by its container"
                                    : "; the container was replaced by its file")
                      : (compressed ? "; each original was replaced by its container"
                                    : "; each container was replaced by its file");
  }
  return line + ".\n";
}

// The name a user looks for first: for a container, the first the naming rules give its input;
// for a restored file, the name the container records.  Nothing when there is none.
std::optional<std::string> ExpectedOutput(const Outcome& o) {
  // Both naming functions return a variant, and any alternative other than the name means the
  // rules give none; that becomes nullopt, and no remark about the name follows.
  if (Compressing(o)) {
    const ContainerNaming naming = ContainerNameFor(o.path);
    if (const auto* name = std::get_if<ContainerName>(&naming)) return name->path;
    return std::nullopt;
  }
  // The extension goes in as pointer and length, so its end is not sought by a terminator here.
  const RestoredPath restored = RestoredPathFor(o.path, {o.header.Extension.data(), o.header.Extension.size()});
  if (const auto* path = std::get_if<std::string>(&restored)) return *path;
  return std::nullopt;
}

// The expected name of a file written, when the output did not take it.
std::optional<std::string> UnexpectedName(const Outcome& o) {
  // The comparison makes sense only when a named file was written from a named file, so failures,
  // tests and streams on either side leave here, as does an outcome without an output name.
  if (!o.Succeeded() || o.WritesNothing() || o.to_stream || o.from_stream || o.output.empty()) return std::nullopt;
  const auto expected = ExpectedOutput(o);
  // SameFileName decides, not ==, so two spellings it takes for the same file raise no remark.
  if (!expected || SameFileName(*expected, o.output)) return std::nullopt;
  return expected;
}

// Why a container did not take its expected name: the core passes over a name that holds
// anything but an earlier container of the same file, and never takes its input's own name.
std::string WhyNotExpected(const Outcome& o, const std::string& expected) {
  return SameFileName(expected, o.path) ? " is the file's own name" : " is taken by something else";
}

// The box's line under "Written: " for an output whose name is not the expected one.
std::string UnexpectedNameLine(const Outcome& o) {
  // The line speaks of "this name" and "this one", meaning the output just shown, so it has to
  // come directly after "Written: ". With report.txt written to report.txt.qzf while report.qzf
  // was in use, it reads "report.qzf is taken by something else, so the container was given this
  // name."
  const auto expected = UnexpectedName(o);
  if (!expected) return {};
  const std::string name = FileName(*expected);
  if (!Compressing(o)) return "\nThe container records the name " + name + "; the file was restored under this one.";
  return "\n" + name + WhyNotExpected(o, *expected) + ", so the container was given this name.";
}

std::string RestoreReport(const Outcome& outcome) {
  std::string text = DecompressionReport(outcome.source_size, outcome.result_size);
  // Bytes after the compressed data do not turn the restore into a failure; they add a second line
  // to the report.
  if (outcome.trailing_bytes > 0) {
    text += "\n" + std::to_string(outcome.trailing_bytes) + " bytes after the end of the compressed data were ignored.";
  }
  return text;
}

// Suggests a name that breaks the loop. A container "a.qzf" that records "qzf" is offered "a.box";
// one already named "a.box" is offered "a.bak", since "box" again would be its present name. The
// std::min keeps the subtraction from wrapping around when the path is shorter than three
// characters.
std::string RestoresOntoItselfText(const Outcome& o) {
  // Its name less the last three characters, plus the recorded ones, is its own name; under a
  // name ending in three other characters it restores to that name.
  const std::string other = o.path.substr(0, o.path.size() - std::min<std::size_t>(3, o.path.size())) +
                            (o.path.ends_with("box") ? "bak" : "box");
  return "This container restores to its own name, so restoring it would overwrite it; it was left as it is.  "
         "Rename it first (" +
         FileName(other) + " restores to " + FileName(o.output) + "), or restore it to standard output with qzf -dc.";
}

std::string ChangedWhileReadText(const Outcome& o) {
  // The stream case must be tested first: output may already have gone out by the time the change
  // is noticed, so neither of the later texts, which say that nothing was written, would hold for
  // it.
  if (o.to_stream) {
    return o.path + " changed while it was being " + Doing(o) + "; what was written may hold neither version.";
  }
  if (o.input_gone) {
    return o.path + " changed while it was being " + Doing(o) +
           " and is no longer at its name (moved away or deleted); nothing was written.";
  }
  return o.path + " changed while it was being " + Doing(o) + "; nothing was written and " + o.path +
         " was left as it is now.";
}

// Unlike ChangedWhileReadText, this tells of a change noticed once the output was complete. The
// output stays, and the input is not deleted, because it may now hold something the output does
// not.
std::string ChangedAfterWrittenText(const Outcome& o) {
  const char* output = Compressing(o) ? "container" : "restored file";
  if (o.input_gone) {
    return o.path + " was moved away or deleted while it was being " + Doing(o) + "; the " + output +
           " holds what was read from it, and nothing was deleted.";
  }
  return o.path + " changed while it was being " + Doing(o) + "; the " + output + " holds the earlier contents and " +
         o.path + " was left as it is now.";
}

}  // namespace

std::string Sentence(const Outcome& o) {
  const std::string limit = std::to_string(kLargestSource);
  switch (o.kind) {
    case Kind::Done:
      // A success that writes nothing, such as a passed test, has no sizes to report.
      if (o.WritesNothing()) return {};
      return Compressing(o) ? CompressionReport(o.source_size, o.result_size) : RestoreReport(o);
    case Kind::Declined:
    case Kind::Cancelled: return {};
    case Kind::NotRegularFile: return NotRegularText(o.path_kind);
    case Kind::TooLarge:
      if (!o.input_length) {  // a stream that gave more than that, read no further
        return "This input holds more than " + limit + " bytes; a container holds at most that.  Nothing was written.";
      }
      // The check above ensures that input_length holds a value here.
      return "This file is " + std::to_string(*o.input_length) + " bytes long; a container holds at most " + limit +
             " bytes.  Nothing was written.";
    case Kind::AlreadyContainer: return "This file is already a compressed container; it was left alone.";
    // Replacing the input removes just one of its names; the others would go on holding the old
    // contents, apart from the new output.
    case Kind::HardLinks:
      return "This file has " + std::to_string(o.link_count) + " hard links; deleting this name after " +
             (Compressing(o) ? "compressing" : "restoring") +
             " it would break the link with the others, so it was left alone.";
    case Kind::NameRefused: return NameRefusalText(o);
    // The opening is chosen by how many names were tried, and each of them then gets its own line
    // with the reason it could not be used.
    case Kind::NamesTaken: {
      std::string text = o.taken.size() == 1
                             ? "This file was not compressed: the name its container takes is in use, and what is "
                               "there was left alone:"
                             : "This file was not compressed: every name its container could take is in use, and "
                               "what is there was left alone:";
      for (const TakenName& taken : o.taken) text += "\n" + TakenText(taken);
      return text;
    }
    case Kind::NameUnreadable:
      return o.failure.path + " cannot be read to tell which file it holds (" + o.failure.reason +
             "), so nothing was written.";
    case Kind::TooShort:
      // An unknown length is shown as 0.
      return "This file is too short to be a compressed container (" + std::to_string(o.input_length.value_or(0)) +
             " bytes).";
    case Kind::NotAContainer:
      if (o.looked_for_container) {
        return "This file is not a compressed container, and no container of that name was found.";
      }
      return "This file is not a compressed container.";
    case Kind::ImpossibleSize:
      return "The container records an impossible original size (" + std::to_string(o.recorded_size) +
             " bytes).  Nothing was restored.";
    case Kind::OutputIsFolder: return "The output name " + o.output + " belongs to a folder; nothing was written.";
    case Kind::RestoresOntoItself: return RestoresOntoItselfText(o);
    case Kind::ChangedWhileRead: return ChangedWhileReadText(o);
    case Kind::CodecFailed: return CodecFailureMessage(o.verdict, Compressing(o), o.written_to_stream);
    case Kind::ChangedAfterWritten: return ChangedAfterWrittenText(o);
    case Kind::InputNotDeleted:
      return o.output + " was written, but " + o.path + " could not be deleted (" + o.failure.reason +
             "); both files remain.";
    // This and the next case return fragments without a closing full stop, unlike the other
    // failures. BoxText and SummaryEntry therefore treat both kinds separately; a new caller that
    // prints Sentence by itself has to allow for it.
    case Kind::FileFailed: return o.failure.action + ": " + o.failure.reason;
    case Kind::OutOfMemory: return "not enough memory";
  }
  return {};
}

// The reference points into outcome, so it must not outlive it; do not keep the result of a call
// made with a temporary.
const std::string& Subject(const Outcome& outcome) {
  return outcome.kind == Kind::FileFailed ? outcome.failure.path : outcome.path;
}

// The same decision as the box line, but worded to stand alone: the output is given with its full
// path, the expected name by its last element.
std::optional<std::string> UnexpectedNameText(const Outcome& o) {
  const auto expected = UnexpectedName(o);
  if (!expected) return std::nullopt;
  if (!Compressing(o)) {
    return "Restored to " + o.output + ", not to " + FileName(*expected) + ", the name the container records.";
  }
  return "Written to " + o.output + ", because " + FileName(*expected) + WhyNotExpected(o, *expected) + ".";
}

MessageKind KindOf(const Outcome& outcome) { return outcome.Succeeded() ? MessageKind::Report : MessageKind::Failure; }

std::optional<std::string> BoxText(const Outcome& o) {
  switch (o.kind) {
    // The order matters: the naming line refers back to the output path just before it, and
    // ReplacedLine's "this container" or "this file" means that same output.
    case Kind::Done: return Sentence(o) + "\n\nWritten: " + o.output + UnexpectedNameLine(o) + ReplacedLine(o);
    case Kind::Declined:
    case Kind::Cancelled: return std::nullopt;
    // The path shown is the one the system refused, which can differ from the input.
    case Kind::FileFailed:
      return std::string("The file was not ") + Doing(o) + "; every file was left as it was.\n\n" + o.failure.path +
             "\nReason: " + Sentence(o) + ".";
    case Kind::OutOfMemory:
      return std::string("The file was not ") + Doing(o) + "; every file was left as it was.\n\n" + o.path +
             "\nReason: there is not enough memory.";
    case Kind::AlreadyContainer:
      // The window has no -f: what to do with a container is the other button.
      return Sentence(o) + "\nTo restore it, use \"Decompress a File\".\n\n" + o.path;
    // The remaining kinds have a full sentence of their own, so only the input's path is added.
    default: return Sentence(o) + "\n\n" + o.path;
  }
}

std::string BatchSummaryText(const std::vector<Outcome>& outcomes) {
  std::string text;
  std::size_t declined = 0;
  std::size_t cancelled = 0;
  for (const Outcome& o : outcomes) {
    // Declined and cancelled files are picked out before the success test, so they are counted for
    // the closing lines and not listed among the refusals and failures.
    if (o.kind == Kind::Declined) {
      ++declined;
    } else if (o.kind == Kind::Cancelled) {
      ++cancelled;
    } else if (!o.Succeeded()) {
      text += SummaryEntry(o) + "\n\n";
    }
  }
  // Compressed files come before restored ones, whatever order the outcomes are in. Each total is
  // empty or a whole line with its break, so the two can simply be joined.
  const std::string totals = SummaryTotal(outcomes, Direction::Compress) + SummaryTotal(outcomes, Direction::Restore);
  text += totals.empty() ? "No file was compressed or restored.\n" : totals;
  // A second pass over the outcomes keeps the naming remarks below the totals instead of mixed in
  // with the failures.
  for (const Outcome& o : outcomes) {
    if (const auto unexpected = UnexpectedNameText(o)) text += FileName(o.path) + ": " + *unexpected + "\n";
  }
  const auto left = [](std::size_t n) {
    return Files(n) + (n == 1 ? " was left as it was" : " were left as they were");
  };
  if (declined > 0) text += left(declined) + ", as you answered.\n";
  if (cancelled > 0) text += "Cancelled: " + left(cancelled) + ".\n";
  // There is a break to remove even for an empty list: the totals, or the line that stands in for
  // them, have been added by now, and every line after them ends in a break too.
  text.pop_back();  // the last line's break
  return text;
}

std::string ReplaceQuestionText(const ReplaceQuestion& q) {
  // The two questions warn of different losses: an earlier container may be the only place an
  // older version is kept, while a file about to be restored over may have been edited since.
  if (q.direction == Direction::Compress) {
    return q.existing +
           " already exists.\n\nIt is an earlier container of this file, which may hold another version of it.  "
           "Replacing it deletes what it holds now.  Replace it with the new container?";
  }
  return q.existing +
         " already exists.\n\nReplacing it with the restored file deletes what it holds now, such as changes made "
         "to it since.  Replace it?";
}

std::string NotReplacedText(const ReplaceQuestion& q) {
  return q.existing + " already exists; not replaced (use -f to replace it)";
}

std::string FormatGeneral(double value) {
  // Written without any locale, then given the user's separator: the C library's own locale
  // is not the user's on every platform.
  char text[64];  // the longest general form of a double takes 24
  // to_chars writes no terminator and returns the end of what it wrote, so the string is built
  // from that range. With a precision of 15, 37.666... becomes "37.6666666666667".
  std::string out(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
  // The general form has at most one point, so one replacement is enough; the separator is a
  // string and may be longer than one byte.
  if (const auto point = out.find('.'); point != std::string::npos) out.replace(point, 1, DecimalSeparator());
  return out;
}

// The ratio is the share saved, not the share left: 300 bytes to 187 leaves 62.33%, reported as
// 37.6666666666667%. Output larger than its source gives a negative figure, so 100 bytes to 150
// reads -50%. Without the casts the integer division would drop the fraction.
std::string CompressionReport(std::int64_t source_size, std::int64_t result_size) {
  // An empty source has no ratio to speak of; report no saving rather than a division by zero.
  const double ratio =
      source_size == 0 ? 0.0 : 100.0 - (static_cast<double>(result_size) / static_cast<double>(source_size)) * 100.0;
  return "File compressed from " + std::to_string(source_size) + " bytes to " + std::to_string(result_size) +
         " bytes.  Ratio: " + FormatGeneral(ratio) + "%";
}

std::string DecompressionReport(std::int64_t source_size, std::int64_t result_size) {
  return "File decompressed from " + std::to_string(source_size) + " bytes to its original size of " +
         std::to_string(result_size) + " bytes.";
}

std::string CodecFailureMessage(CodecVerdict verdict, bool compressing, std::uint64_t written_to_stream) {
  // The first line is the product's own sentence, which users and scripts know; the second
  // says in plain words what the number means for the file.
  // The number is zlib's for the verdict, as users of zlib know it.
  const std::string head = "An error (#" + std::to_string(static_cast<int>(verdict)) + ") has occurred.  " +
                           (compressing ? "Compression halted." : "Decompression halted.") + "\n";
  // What a stream was given before the failure is the reader's now: the message says so.
  const auto written = [written_to_stream](const char* found) {
    // Used only when the count is not zero; found names the trouble and completes the sentence. A
    // count of zero selects the "nothing" wording instead.
    return std::to_string(written_to_stream) + " bytes were written to standard output before the " + found +
           " was found.";
  };
  // Compression fails only when its payload does not restore the source's exact bytes.
  if (compressing) {
    // When compressing, the verdict shows only in the number of the first line; the explanation is
    // the same for each value.
    return head + "The compressed data did not restore this file's exact bytes, so " +
           (written_to_stream ? written("fault") : "nothing was written.");
  }
  const std::string nothing = "nothing was restored.";
  switch (verdict) {
    case CodecVerdict::TooLongForRoom:
      return head + "The data is longer than the original size recorded in the container allows; " +
             (written_to_stream ? written("excess") : nothing);
    case CodecVerdict::OutOfMemory:
      return head + "There was not enough memory to restore this file; " +
             (written_to_stream ? written("shortage") : nothing);
    // Every verdict without a case of its own is told as damage, so a new one that means something
    // else needs its own case above.
    default:
      return head + "The compressed data is damaged or cut short; " + (written_to_stream ? written("damage") : nothing);
  }
}

}  // namespace velmora::messages
