// qzf: the command line on the compression core.  This file parses arguments and loops over
// files; the core does the work and TerminalUi words what it says.
//
// Exit status: 0 every file done, 1 any file failed (the others are still processed),
// 2 bad usage, 128 + the signal's number when a signal stopped it (130 for Ctrl-C).
#include <cerrno>
#include <clocale>
#include <cstring>
#include <span>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <functional>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/container.h"
#include "core/files.h"
#include "core/naming.h"
#include "core/flow.h"
#include "messages/messages.h"
#include "process.h"
#include "terminal_ui.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

using velmora::cli::TerminalUi;

constexpr unsigned kMaxThreads = 256;

enum class Mode { Compress, Decompress, Test, List };

struct Options {
  bool decompress = false;
  bool test = false;
  bool list = false;
  bool keep = false;
  bool quiet = false;
  bool force = false;
  bool verbose = false;
  bool recursive = false;
  bool to_stdout = false;
  unsigned threads = 0;
  std::vector<std::string> files;
};

constexpr const char* kUsage =
    "Usage: qzf [options] FILE...      compress each FILE to its .qzf container\n"
    "       qzf -d [options] FILE...   restore each container\n"
    "  -d, --decompress  restore containers instead of compressing files (also --uncompress);\n"
    "                    given a file's own name, its container is found (report.qzf for report.txt)\n"
    "  -k, --keep        keep the input file\n"
    "  -t, --test        check that each container restores cleanly; write nothing\n"
    "  -l, --list        show each container's recorded extension, original size, payload size,\n"
    "                    size on disk, ratio and the name it restores to (totals for several);\n"
    "                    links, pipes and standard input are read as -t reads them\n"
    "  -f, --force       replace an earlier output of the same file without asking (never\n"
    "                    another file's container); compress containers again; delete the\n"
    "                    name of a file that has other hard links\n"
    "  -q, --quiet       no report lines (refusals and errors are still shown)\n"
    "  -v, --verbose     say what was written where, with the container's size on disk\n"
    "  -c, --stdout      write to standard output and keep the input (also --to-stdout); no report\n"
    "                    line then unless -v; FILE - (or no FILE, with input from a pipe) reads\n"
    "                    standard input\n"
    "  -r, --recursive   walk folders: compress the files in them that are not containers, or\n"
    "                    with -d restore those that are; symbolic links are not followed\n"
    "                    (each is named on standard error)\n"
    "  -T, --threads N   worker threads (default: one for each core qzf may run on, and up to\n"
    "                    one for each chunk of a short input); the output does not depend on N\n"
    "  -9, --best        the one compression level there is (-1 to -8 and --fast are refused)\n"
    "  -n, --no-name, -N, --name  accepted for gzip's sake: no name or time is recorded\n"
    "                    (-S/--suffix is refused: the suffix is always .qzf)\n"
    "  -h, --help        show this help\n"
    "  -V, --version     show the version\n"
    "The container is written beside the file: report.txt -> report.qzf, README -> README.qzf;\n"
    "a name whose extension the container cannot record exactly keeps it: photo.jpeg ->\n"
    "photo.jpeg.qzf.  Every name comes back exactly.  An existing output is not replaced\n"
    "unless it holds the same bytes, -f is given, or you answer y on a terminal.\n"
    "Exit status: 0 all files done, 1 any file failed, 2 bad usage, 130 interrupted\n"
    "(128 + the signal's number for the others that stop it: 129 hang-up, 141 broken pipe,\n"
    "143 terminated, 153 file-size limit).\n";

constexpr const char* kOneLevel = "qzf has one compression level, the best (-9)";
constexpr const char* kOneSuffix = "the suffix is always .qzf; -S (--suffix) is not offered";

[[noreturn]] void UsageError(const std::string& message) {
  TerminalUi::Error("", message);
  std::fputs("Try 'qzf --help' for more information.\n", stderr);
  std::exit(2);
}

unsigned ParseThreads(std::string_view text) {
  unsigned value = 0;
  if (text.empty() || text.size() > 4) UsageError("invalid thread count '" + std::string(text) + "'");
  for (const char c : text) {
    if (c < '0' || c > '9') UsageError("invalid thread count '" + std::string(text) + "'");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > kMaxThreads) UsageError("thread count must be at most " + std::to_string(kMaxThreads));
  return value;
}

