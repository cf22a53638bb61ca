// The product's sentences: what the window and qzf say about an operation's outcome, about the
// question before an existing output is replaced, and in reports.  Worded here once; the
// report sentences and the codec failure's first line are the product's own and stay word for
// word.  Pure functions of their arguments (the ratio uses the user's decimal separator).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "core/user_interface.h"

namespace velmora::messages {

// "Velmora Compression Support Utility": the window's title, and the version lines' last words.
inline constexpr const char* kProductName = VELMORA_PRODUCT_NAME;

// The sentence that tells `outcome`, without the name of the file it is about (Subject says
// which that is).  A report for a success ("File compressed from 300 bytes to 187 bytes.  Ratio:
// 37.6666666666667%"), a refusal or failure otherwise.  Empty for a declined question, a
// cancel and a test that passed, which the interfaces tell in their own way.
std::string Sentence(const Outcome& outcome);

// The file a line about `outcome` names: the one the system refused for a file failure, else
// the input.
const std::string& Subject(const Outcome& outcome);

// How an outcome is told: a report of work done, or a failure (to standard error, or a box
// naming the file).
enum class MessageKind { Report, Failure };
MessageKind KindOf(const Outcome& outcome);

// Where the output went, when its name is not the one a user looks for: compressing, not the
// first name the naming rules give the input (report.txt.qzf when report.qzf was taken, not
// report.qzf); restoring, not the name the container records.  "Written to report.txt.qzf,
// because report.qzf is taken by something else."  Nothing for any other outcome, a stream or a test.
std::optional<std::string> UnexpectedNameText(const Outcome& outcome);

// The window's box for `outcome`: the sentence, then the file it is about (a failure) or the
// file written (a report) with a line saying that it replaced its input, when it did, and one
// saying why its name is not the expected one (UnexpectedNameText); nothing for a cancel or a
// declined question.
std::optional<std::string> BoxText(const Outcome& outcome);

// The window's one box after files given together: each file that was not done as asked (a
// refusal or a failure, with its name and its sentence) first, then how many files were
// compressed and how many restored, with their sizes in all, and each output whose name is not
// the expected one (UnexpectedNameText); then how many kept an existing
// output at the user's answer (Declined) and how many were left as they were by a Cancel
// (Cancelled: the file at hand and those not started).  `outcomes` holds one outcome a file.
std::string BatchSummaryText(const std::vector<Outcome>& outcomes);

// The question before an existing output is replaced, as the window asks it.
std::string ReplaceQuestionText(const ReplaceQuestion& question);
// What qzf says when it does not replace an existing output (no terminal, or not "y").
std::string NotReplacedText(const ReplaceQuestion& question);

// "File compressed from 300 bytes to 187 bytes.  Ratio: 37.6666666666667%"
std::string CompressionReport(std::int64_t source_size, std::int64_t result_size);
// "File decompressed from 187 bytes to its original size of 300 bytes."
std::string DecompressionReport(std::int64_t source_size, std::int64_t result_size);
// Two lines: "An error (#-3) has occurred.  Decompression halted." (zlib's number for the
// codec's `verdict`), then what it means for the file in plain words, and what became of the
// output: nothing, or the `written_to_stream` bytes standard output was given before the
// failure was found.
std::string CodecFailureMessage(CodecVerdict verdict, bool compressing, std::uint64_t written_to_stream = 0);
// A number in general form: at most 15 significant digits, no trailing zeros, the user's
// decimal separator.
std::string FormatGeneral(double value);

}  // namespace velmora::messages
