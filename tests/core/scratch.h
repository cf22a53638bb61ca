// A scratch folder for one test, removed with everything in it when the test ends, and small
// helpers to make and read files in it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/operations.h"
#include "messages/messages.h"

namespace velmora::testing {

class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Every file in the folder with its bytes: a snapshot to compare before and after.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      files[entry.path().filename().string()] =
          entry.is_regular_file() ? Read(entry.path().string()) : std::string("<not a file>");
    }
    return files;
  }

  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
};

// A user interface that records what it is shown, in the product's words, and can ask to stop
// after some calls.
struct RecordingUi : ReportingUserInterface {
  struct Message {
    messages::MessageKind kind;
    std::string path;
    std::string text;
    Outcome outcome;
  };
  std::vector<Message> messages;
  std::vector<std::string> questions;  // the existing files asked about
  bool replace_answer = false;         // what every question is answered
  int progress_calls = 0;
  int stop_after = -1;                      // the progress call that answers "stop"; -1 never
  std::function<void()> on_first_progress;  // run once, at the first progress call

  void Show(const Outcome& outcome) override {
    messages.push_back({messages::KindOf(outcome), messages::Subject(outcome), messages::Sentence(outcome), outcome});
  }
  bool ConfirmReplace(const ReplaceQuestion& question) override {
    questions.push_back(question.existing);
    return replace_answer;
  }
  bool Progress(std::uint64_t, std::uint64_t) override {
    if (++progress_calls == 1 && on_first_progress) on_first_progress();
    return progress_calls != stop_after;
  }
};

// Bytes that compress: a few words repeated with a counter.
inline std::string TextBytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the sample text\n";
  s.resize(n);
  return s;
}

inline bool RunningAsRoot() { return ::geteuid() == 0; }

}  // namespace velmora::testing