constexpr const char* kStandardInput = "-";
constexpr const char* kStandardInputName = "stdin";

// True when the data goes to standard output: -c, or standard input as a file.
bool StreamsData(const Options& options) {
  return options.to_stdout ||
         std::find(options.files.begin(), options.files.end(), kStandardInput) != options.files.end();
}

// What an option does when it is given.
enum class Does {
  Set,      // sets its flag
  Threads,  // takes a thread count: the rest of a short option's word, the next word, or "=N"
  Nothing,  // gzip has it and it changes nothing here
  Refuse,   // gzip has it and qzf does not: usage error with `refusal`
  Help,     // prints the usage and exits 0
  Version,  // prints the version and exits 0
};

struct OptionRow {
  char letter;                            // its short form; '\0' for none
  std::array<std::string_view, 2> names;  // its long forms without "--"; empty for none
  Does does;
  bool Options::*flag = nullptr;  // Does::Set
  const char* refusal = nullptr;  // Does::Refuse
};

// Every option qzf takes, with gzip's forms.
constexpr OptionRow kOptions[] = {
    {'d', {"decompress", "uncompress"}, Does::Set, &Options::decompress},
    {'k', {"keep"}, Does::Set, &Options::keep},
    {'t', {"test"}, Does::Set, &Options::test},
    {'l', {"list"}, Does::Set, &Options::list},
    {'q', {"quiet"}, Does::Set, &Options::quiet},
    {'f', {"force"}, Does::Set, &Options::force},
    {'v', {"verbose"}, Does::Set, &Options::verbose},
    {'r', {"recursive"}, Does::Set, &Options::recursive},
    {'c', {"stdout", "to-stdout"}, Does::Set, &Options::to_stdout},
    {'T', {"threads"}, Does::Threads},
    {'9', {"best"}, Does::Nothing},     // the one level there is
    {'n', {"no-name"}, Does::Nothing},  // gzip's name and time: a container records neither
    {'N', {"name"}, Does::Nothing},
    {'S', {"suffix"}, Does::Refuse, nullptr, kOneSuffix},
    {'\0', {"fast"}, Does::Refuse, nullptr, kOneLevel},
    {'1', {}, Does::Refuse, nullptr, kOneLevel},
    {'2', {}, Does::Refuse, nullptr, kOneLevel},
    {'3', {}, Does::Refuse, nullptr, kOneLevel},
    {'4', {}, Does::Refuse, nullptr, kOneLevel},
    {'5', {}, Does::Refuse, nullptr, kOneLevel},
    {'6', {}, Does::Refuse, nullptr, kOneLevel},
    {'7', {}, Does::Refuse, nullptr, kOneLevel},
    {'8', {}, Does::Refuse, nullptr, kOneLevel},
    {'h', {"help"}, Does::Help},
    {'V', {"version"}, Does::Version},
};

const OptionRow* ShortOption(char letter) {
  for (const OptionRow& row : kOptions) {
    if (row.letter != '\0' && row.letter == letter) return &row;
  }
  return nullptr;
}

const OptionRow* LongOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (std::find(row.names.begin(), row.names.end(), name) != row.names.end() && !name.empty()) return &row;
  }
  return nullptr;
}

// Does what `row` says; `value` gives a thread count when it asks for one.
void Apply(const OptionRow& row, Options& options, const std::function<std::string_view()>& value) {
  switch (row.does) {
    case Does::Set: options.*row.flag = true; return;
    case Does::Threads: options.threads = ParseThreads(value()); return;
    case Does::Nothing: return;
    case Does::Refuse: UsageError(row.refusal);
    case Does::Help: std::fputs(kUsage, stdout); std::exit(0);
    case Does::Version: std::printf("qzf %s (%s)\n", VELMORA_VERSION, velmora::messages::kProductName); std::exit(0);
  }
}

// "--name" or "--name=value" (only --threads and the refused --suffix take one).
void ApplyLong(std::string_view arg, Options& options, const std::function<std::string_view()>& next_value) {
  const std::size_t equals = arg.find('=');
  const std::string_view name = arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
  const OptionRow* row = LongOption(name);
  // --suffix is refused whatever suffix it is given.
  const bool takes_value = row && (row->does == Does::Threads || row->letter == 'S');
  if (!row || (equals != std::string_view::npos && !takes_value))
    UsageError("unknown option '" + std::string(arg) + "'");
  Apply(*row, options, [&] { return equals == std::string_view::npos ? next_value() : arg.substr(equals + 1); });
}

// Short options may be grouped: -dk.  -T takes the rest of the word or the next one.
void ApplyShort(std::string_view arg, Options& options, const std::function<std::string_view()>& next_value) {
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const OptionRow* row = ShortOption(arg[k]);
    if (!row) UsageError(std::string("unknown option '-") + arg[k] + "'");
    if (row->does == Does::Threads) {
      Apply(*row, options, [&] { return k + 1 < arg.size() ? arg.substr(k + 1) : next_value(); });
      return;
    }
    Apply(*row, options, next_value);
  }
}

Options ParseArguments(const std::vector<std::string>& args) {
  Options options;
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.emplace_back(arg);
    } else if (arg == "--") {
      only_files = true;
    } else {
      const auto next_value = [&]() -> std::string_view {
        if (i + 1 >= args.size())
          UsageError("option '" + std::string(arg.starts_with("--") ? arg : "-T") + "' needs a value");
        return args[++i];
      };
      if (arg.starts_with("--")) {
        ApplyLong(arg, options, next_value);
      } else {
        ApplyShort(arg, options, next_value);
      }
    }
  }
  if (options.test && options.list) UsageError("choose either --test or --list");
  if (options.files.empty()) {
    // As gzip does: a pipe is read when no file is named, a person's terminal never.
    if (velmora::cli::IsTerminal(velmora::cli::Stream::Input)) UsageError("no file given");
    options.files.push_back("-");
  }
  if (options.to_stdout && options.recursive) UsageError("choose either --stdout or --recursive");
  const bool compressing = !options.decompress && !options.test && !options.list;
  if (compressing && StreamsData(options) && options.files.size() > 1) {
    UsageError("standard output takes one container; give one file");
  }
  return options;
}

Mode ModeOf(const Options& options) {
  if (options.list) return Mode::List;
  if (options.test) return Mode::Test;
  return options.decompress ? Mode::Decompress : Mode::Compress;
}

std::filesystem::path PathOf(const std::string& utf8) { return std::u8string(utf8.begin(), utf8.end()); }

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// What -l shows of one container, and the sums of its totals line.
struct Listed {
  std::int64_t original_size = 0;
  std::int64_t payload_size = 0;
  std::size_t count = 0;
};

double SavedPercent(std::int64_t original_size, std::int64_t payload_size) {
  return original_size > 0 ? 100.0 - static_cast<double>(payload_size) / static_cast<double>(original_size) * 100.0
                           : 0.0;
}

void PrintListRow(const std::string& extension, const Listed& sizes, const std::string& restores_to,
                  const std::string& name) {
  std::printf("%-5s %14lld %14lld %14lld %8.1f%%  %s%s\n", extension.c_str(),
              static_cast<long long>(sizes.original_size), static_cast<long long>(sizes.payload_size),
              static_cast<long long>(sizes.payload_size + static_cast<std::int64_t>(velmora::kHeaderSize) *
                                                              static_cast<std::int64_t>(sizes.count)),
              SavedPercent(sizes.original_size, sizes.payload_size), restores_to.c_str(), name.c_str());
}

// The request for one FILE of the command line: "-" is standard input, read once; a file named
// for a restore or a test may stand for the container of its name.
velmora::Request RequestFor(Mode mode, const Options& options, const std::string& path,
                            const velmora::SequentialReader& standard_input) {
  using velmora::ContainerLookup;
  using velmora::Request;
  const velmora::NamedFile file{path};
  velmora::Source source = file;
  // Standard input that is a regular file tells its length at once: one too long for a
  // container is refused before a byte is read, as a file named so is.
  if (path == kStandardInput) {
    source = velmora::StreamSource{kStandardInputName, standard_input, velmora::cli::StandardInputBytesLeft()};
  }
  const velmora::ToStream standard_output{velmora::cli::WriteStandardOutput, velmora::cli::FlushStandardOutput};
  const bool to_stream = options.to_stdout || path == kStandardInput;
  const velmora::BesideInput beside{options.keep};
  Request request = [&] {
    switch (mode) {
      case Mode::List: return Request::Describe(source);
      case Mode::Test: return Request::Test(source, ContainerLookup::Find);
      case Mode::Decompress:
        return to_stream ? Request::Restore(source, standard_output, ContainerLookup::Find)
                         : Request::Restore(file, beside, ContainerLookup::Find);
      case Mode::Compress: break;
    }
    return to_stream ? Request::Compress(source, standard_output) : Request::Compress(file, beside);
  }();
  request.force = options.force;
  request.threads = options.threads;
  request.library_folder = velmora::AppDirectory();
  return request;
}

// Lists one container, as gzip -l does.  True when it was one.
bool ListFile(const velmora::Outcome& outcome, TerminalUi& ui, Listed& totals) {
  if (!outcome.Succeeded()) {
    if (outcome.kind != velmora::Outcome::Kind::Cancelled) ui.Show(outcome);
    return false;
  }
  const velmora::ContainerInfo& info = outcome.container;
  ui.ListHeaderOnce();
  const Listed sizes{info.original_size, info.payload_size, 1};
  const std::string restores_to = info.restored_path.empty() ? (outcome.from_stream ? "(a stream: qzf -dc restores it)"
                                                                                    : "(not restorable: bad extension)")
                                                             : info.restored_path;
  PrintListRow("\"" + info.extension + "\"", sizes, restores_to, "  (" + outcome.path + ")");
  totals.original_size += info.original_size;
  totals.payload_size += info.payload_size;
  ++totals.count;
  return true;
}

// What -v says of a file done, and -t of a container that restores cleanly.
std::string DoneLine(Mode mode, const velmora::Outcome& outcome) {
  if (mode == Mode::Test) return outcome.path + ": OK";
  // The container's size, header included, as ls -l shows it.
  const bool compressing = mode == Mode::Compress;
  const std::string size = " (container of " +
                           std::to_string((compressing ? outcome.result_size : outcome.source_size) +
                                          static_cast<std::int64_t>(velmora::kHeaderSize)) +
                           " bytes)";
  return outcome.path + (compressing ? "" : size) + " -> " + outcome.output + (compressing ? size : "");
}

// Runs one file and shows its outcome; true when it was done.
bool RunFile(Mode mode, const Options& options, const velmora::Request& request, TerminalUi& ui) {
  const velmora::Outcome outcome = velmora::Run(request, ui);
  // With data on standard output a report is a line only -v asks for, as with gzip and zstd.
  const bool report = !options.quiet && mode != Mode::Test && (!StreamsData(options) || options.verbose);
  if (outcome.kind != velmora::Outcome::Kind::Declined && (report || !outcome.Succeeded())) ui.Show(outcome);
  // Standard output may be carrying the data; these lines go where the reports go.
  if (outcome.Succeeded() && (options.verbose || (mode == Mode::Test && !options.quiet))) {
    ui.Report(DoneLine(mode, outcome));
  }
  return outcome.Succeeded();
}

// True when the file at `path` is a container: a .qzf name and the signature.
bool IsContainer(const std::string& path) {
  return velmora::HasContainerSuffix(path) && velmora::BeginsWithSignature(path);
}

// Tells of a file named like the hidden files outputs and deleted inputs pass through, which a
// walk skips and never deletes.  One left for a minute is what a run that was stopped left (a
// kill in the instant between two renames can leave a whole copy): it is named, unless -q.
// One written to lately belongs to a run at work now: named with -v.
void TellSkippedTemporary(const Options& options, const std::string& path, std::filesystem::file_time_type written) {
  using std::chrono::minutes;
  const bool left_over = std::filesystem::file_time_type::clock::now() - written > minutes(1);
  if (left_over && !options.quiet) {
    TerminalUi::Error(path,
                      "skipped: a hidden file left by a run of qzf that was stopped; it may hold a file's only "
                      "copy, so it was left alone");
  } else if (!left_over && options.verbose) {
    TerminalUi::Error(path, "skipped: the hidden file of a run of qzf at work now");
  }
}

// The files to work on: the arguments, with -r each folder among them replaced by the regular
// files under it (in name order, links not followed) that the mode takes: files that are not
// containers to compress, containers to restore; never the hidden files outputs are written to
// (TellSkippedTemporary).  A symbolic link is skipped and named on standard error (unless -q);
// the run does not fail for it.  A folder that cannot be read is told and makes the run fail;
// the rest goes on.
std::vector<std::string> FilesToDo(const Options& options, Mode mode, bool& all_ok) {
  if (!options.recursive) return options.files;
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (const auto& arg : options.files) {
    if (velmora::QueryPathKind(arg, /*follow_links=*/false) != velmora::PathKind::Directory) {
      files.push_back(arg);
      continue;
    }
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator walk(PathOf(arg), ec), end;
    for (; !ec && walk != end; walk.increment(ec)) {
      // Not followed, as gzip and zstd do not, but told: the user may have meant its file.
      if (walk->is_symlink(ec)) {
        if (!options.quiet)
          TerminalUi::Error(Utf8Of(walk->path()), "skipped: a symbolic link, which -r does not follow");
        continue;
      }
      if (!walk->is_regular_file(ec)) continue;
      // Another run's output being written, or what a run that was stopped left: never input.
      if (velmora::IsTemporaryName(Utf8Of(walk->path().filename()))) {
        TellSkippedTemporary(options, Utf8Of(walk->path()), walk->last_write_time(ec));
        continue;
      }
      const std::string path = Utf8Of(walk->path());
      const bool container = IsContainer(path);
      if (mode == Mode::Compress ? !container || options.force : container) found.push_back(path);
    }
    if (ec) {
      TerminalUi::Error(arg, "cannot read the folder: " + ec.message());
      all_ok = false;
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// The first signal that stops the program is the one it tells and exits with.
extern "C" void MarkInterrupted(int sig) {
  int none = 0;
  TerminalUi::interrupted.compare_exchange_strong(none, sig);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const Options options = ParseArguments(velmora::cli::Utf8Arguments(argc, argv));
  velmora::cli::OnInterrupt(MarkInterrupted);

  if (StreamsData(options)) velmora::cli::UseBinaryStandardStreams();
  const Mode mode = ModeOf(options);
  if (mode == Mode::Compress && StreamsData(options) && !options.force &&
      velmora::cli::IsTerminal(velmora::cli::Stream::Output)) {
    TerminalUi::Error("", "compressed data is not written to a terminal (use -f to write it anyway)");
    return 1;
  }

  TerminalUi ui(options.quiet, /*reports_to_stderr=*/StreamsData(options) && mode != Mode::Test);
  bool all_ok = true;
  const std::vector<std::string> files = FilesToDo(options, mode, all_ok);
  Listed totals;
  // Ctrl-C also ends a wait on a pipe that sends nothing.
  const velmora::SequentialReader standard_input = [](std::span<std::uint8_t> out) {
    return velmora::cli::ReadStandardInputSome(out, [] { return TerminalUi::interrupted.load() != 0; });
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const velmora::Request request = RequestFor(mode, options, files[i], standard_input);
    bool ok = false;
    if (mode == Mode::List) {
      ok = ListFile(velmora::Run(request, ui), ui, totals);
    } else {
      ui.BeginFile({files[i] == kStandardInput ? kStandardInputName : files[i], i + 1, files.size()});
      ok = RunFile(mode, options, request, ui);
      ui.EndFile();
    }
    all_ok = ok && all_ok;
    if (const int sig = TerminalUi::interrupted.load()) return 128 + sig;
  }
  // As gzip -l: the sums below the rows, when there are several.
  if (mode == Mode::List && totals.count > 1 && !options.quiet) PrintListRow("", totals, "(totals)", "");
  return all_ok ? 0 : 1;
}
